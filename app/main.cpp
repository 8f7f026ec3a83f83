// Start-up: the window Form1 with the engine's two views, then the event loop until the
// window is closed. No command line is read: Qt is given the program's name only, so its own
// options (-qwindowtitle, -qwindowgeometry, -style, ...) change nothing. No display name is
// set, since Qt would append it to the caption.

#include "app/form1.h"
#include "orvada/widgets/MapViewWidget.h"
#include "orvada/widgets/PageLayoutWidget.h"

#include <QApplication>

int main(int, char *argv[])
{
    // QApplication keeps both for its whole life.
    int qtArgc = 1;
    char *qtArgv[] = { argv[0], nullptr };
    QApplication application(qtArgc, qtArgv);

    Form1Parts parts;
    parts.newSheetwell = [](QWidget *parent) { return new orvada::PageLayoutWidget(parent); };
    parts.newLandglass = [](QWidget *parent) { return new orvada::MapViewWidget(parent); };
    Form1 form(std::move(parts));
    form.show();
    return application.exec();
}
