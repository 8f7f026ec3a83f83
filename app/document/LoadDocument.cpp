// Form1: loading a map document into the page layout view.

#include "app/BusyPointer.h"
#include "app/ComboBox.h"
#include "app/Conversion.h"
#include "app/form1.h"
#include "components/Landglass.h"
#include "components/Sheetwell.h"

#include <QLineEdit>

using namespace orvada;

void Form1::cmdLoad_Click()
{
    CommonDialog1->setDialogTitle(QStringLiteral("Browse Map Document"));
    CommonDialog1->setFilter(QStringLiteral("Map Documents (*.gvd)|*.gvd"));
    CommonDialog1->showOpen();
    // One variable, given in and out to both calls: what it holds after the check is what is
    // shown, loaded and reported.
    QString path = CommonDialog1->fileName();
    if (path == QString())
        return;

    const Boolean isValid = toBoolean(Sheetwell1->IsDocumentValid(path));
    if (isValid) {
        setViewPointers(*Sheetwell1, *Landglass1, MousePointer::Hourglass);
        use(Landglass1->View()).Clear();
        use(use(Landglass1->View()).Elements()).RemoveAll();
        Landglass1->Redraw();
        cboMaps->clearList();
        txbPath->setText(path);
        Sheetwell1->LoadDocument(path);
        setViewPointers(*Sheetwell1, *Landglass1, MousePointer::Default);
    } else {
        m_messageBox->show(path + QStringLiteral(" is not a valid Geovell document"));
    }
}
