// Hundreds of Extent changes a second on both views, from timers as a program's handlers would
// make them: every BeforeDraw keeps its one AfterDraw, no draw event comes inside a call, and
// once the storm is over each view shows the last extent asked for. The map view's image on
// screen is then compared with a render of that extent made apart from the view.

#include "WidgetTestSupport.h"
#include "orvada/model/Extents.h"
#include "orvada/render/MapRenderer.h"
#include "orvada/render/RenderSnapshot.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <random>

using namespace orvada;
using namespace testing_support;

namespace {

using ExtentStorm = TwoViewsTest;

// About four hundred changes a second: a few at a time, after pauses of a random length, so
// that changes come in every state of a draw (asked for, rendering, ready to be shown) and
// some draws end between them.
constexpr int Changes = 900;
constexpr int PausesMs[] = { 0, 0, 1, 2, 2, 5, 10, 25 };

// Extents of a random walk that zooms and pans about the start, reproducible from the seed.
class Walk
{
public:
    explicit Walk(ExtentRect start) : m_start(start), m_current(start) { }

    ExtentRect next()
    {
        const double zoom = std::exp2(std::uniform_real_distribution<>(-1.5, 1.5)(m_random));
        const double dx = std::uniform_real_distribution<>(-0.4, 0.4)(m_random);
        const double dy = std::uniform_real_distribution<>(-0.4, 0.4)(m_random);
        ExtentRect e = zoomedAbout(m_current, zoom, m_current.centerX(), m_current.centerY());
        e = translated(e, dx * e.width(), dy * e.height());
        // Back to the start when the walk has gone too far in or out.
        if (e.width() > 40 * m_start.width() || e.width() < m_start.width() / 4000)
            e = m_start;
        m_current = e;
        return e;
    }

private:
    ExtentRect m_start;
    ExtentRect m_current;
    std::mt19937 m_random { 11 };
};

// Sets the view's extent Changes times from the event loop, each through the log as a call of
// the program, and returns the last extent set.
template <class Widget> ExtentRect storm(Widget &view, DrawLog &log)
{
    Walk walk(view.Extent());
    std::mt19937 random(7);
    ExtentRect last;
    int made = 0;
    QEventLoop loop;
    std::function<void()> tick = [&] {
        const int burst = std::uniform_int_distribution<>(1, 4)(random);
        for (int i = 0; i < burst && made < Changes; ++i, ++made) {
            last = walk.next();
            log.call([&] { view.setExtent(last); });
        }
        if (made == Changes) {
            loop.quit();
            return;
        }
        const int pause = PausesMs[std::uniform_int_distribution<>(0, 7)(random)];
        QTimer::singleShot(pause, Qt::PreciseTimer, &view, tick);
    };
    QTimer::singleShot(0, &view, tick);
    QElapsedTimer clock;
    clock.start();
    loop.exec();
    std::printf("%d changes in %lld ms, ", Changes, static_cast<long long>(clock.elapsed()));
    return last;
}

} // namespace

// The storm on one view, then the checks on its draws and extent.
template <class Widget> void stormAndCheck(Widget &view, const QString &name, DrawLog &log)
{
    log.events.clear();
    const ExtentRect last = storm(view, log);
    ASSERT_TRUE(settle(view));
    const int draws = log.count(name + QStringLiteral(":before"));
    EXPECT_GE(draws, 1);
    EXPECT_EQ(log.count(name + QStringLiteral(":after")), draws);
    EXPECT_TRUE(log.pairsUp(name)) << log.events.join(u' ').toStdString();
    // The walk keeps the view's aspect, so what was set is read back as it was, and it is what
    // the last draw showed.
    expectExtent(view, last);
    EXPECT_EQ(view.shownFrame().extent, view.Extent());
    std::printf("%d draws of the %s view\n", draws, qPrintable(name));
}

TEST_F(ExtentStorm, EveryDrawEndsOnceAndTheLastExtentIsShown)
{
    stormAndCheck(*map, QStringLiteral("map"), log);
    stormAndCheck(*page, QStringLiteral("page"), log);
    ASSERT_TRUE(settle(*page, *map));

    // The map view's screen against a render of that extent made apart from the view.
    const QImage shown
        = map->grab(map->viewport()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage expected = renderMap({ MapSnapshot::of(*map->geoMap()), map->Extent(),
        map->viewport().size(), map->devicePixelRatioF() });
    expected = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    expected.setDevicePixelRatio(shown.devicePixelRatio());
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
}
