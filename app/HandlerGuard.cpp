#include "HandlerGuard.h"

#include "components/InputEvents.h"
#include "components/RuntimeError.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>

namespace {

// Whether the receiver belongs to the window that is modal now: the report, once shown. Qt 6
// hands window-system input to the top-level QWindow first and then to the widget in it, so
// both are let through.
bool isInModalWindow(QObject *receiver)
{
    const QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    if (const auto *widget = qobject_cast<QWidget *>(receiver))
        return widget->window() == modal;
    if (const auto *window = qobject_cast<QWindow *>(receiver))
        return window == modal->windowHandle();
    return false;
}

bool isPopup(QObject *receiver)
{
    if (const auto *widget = qobject_cast<QWidget *>(receiver))
        return widget->windowType() == Qt::Popup;
    if (const auto *window = qobject_cast<QWindow *>(receiver))
        return window->type() == Qt::Popup;
    return false;
}

// Once the program has failed, drops all input to anything but the report, so no other handler
// runs, and every close of a window, which would end the program past the report; but a popup
// may still close (Qt closes them before a modal window shows, and retries until they do).
class InputOutsideReportBlocker : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (!(orvada::isUserInput(type) || type == QEvent::Close) || isInModalWindow(watched))
            return false;
        return !(type == QEvent::Close && isPopup(watched));
    }
};

// Open popups (a combo box's list, a completer) would take the report's input: they go first.
void closePopups()
{
    for (int tries = 0; tries < 32; ++tries) {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup)
            return;
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            popup->hide();
    }
}

// A tracking loop's grab would take the report's clicks and keys.
void releaseGrabs()
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (QWidget *grabber = QWidget::keyboardGrabber())
        grabber->releaseKeyboard();
}

} // namespace

HandlerGuard::HandlerGuard(Report report, End end)
    : m_report(report ? std::move(report) : Report([this](int number, const QString &description) {
          showReport(number, description, m_window);
      })),
      m_end(end ? std::move(end) : End(&HandlerGuard::endProcess))
{
}

HandlerGuard::~HandlerGuard() = default;

void HandlerGuard::setWindow(QWidget *window) { m_window = window; }

void HandlerGuard::fail(std::exception_ptr error)
{
    m_hasFailed = true;
    if (qApp) {
        closePopups();
        releaseGrabs();
        m_inputBlocker = std::make_unique<InputOutsideReportBlocker>();
        qApp->installEventFilter(m_inputBlocker.get());
    }

    const orvada::ErrorText text = orvada::errorTextOf(error);
    m_report(text.number,
        text.description.isEmpty() ? QStringLiteral("Internal error") : text.description);
    m_end();
}

void HandlerGuard::showReport(int number, const QString &description, QWidget *window)
{
    // Over the window the user was working in, so a window manager keeps it in front. Without
    // a window manager no window need be active: a box without a parent would stand at the
    // screen's centre, away from the window.
    QWidget *over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    if (!over && window && window->isVisible())
        over = window->window();
    QMessageBox box(over);
    box.setIcon(QMessageBox::Critical);
    box.setText(QStringLiteral("Run-time error '%1':\n\n%2").arg(number).arg(description));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // Keys reach it without a click first, also where no window manager gives it the focus.
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    box.exec();
}

void HandlerGuard::endProcess()
{
    // At once: no destructor may race a worker thread, no outer handler may resume.
    std::_Exit(EXIT_FAILURE);
}
