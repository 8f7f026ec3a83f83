// Form1: the list of the page layout's maps and the choice of its focus map.

#include "app/ComboBox.h"
#include "app/Integer.h"
#include "app/form1.h"
#include "components/MapFrame.h"
#include "components/Sheetwell.h"

using namespace orvada;

void Form1::Sheetwell1_LayoutReplaced(QVariant /*pageLayout*/)
{
    // Set first: a copy that starts from within ListMaps finds it already set.
    bCopyMapAfterLayoutDraw = true;
    ListMaps();
}

void Form1::ListMaps()
{
    const ElementContainerRef elements = Sheetwell1->Elements();
    use(elements).Reset();
    ElementRef element = use(elements).Next();
    Integer position = 0;
    while (element) {
        if (is<MapFrame>(element)) {
            const MapFrameRef frame = as<MapFrame>(element);
            const QString name = use(use(frame).Map()).Name();
            // Named before its entry is selected: the Click that follows finds it by name.
            use(element).setName(name);
            cboMaps->insertEntry(use(use(frame).Map()).Name(), position);
            // Fetched anew for every frame: a nested Click may have moved the focus.
            if (use(use(Sheetwell1->View()).FocusMap()).Name() == name)
                cboMaps->setSelectedIndex(position);
            position += 1;
        }
        element = use(elements).Next();
    }
}

void Form1::cboMaps_Click()
{
    const QString text = cboMaps->text();
    const ElementRef element = Sheetwell1->ElementByName(text);
    const MapFrameRef frame = as<MapFrame>(element);
    const ViewRef view = Sheetwell1->View();
    use(view).setFocusMap(use(frame).Map());
}
