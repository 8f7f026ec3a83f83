#pragma once

#include "orvada/widgets/MapViewWidget.h"
#include "orvada/widgets/PageLayoutWidget.h"

#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace testing_support {

using namespace orvada;

// While it lives, keeps what is logged to the orvada.widgets category instead of printing it;
// everything else goes on as before. One at a time.
class WidgetsLogCapture
{
public:
    WidgetsLogCapture()
    {
        messages().clear();
        previous() = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (context.category && QLatin1String(context.category) == "orvada.widgets")
                    messages() << message;
                else
                    previous()(type, context, message);
            });
    }
    ~WidgetsLogCapture() { qInstallMessageHandler(previous()); }
    WidgetsLogCapture(const WidgetsLogCapture &) = delete;
    WidgetsLogCapture &operator=(const WidgetsLogCapture &) = delete;

    QStringList logged() const { return messages(); }

private:
    static QStringList &messages()
    {
        static QStringList all;
        return all;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

// Records the draw events of the views it watches, in order, with the marks a test adds, and
// counts every event that came while a call made through call() was still running.
class DrawLog
{
public:
    template <class Widget> void watch(Widget &widget, const QString &name)
    {
        QObject::connect(&widget, &Widget::BeforeDraw, &widget,
            [this, name] { add(name + QStringLiteral(":before")); });
        QObject::connect(&widget, &Widget::AfterDraw, &widget,
            [this, name] { add(name + QStringLiteral(":after")); });
    }

    void mark(const QString &text) { events << text; }

    // Runs a call the program would make on a component.
    template <class F> decltype(auto) call(F &&f)
    {
        struct Depth
        {
            int &depth;
            ~Depth() { --depth; }
        } depth { ++m_depth };
        return f();
    }

    int count(const QString &event) const { return int(events.count(event)); }

    // Every BeforeDraw of the view is followed by exactly one AfterDraw before the next.
    bool pairsUp(const QString &name) const
    {
        bool open = false;
        for (const QString &e : events) {
            if (e == name + QStringLiteral(":before")) {
                if (open)
                    return false;
                open = true;
            } else if (e == name + QStringLiteral(":after")) {
                if (!open)
                    return false;
                open = false;
            }
        }
        return !open;
    }

    // The events after the first occurrence of a mark.
    QStringList after(const QString &mark) const
    {
        const qsizetype at = events.indexOf(mark);
        return at < 0 ? QStringList() : events.mid(at + 1);
    }

    // The events between two marks.
    QStringList between(const QString &from, const QString &to) const
    {
        const qsizetype a = events.indexOf(from);
        const qsizetype b = events.indexOf(to);
        return a < 0 || b < a ? QStringList() : events.mid(a + 1, b - a - 1);
    }

    QStringList events;
    int nestedInCall = 0;

private:
    void add(const QString &event)
    {
        if (m_depth > 0)
            ++nestedInCall;
        events << event;
    }

    int m_depth = 0;
};

// Waits until no draw of the views is asked for or under way.
template <class... Widgets> bool settle(Widgets &...widgets)
{
    return QTest::qWaitFor([&] { return (!widgets.isDrawPending() && ...); }, 10000);
}

// Holds renders back on their worker until released, or until cancelled.
class RenderHold
{
public:
    DrawScheduler::WorkerHook hook()
    {
        return [this](const std::atomic<bool> &cancel) {
            ++started;
            while (held.load() && !cancel.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (cancel.load())
                ++cancelled;
        };
    }
    void release() { held = false; }

    std::atomic<bool> held { true };
    std::atomic<int> started { 0 };
    std::atomic<int> cancelled { 0 };
};

// Returns once everything posted to the GUI thread before the call has been delivered, a
// draw's next step among them: what it would have begun has begun.
inline bool deliverPosted()
{
    bool delivered = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { delivered = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return delivered; }, 10000);
}

// Calls seen at each paint event of the widget, for as long as it lives.
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget &widget, std::function<void()> seen)
        : m_widget(widget), m_seen(std::move(seen))
    {
        widget.installEventFilter(this);
    }
    ~PaintWatch() override { m_widget.removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            m_seen();
        return false;
    }

private:
    QWidget &m_widget;
    std::function<void()> m_seen;
};

// Runs f from the event loop once the call that follows (a press that enters a tracking loop)
// is under way.
inline void whileTracking(std::function<void()> f) { QTimer::singleShot(0, std::move(f)); }

// The two views side by side in one window, as the viewer holds them, with their draw events
// logged. Each test ends by checking that no event came inside a call and that every
// BeforeDraw was followed by one AfterDraw.
struct TwoViewsTest : ::testing::Test
{
    RenderHold hold; // outlives the views, whose workers may wait in it
    QWidget window;
    PageLayoutWidget *page = new PageLayoutWidget(&window);
    MapViewWidget *map = new MapViewWidget(&window);
    DrawLog log;

    // Square views of the given side; shows the window and waits for the first draws.
    void showViews(int side)
    {
        window.resize(2 * side + 20, side + 30);
        page->setGeometry(0, 0, side, side);
        map->setGeometry(side + 10, 0, side, side);
        log.watch(*page, QStringLiteral("page"));
        log.watch(*map, QStringLiteral("map"));
        window.show();
        ASSERT_TRUE(settle(*page, *map));
        log.events.clear();
    }

    void SetUp() override { showViews(250); }

    void TearDown() override
    {
        const std::string events = log.events.join(u' ').toStdString();
        EXPECT_EQ(log.nestedInCall, 0) << events;
        EXPECT_TRUE(log.pairsUp(QStringLiteral("page"))) << events;
        EXPECT_TRUE(log.pairsUp(QStringLiteral("map"))) << events;
    }
};

template <class Widget>
void expectExtent(const Widget &widget, const ExtentRect &expected, const char *what = "")
{
    const ExtentRect e = widget.Extent();
    const double tolerance = 1e-9 * std::max(1.0, expected.width() + expected.height());
    EXPECT_NEAR(e.xMin(), expected.xMin(), tolerance) << what;
    EXPECT_NEAR(e.yMin(), expected.yMin(), tolerance) << what;
    EXPECT_NEAR(e.xMax(), expected.xMax(), tolerance) << what;
    EXPECT_NEAR(e.yMax(), expected.yMax(), tolerance) << what;
}

} // namespace testing_support
