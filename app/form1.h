#pragma once

#include "app/Boolean.h"
#include "app/Form1Parts.h"
#include "app/HandlerGuard.h"

#include <QVariant>
#include <QWidget>
#include <memory>

class ComboBox;
class FileDialog;
class MessageBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvada {
class Landglass;
class Sheetwell;
} // namespace orvada

// The viewer's one window: the page layout view Sheetwell1 beside the map view Landglass1,
// which shows a copy of the page's focus map, and the handlers that keep the two in step.
// Owns its controls and the two pending-work flags; every handler is entered through one
// guard, so an uncaught run-time error ends the program after one report. GUI thread only.
class Form1 : public QWidget
{
    Q_OBJECT

public:
    explicit Form1(Form1Parts parts, QWidget *parent = nullptr);
    ~Form1() override;

    void ListMaps();
    void CopyAndOverwriteMap();

private:
    void ApplyFocusMapExtent();

    // Handlers, each connected through the guard.
    void Form_Load();
    void cmdLoad_Click();
    void cboMaps_Click();
    void Sheetwell1_LayoutReplaced(QVariant pageLayout);
    void Sheetwell1_FocusMapSwitched();
    void Sheetwell1_BeforeDraw(qint32 display);
    void Sheetwell1_AfterDraw(qint32 display);
    void Sheetwell1_MouseDown(
        qint32 button, qint32 shift, qint32 x, qint32 y, double pageX, double pageY);
    void cmdZoomPage_Click();
    void Landglass1_MouseDown(
        qint32 button, qint32 shift, qint32 x, qint32 y, double mapX, double mapY);
    void cmdFullExtent_Click();
    void Landglass1_BeforeDraw(qint32 display);
    void Landglass1_AfterDraw(qint32 display);

    void createControls(const Form1Parts &parts);
    void connectHandlers();
    template <class Handler> void guarded(Handler &&handler)
    {
        m_guard.enter(std::forward<Handler>(handler));
    }
    // Connects a signal to a handler entered through the guard; the handler takes the
    // signal's arguments (or fewer, from the front).
    template <class Sender, class Signal, class... Args>
    void handle(Sender *sender, Signal signal, void (Form1::*handler)(Args...))
    {
        connect(sender, signal, this,
            [this, handler](Args... args) { guarded([&] { (this->*handler)(args...); }); });
    }

    friend struct Form1TestAccess;

    // Work carried from one event to a later one; the window keeps no other state.
    Boolean bPushExtentToFocusMap;
    Boolean bCopyMapAfterLayoutDraw;

    HandlerGuard m_guard;

    orvada::Sheetwell *Sheetwell1 = nullptr;
    orvada::Landglass *Landglass1 = nullptr;
    QPushButton *cmdLoad = nullptr;
    QLineEdit *txbPath = nullptr;
    QLabel *Label4 = nullptr;
    ComboBox *cboMaps = nullptr;
    QPushButton *cmdZoomPage = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *cmdFullExtent = nullptr;
    QLabel *Label1 = nullptr;
    std::unique_ptr<FileDialog> CommonDialog1;
    std::unique_ptr<MessageBox> m_messageBox;
};
