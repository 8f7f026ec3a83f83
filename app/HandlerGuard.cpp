#include "HandlerGuard.h"

#include "components/RuntimeError.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>
#include <cstdlib>
#include <new>

namespace {

// The platform's numbers for failures that are not run-time errors of their own.
constexpr int OutOfMemory = 7;
constexpr int InternalError = 51;

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// Drops all input once the program has failed, except to the report box that is showing.
class InputBlocker : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isInput(event->type()))
            return false;
        const auto *widget = qobject_cast<QWidget *>(watched);
        const QWidget *modal = QApplication::activeModalWidget();
        return !(widget && modal && widget->window() == modal);
    }
};

} // namespace

HandlerGuard::HandlerGuard(Report report, End end)
    : m_report(report ? std::move(report) : Report(&HandlerGuard::showReport)),
      m_end(end ? std::move(end) : End(&HandlerGuard::endProcess))
{
}

HandlerGuard::~HandlerGuard() = default;

void HandlerGuard::fail(std::exception_ptr error)
{
    m_hasFailed = true;
    m_inputBlocker = std::make_unique<InputBlocker>();
    if (qApp)
        qApp->installEventFilter(m_inputBlocker.get());

    int number = InternalError;
    QString description = QStringLiteral("Internal error");
    try {
        std::rethrow_exception(error);
    } catch (const orvada::RuntimeError &e) {
        number = e.number();
        description = e.description();
    } catch (const std::bad_alloc &) {
        number = OutOfMemory;
        description = QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        if (*e.what())
            description = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    m_report(number, description);
    m_end();
}

void HandlerGuard::showReport(int number, const QString &description)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setText(QStringLiteral("Run-time error '%1':\n\n%2").arg(number).arg(description));
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void HandlerGuard::endProcess()
{
    // At once: no destructor may race a worker thread, no outer handler may resume.
    std::_Exit(EXIT_FAILURE);
}
