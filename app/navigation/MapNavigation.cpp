// Form1: zooming and panning the map view, and writing its extent back to the focus map once
// the map view has drawn.

#include "app/BusyPointer.h"
#include "app/form1.h"
#include "components/Landglass.h"
#include "components/Sheetwell.h"

using namespace orvada;

void Form1::Landglass1_MouseDown(
    qint32 button, qint32 /*shift*/, qint32 /*x*/, qint32 /*y*/, double /*mapX*/, double /*mapY*/)
{
    // Before any call on the view: a draw it makes while the user still drags already
    // carries the write-back.
    bPushExtentToFocusMap = true;
    if (button == 1)
        Landglass1->setExtent(Landglass1->DragRectangle());
    else if (button == 2)
        Landglass1->Pan();
}

void Form1::cmdFullExtent_Click()
{
    bPushExtentToFocusMap = true;
    Landglass1->setExtent(Landglass1->FullDataExtent());
}

void Form1::Landglass1_BeforeDraw(qint32 /*display*/)
{
    setViewPointers(*Sheetwell1, *Landglass1, MousePointer::Hourglass);
}

void Form1::Landglass1_AfterDraw(qint32 /*display*/)
{
    setViewPointers(*Sheetwell1, *Landglass1, MousePointer::Default);
    if (!bPushExtentToFocusMap)
        return;
    // The focus map's own view, not the page layout's.
    const ViewRef focusView = as<View>(use(Sheetwell1->View()).FocusMap());
    const ScreenDisplayRef display = use(focusView).Display();
    const DisplayTransformationRef transformation = use(display).Transformation();
    // The extent the view reports after its draw, not the one the press asked for.
    use(transformation).setVisibleBounds(Landglass1->Extent());
    use(focusView).Redraw();
    bPushExtentToFocusMap = false;
}
