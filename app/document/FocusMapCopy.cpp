// Form1: copying the page layout's focus map into the map view.

#include "app/BusyPointer.h"
#include "app/form1.h"
#include "components/Landglass.h"
#include "components/ObjectCopier.h"
#include "components/Sheetwell.h"

using namespace orvada;

void Form1::CopyAndOverwriteMap()
{
    const ObjectCopierRef copier = newObjectCopier();
    const MapRef source = use(Sheetwell1->View()).FocusMap();
    const ObjectRef copy = use(copier).Copy(source);
    // Overwritten in place: Landglass1 keeps its map object and is never given another.
    ObjectRef target = Landglass1->Map();
    use(copier).Overwrite(copy, target);
    ApplyFocusMapExtent();
}

void Form1::ApplyFocusMapExtent()
{
    const MapRef focusMap = use(Sheetwell1->View()).FocusMap();
    const ViewRef focusView = as<View>(focusMap);
    Landglass1->setExtent(use(focusView).Extent());
    Landglass1->Redraw();
}

void Form1::Sheetwell1_FocusMapSwitched() { CopyAndOverwriteMap(); }

void Form1::Sheetwell1_BeforeDraw(qint32 /*display*/)
{
    setViewPointers(*Sheetwell1, *Landglass1, MousePointer::Hourglass);
}

void Form1::Sheetwell1_AfterDraw(qint32 /*display*/)
{
    setViewPointers(*Sheetwell1, *Landglass1, MousePointer::Default);
    if (!bCopyMapAfterLayoutDraw)
        return;
    CopyAndOverwriteMap();
    // Cleared only once the copy has returned: a failed copy leaves it pending.
    bCopyMapAfterLayoutDraw = false;
}
