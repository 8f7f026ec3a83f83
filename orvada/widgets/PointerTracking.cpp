#include "PointerTracking.h"

#include "components/InputEvents.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace orvada {

namespace {

    // Sits in front of every event of the application while the loop runs.
    class Tracker : public QObject
    {
    public:
        Tracker(QWidget &widget, Qt::MouseButton button, QPoint start,
            const std::function<void(QPoint)> &moved)
            : m_widget(&widget), m_tracked(&widget), m_button(button), m_last(start), m_moved(moved)
        {
        }

        // The last position starts as the press position, so a widget hidden before any move
        // returns that.
        QPoint run()
        {
            QCoreApplication::instance()->installEventFilter(this);
            m_widget->grabMouse();
            connect(m_widget, &QObject::destroyed, &m_loop, &QEventLoop::quit);
            m_loop.exec();
            stop();
            return m_last;
        }

    protected:
        bool eventFilter(QObject *receiver, QEvent *event) override
        {
            const QEvent::Type type = event->type();
            if (receiver == m_widget && type == QEvent::Hide) {
                m_loop.quit();
                return false;
            }
            // A modal window opened over the widget's (an error report): it takes the input
            // from here on, and the tracking ends where the pointer was.
            if (type == QEvent::WindowBlocked && m_tracked
                && (receiver == m_tracked->window()
                    || receiver == m_tracked->window()->windowHandle())) {
                stop();
                return false;
            }
            if (m_isStopped)
                return false;
            if (!isUserInput(type))
                return false;
            if (receiver == m_widget) {
                if (type == QEvent::MouseMove) {
                    const auto *mouse = static_cast<QMouseEvent *>(event);
                    m_last = mouse->position().toPoint();
                    m_moved(m_last);
                    // A move without the button means its release was lost (the grab broke).
                    if (!(mouse->buttons() & m_button))
                        m_loop.quit();
                } else if (type == QEvent::MouseButtonRelease) {
                    const auto *mouse = static_cast<QMouseEvent *>(event);
                    if (mouse->button() == m_button) {
                        m_last = mouse->position().toPoint();
                        m_moved(m_last);
                        m_loop.quit();
                    }
                }
                return true;
            }
            // Mouse and key events reach a window first and are handed on to the grabbing or
            // focused widget, where they are told apart; shortcuts go to their own objects.
            if (receiver->isWidgetType() || type == QEvent::Shortcut)
                return true;
            return false;
        }

    private:
        void stop()
        {
            // When a modal window ends the tracking, this runs from the filter and again from
            // run(); the second call must not release a grab taken since.
            if (m_isStopped)
                return;
            m_isStopped = true;
            QCoreApplication::instance()->removeEventFilter(this);
            if (m_tracked)
                m_tracked->releaseMouse();
            m_loop.quit();
        }

        QWidget *m_widget;
        // Null once the widget is destroyed, so the grab is not released through a dangling
        // pointer.
        QPointer<QWidget> m_tracked;
        bool m_isStopped = false;
        Qt::MouseButton m_button;
        QPoint m_last;
        const std::function<void(QPoint)> &m_moved;
        QEventLoop m_loop;
    };

    class InputDropper : public QObject
    {
    public:
        explicit InputDropper(AllInputBlocker::Watcher watcher) : m_watcher(std::move(watcher)) { }

        bool eventFilter(QObject *receiver, QEvent *event) override
        {
            if (!isUserInput(event->type()))
                return false;
            if (m_watcher)
                m_watcher(receiver, event);
            return true;
        }

    private:
        AllInputBlocker::Watcher m_watcher;
    };

} // namespace

AllInputBlocker::AllInputBlocker(Watcher watcher)
    : m_filter(std::make_unique<InputDropper>(std::move(watcher)))
{
    QCoreApplication::instance()->installEventFilter(m_filter.get());
}

AllInputBlocker::~AllInputBlocker()
{
    QCoreApplication::instance()->removeEventFilter(m_filter.get());
}

QPoint trackPointer(
    QWidget &widget, Qt::MouseButton button, QPoint start, const std::function<void(QPoint)> &moved)
{
    Tracker tracker(widget, button, start, moved);
    return tracker.run();
}

} // namespace orvada
