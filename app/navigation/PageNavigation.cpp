// Form1: moving about the page in the page layout view. Touches neither the map view nor
// any map, and sets no flag.

#include "app/form1.h"
#include "components/Sheetwell.h"

using namespace orvada;

void Form1::Sheetwell1_MouseDown(
    qint32 button, qint32 /*shift*/, qint32 /*x*/, qint32 /*y*/, double /*pageX*/, double /*pageY*/)
{
    // The view draws by itself after each of these.
    if (button == 1)
        Sheetwell1->setExtent(Sheetwell1->DragRectangle());
    else if (button == 2)
        Sheetwell1->Pan();
}

void Form1::cmdZoomPage_Click() { Sheetwell1->ZoomToPage(); }
