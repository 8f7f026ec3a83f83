#pragma once

// The window Form1 on the engine's two views, for the tests, long runs and benchmarks that
// drive the real window through its controls: its file dialog hands back the file chosen,
// its message boxes and run-time error reports are recorded, and the end of the program is
// none. Any part can be replaced before the window is made. GUI thread only.

#include "app/FileDialog.h"
#include "app/Form1Parts.h"
#include "app/MessageBox.h"
#include "app/form1.h"
#include "orvada/widgets/MapViewWidget.h"
#include "orvada/widgets/PageLayoutWidget.h"

#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace window_support {

// The file dialog hands back the file last chosen, as if the user had picked it.
class ChosenFile : public FileDialog
{
public:
    void setDialogTitle(const QString &) override { }
    void setFilter(const QString &) override { }
    void showOpen() override { }
    QString fileName() const override { return chosen; }

    QString chosen;
};

// What the window's message boxes said, in order.
class RecordedMessages : public MessageBox
{
public:
    explicit RecordedMessages(QStringList &shown) : m_shown(shown) { }
    void show(const QString &text) override { m_shown << text; }

private:
    QStringList &m_shown;
};

class EngineWindow
{
public:
    // adjust may replace any part; the window is made, not shown.
    explicit EngineWindow(const std::function<void(Form1Parts &)> &adjust = {})
    {
        Form1Parts parts;
        parts.newSheetwell
            = [this](QWidget *parent) { return page = new orvada::PageLayoutWidget(parent); };
        parts.newLandglass
            = [this](QWidget *parent) { return view = new orvada::MapViewWidget(parent); };
        parts.newFileDialog = [this](QWidget *) {
            auto made = std::make_unique<ChosenFile>();
            dialog = made.get();
            return made;
        };
        parts.newMessageBox
            = [this](QWidget *) { return std::make_unique<RecordedMessages>(messages); };
        parts.reportError = [this](int number, const QString &description) {
            reports << QStringLiteral("%1 %2").arg(number).arg(description);
        };
        parts.endProgram = [] {};
        if (adjust)
            adjust(parts);
        form = std::make_unique<Form1>(std::move(parts));
    }

    // Until neither view draws, loads or is asked to, three times in a row: a finished draw
    // may ask for the other view's. False when that has not come within timeoutMs.
    bool settle(int timeoutMs = 20000) const
    {
        int idle = 0;
        return QTest::qWaitFor(
            [&] {
                idle = page->isDrawPending() || view->isDrawPending() || page->isLoading()
                    ? 0
                    : idle + 1;
                return idle >= 3;
            },
            timeoutMs);
    }

    void click(const char *button) const
    {
        form->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }

    // A drag with the mouse button held from one point to another; the view keeps control
    // until the release, so the moves and the release are queued before the press.
    static void drag(QWidget *widget, Qt::MouseButton button, QPoint from, QPoint to)
    {
        QTimer::singleShot(0, widget, [=] {
            QTest::mouseMove(widget, (from + to) / 2);
            QTest::mouseMove(widget, to);
            QTest::mouseRelease(widget, button, {}, to);
        });
        QTest::mousePress(widget, button, {}, from);
    }

    std::unique_ptr<Form1> form;
    orvada::PageLayoutWidget *page = nullptr;
    orvada::MapViewWidget *view = nullptr;
    ChosenFile *dialog = nullptr;
    QStringList messages;
    QStringList reports;
};

} // namespace window_support
