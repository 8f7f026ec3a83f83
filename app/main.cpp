// Start-up: the window Form1 with the engine's two views, then the event loop until the
// window is closed. No command line is read and no display name is set, since Qt would
// append it to the caption.

#include "app/form1.h"
#include "orvada/widgets/MapViewWidget.h"
#include "orvada/widgets/PageLayoutWidget.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    Form1Parts parts;
    parts.newSheetwell = [](QWidget *parent) { return new orvada::PageLayoutWidget(parent); };
    parts.newLandglass = [](QWidget *parent) { return new orvada::MapViewWidget(parent); };
    Form1 form(std::move(parts));
    form.show();
    return application.exec();
}
