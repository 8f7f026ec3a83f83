#include "PointerTracking.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace orvada {

namespace {

    bool isInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
        }
    }

    // Sits in front of every event of the application while the loop runs.
    class Tracker : public QObject
    {
    public:
        Tracker(QWidget &widget, Qt::MouseButton button, QPoint start,
            const std::function<void(QPoint)> &moved)
            : m_widget(&widget), m_button(button), m_last(start), m_moved(moved)
        {
        }

        QPoint run()
        {
            QCoreApplication::instance()->installEventFilter(this);
            m_widget->grabMouse();
            const QPointer<QWidget> widget = m_widget;
            connect(m_widget, &QObject::destroyed, &m_loop, &QEventLoop::quit);
            m_loop.exec();
            QCoreApplication::instance()->removeEventFilter(this);
            if (widget)
                widget->releaseMouse();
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
            if (!isInput(type))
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
        QWidget *m_widget;
        Qt::MouseButton m_button;
        QPoint m_last;
        const std::function<void(QPoint)> &m_moved;
        QEventLoop m_loop;
    };

    class InputDropper : public QObject
    {
    public:
        bool eventFilter(QObject *, QEvent *event) override { return isInput(event->type()); }
    };

} // namespace

InputBlocker::InputBlocker() : m_filter(std::make_unique<InputDropper>())
{
    QCoreApplication::instance()->installEventFilter(m_filter.get());
}

InputBlocker::~InputBlocker() { QCoreApplication::instance()->removeEventFilter(m_filter.get()); }

QPoint trackPointer(
    QWidget &widget, Qt::MouseButton button, QPoint start, const std::function<void(QPoint)> &moved)
{
    Tracker tracker(widget, button, start, moved);
    return tracker.run();
}

} // namespace orvada
