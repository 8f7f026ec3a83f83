#include "LoadController.h"

#include "LoadProgressBox.h"
#include "PointerTracking.h"
#include "WidgetsLog.h"
#include "components/RuntimeError.h"
#include "orvada/base/WorkerPool.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <exception>
#include <thread>

namespace orvada {

// The counts are written by the reader's threads and read by the GUI thread to paint the
// progress; cancelled the other way round. The box is the GUI thread's.
struct LoadController::Reading
{
    std::atomic<int> done { 0 };
    std::atomic<int> total { 0 };
    std::atomic<bool> cancelled { false };
    QElapsedTimer clock;
    LoadProgressBox box;
};

LoadController::LoadController(QWidget &view)
    : m_view(view), m_reader([](const QString &path, const LoadProgress &progress,
                                 const std::atomic<bool> &cancelled) {
          return readDocument(path, progress, &cancelled);
      })
{
}

LoadController::~LoadController() = default;

std::optional<DocumentContent> LoadController::read(const QString &path)
{
    auto state = std::make_shared<Reading>();
    state->clock.start();
    m_reading = state;
    m_view.update();

    std::optional<DocumentContent> content;
    std::exception_ptr error;
    const LoadProgress progress = [state](int done, int total) {
        state->done.store(done);
        state->total.store(total);
    };
    // The window goes on repainting (the progress too) but takes no input until the read ends:
    // input is dropped, not held back to be delivered after the load. Only the progress box's
    // Cancel button sees the mouse.
    const AllInputBlocker blocker(
        [this](QObject *receiver, QEvent *event) { input(receiver, event); });
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &m_view, [this] { m_view.update(); });
    ticker.start(50);
    markWorkersUnused();
    // A standard thread, joined below: the join is what hands the result over, in a way that
    // ThreadSanitizer can check.
    std::thread reader([&, read = m_reader] {
        try {
            content = read(path, progress, state->cancelled);
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    reader.join();
    // What the engine's threads keep for a read (a PROJ context and GDAL's state for each)
    // goes with them where the layout shown has no use for it: a read that brings no layout
    // leaves no thread its state, one that does leaves it to the threads it used (a fresh
    // process showing the document would have set up as much), and the others let go of
    // what they kept from reads before.
    if (state->cancelled.load() || error || !content || !content->page)
        renewWorkers();
    else
        renewUnusedWorkers();
    m_reading.reset();
    m_view.update();

    // Whatever a cancelled read came to, complete or not, failed or not, is dropped: the user
    // asked for the layout there was and has been told it is coming back.
    if (state->cancelled.load())
        return std::nullopt;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const RuntimeError &) {
            throw;
        } catch (...) {
            const QString why = errorTextOf(std::current_exception()).description;
            throw RuntimeError(ErrorNumber::DocumentUnreadable,
                path + QStringLiteral(": ")
                    + (why.isEmpty() ? QStringLiteral("cannot be read") : why));
        }
    }
    if (!content || !content->page)
        throw RuntimeError(
            ErrorNumber::DocumentUnreadable, path + QStringLiteral(": holds no page layout"));
    for (const QString &warning : std::as_const(content->warnings))
        qCWarning(widgetsLog).noquote() << warning;
    return content;
}

void LoadController::input(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!m_reading
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseMove))
        return;
    // What the window system sends comes to the window first, and stops there; an event sent
    // to the view itself comes here.
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    QPoint at;
    if (receiver == &m_view)
        at = mouse->position().toPoint();
    else if (receiver == static_cast<QObject *>(m_view.window()->windowHandle()))
        at = m_view.mapFrom(m_view.window(), mouse->position()).toPoint();
    else
        return;
    LoadProgressBox &box = m_reading->box;
    if (box.mouseEvent(type, mouse->button(), at))
        m_reading->cancelled.store(true);
    if (box.needsRepaint())
        m_view.update();
}

QRect LoadController::cancelButtonArea() const
{
    return m_reading ? m_reading->box.buttonArea() : QRect();
}

void LoadController::paintProgress(QPainter &painter) const
{
    if (m_reading) {
        m_reading->box.paint(painter, m_view, m_reading->done.load(), m_reading->total.load(),
            m_reading->clock.elapsed());
    }
}

} // namespace orvada
