#include "orvada/render/CoverageRaster.h"

#include <array>
#include <gtest/gtest.h>

using namespace orvada;

namespace {

// The ink a coverage leaves on white, in pixels' worth: black drawn, summed darkness.
double ink(CoverageRaster &raster, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    raster.blendInto(image, Qt::black);
    double sum = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            sum += 1 - qRed(image.pixel(x, y)) / 255.0;
    return sum;
}

void addRing(CoverageRaster &raster, std::initializer_list<QPointF> ring)
{
    const std::vector<QPointF> p(ring);
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        raster.addEdge(p[j], p[i]);
}

} // namespace

TEST(CoverageRaster, InkEqualsTheAreaCovered)
{
    struct Case
    {
        const char *name;
        std::vector<std::vector<QPointF>> rings;
        double area;
    };
    const Case cases[] = {
        { "triangle", { { { 1.3, 1.7 }, { 17.2, 4.1 }, { 6.6, 15.9 } } },
            0.5 * std::abs((17.2 - 1.3) * (15.9 - 1.7) - (6.6 - 1.3) * (4.1 - 1.7)) },
        { "thin sliver", { { { 2.1, 3.3 }, { 18.7, 3.5 }, { 18.7, 3.6 } } }, 0.5 * 16.6 * 0.1 },
        { "square with a hole turning the same way",
            { { { 2, 2 }, { 18, 2 }, { 18, 18 }, { 2, 18 } },
                { { 6.5, 6.5 }, { 13.5, 6.5 }, { 13.5, 13.5 }, { 6.5, 13.5 } } },
            256 - 49 },
        { "square with a hole turning the other way",
            { { { 2, 2 }, { 18, 2 }, { 18, 18 }, { 2, 18 } },
                { { 6.5, 6.5 }, { 6.5, 13.5 }, { 13.5, 13.5 }, { 13.5, 6.5 } } },
            256 - 49 },
        { "beyond the window on every side",
            { { { -40, -30 }, { 60, -20 }, { 55, 70 }, { -35, 65 } } }, 400 },
    };
    for (const Case &c : cases) {
        CoverageRaster raster;
        raster.reset(0, 0, 20, 20);
        for (const auto &ring : c.rings) {
            const bool hole = &ring != &c.rings.front();
            for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
                // A hole given the same way as its exterior must still cut: the renderer turns
                // it round first, as here.
                if (hole && std::string(c.name).find("same way") != std::string::npos)
                    raster.addEdge(ring[i], ring[j]);
                else
                    raster.addEdge(ring[j], ring[i]);
            }
        }
        EXPECT_NEAR(ink(raster, { 20, 20 }), c.area, 0.02 * std::max(1.0, c.area / 20)) << c.name;
    }
}

TEST(CoverageRaster, WindowOffsetAndImageEdgesAreRespected)
{
    // A 4 x 4 square straddling the image's top left corner: only its quarter inside shows.
    CoverageRaster raster;
    raster.reset(-3, -3, 8, 8);
    addRing(raster, { { -2, -2 }, { 2, -2 }, { 2, 2 }, { -2, 2 } });
    EXPECT_NEAR(ink(raster, { 10, 10 }), 4, 0.02);
}

TEST(CoverageRaster, StrokeInkIsItsLengthTimesItsWidth)
{
    // A diagonal band one pixel wide.
    CoverageRaster raster;
    raster.reset(0, 0, 40, 40);
    const QPointF a(5.2, 7.9), b(31.4, 29.3);
    raster.addStroke(a, b, 0.5);
    const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
    EXPECT_NEAR(ink(raster, { 40, 40 }), length, 0.05);
    // Two bands and their join do not cancel where they overlap.
    raster.reset(0, 0, 40, 40);
    raster.addStroke(QPointF(5, 10), QPointF(20, 10), 1);
    raster.addStroke(QPointF(20, 10), QPointF(20, 30), 1);
    raster.addJoin(QPointF(20, 10), 1 / 0.886);
    EXPECT_NEAR(ink(raster, { 40, 40 }), 2 * 15 + 2 * 20 - 1 + 1, 0.05);
}

TEST(CoverageRaster, BoxesCoverTheirAreaAndSubtract)
{
    CoverageRaster raster;
    raster.reset(0, 0, 20, 20);
    raster.addBox(QRectF(2.25, 3.5, 10.5, 4.25));
    EXPECT_NEAR(ink(raster, { 20, 20 }), 10.5 * 4.25, 0.05); // to eight bits a pixel
    raster.reset(0, 0, 20, 20);
    raster.addBox(QRectF(2, 2, 10, 10));
    raster.setSubtracting(true);
    raster.addBox(QRectF(4.5, 4.5, 3, 3));
    raster.setSubtracting(false);
    EXPECT_NEAR(ink(raster, { 20, 20 }), 100 - 9, 0.05);
}

TEST(CoverageRaster, LayerBlendGivesTheOutlineItsShareAndTheFillTheRest)
{
    // A 10 x 10 square at (5, 5) with a band two pixels wide along its left side, given the
    // two ways a layer gathers its ink.
    const QColor fill(0, 0, 255), outline(255, 0, 0);
    const struct
    {
        const char *name;
        CoverageRaster::Layering layering;
        QRectF first, second;
        bool subtract; // second minus the band
    } cases[] = {
        { "outline over", CoverageRaster::Layering::OutlineOver, QRectF(5, 5, 10, 10),
            QRectF(4, 5, 2, 10), false },
        { "fill within", CoverageRaster::Layering::FillWithin, QRectF(4, 5, 11, 10),
            QRectF(4, 5, 2, 10), true },
    };
    for (const auto &c : cases) {
        CoverageRaster first, second;
        first.reset(0, 0, 20, 20);
        second.reset(0, 0, 20, 20);
        first.addBox(c.first);
        if (c.subtract) {
            second.addBox(c.first);
            second.setSubtracting(true);
        }
        second.addBox(c.second);
        second.setSubtracting(false);
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        CoverageRaster::blendLayer(image, c.layering, first, second, fill, outline, 1);
        EXPECT_EQ(image.pixel(4, 8), outline.rgb()) << c.name;
        EXPECT_EQ(image.pixel(5, 8), outline.rgb()) << c.name;
        EXPECT_EQ(image.pixel(10, 8), fill.rgb()) << c.name;
        EXPECT_EQ(image.pixel(3, 8), qRgb(255, 255, 255)) << c.name;
        EXPECT_EQ(image.pixel(16, 8), qRgb(255, 255, 255)) << c.name;
        // Cleared: blending again changes nothing.
        const QImage before = image.copy();
        CoverageRaster::blendLayer(image, c.layering, first, second, fill, outline, 1);
        EXPECT_EQ(image, before) << c.name;
    }
    // Half opacity blends the layer once.
    CoverageRaster first, second;
    first.reset(0, 0, 4, 1);
    second.reset(0, 0, 4, 1);
    first.addBox(QRectF(0, 0, 4, 1));
    first.addBox(QRectF(1, 0, 2, 1)); // overlapping: still full cover, not twice
    QImage image(4, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    CoverageRaster::blendLayer(
        image, CoverageRaster::Layering::OutlineOver, first, second, fill, outline, 0.5);
    EXPECT_EQ(image.pixel(0, 0), image.pixel(1, 0));
    EXPECT_EQ(qBlue(image.pixel(1, 0)), 255);
    EXPECT_NEAR(qRed(image.pixel(1, 0)), 128, 1);
}

TEST(CoverageRaster, PartlyCoveredPixelsBlendEachChannelOverWhatIsBelow)
{
    // Pixels a fill and an outline share in part, blended over a translucent background:
    // each channel (and alpha) is source over by its share, to a unit of rounding.
    const QColor fill(200, 40, 10, 180), outline(20, 90, 250);
    const QRgb below = qPremultiply(qRgba(60, 120, 240, 128));
    const struct
    {
        CoverageRaster::Layering layering;
        double opacity;
    } cases[] = {
        { CoverageRaster::Layering::OutlineOver, 1 },
        { CoverageRaster::Layering::OutlineOver, 0.6 },
        { CoverageRaster::Layering::FillWithin, 0.8 },
    };
    for (const auto &c : cases) {
        CoverageRaster first, second;
        first.reset(0, 0, 4, 1);
        second.reset(0, 0, 4, 1);
        // Cells 0 to 3 covered 0.3, 0.6, 0.9 and 1 by the first; the second covers 0.2 of
        // cells 1 to 3.
        first.addBox(QRectF(0.7, 0, 0.3, 1));
        first.addBox(QRectF(1.4, 0, 0.6, 1));
        first.addBox(QRectF(2.1, 0, 0.9, 1));
        first.addBox(QRectF(3, 0, 1, 1));
        for (int x = 1; x < 4; ++x)
            second.addBox(QRectF(x, 0, 0.2, 1));
        QImage image(4, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(below);
        CoverageRaster::blendLayer(image, c.layering, first, second, fill, outline, c.opacity);
        const double covered[] = { 0.3, 0.6, 0.9, 1 };
        for (int x = 0; x < 4; ++x) {
            const double band = x > 0 ? 0.2 : 0;
            // With the fill within, the second is the fill's share; else the outline's.
            const double e
                = c.layering == CoverageRaster::Layering::FillWithin ? band : covered[x] - band;
            const double s = covered[x] - e;
            const double fa = fill.alphaF() * c.opacity, oa = outline.alphaF() * c.opacity;
            const double keep = 1 - fa * e - oa * s;
            auto expect = [&](double f, double o, int b) {
                return f * fa * e * 255 + o * oa * s * 255 + b * keep;
            };
            const QRgb raw = reinterpret_cast<const QRgb *>(image.constScanLine(0))[x];
            EXPECT_NEAR(qRed(raw), expect(fill.redF(), outline.redF(), qRed(below)), 1) << x;
            EXPECT_NEAR(qGreen(raw), expect(fill.greenF(), outline.greenF(), qGreen(below)), 1)
                << x;
            EXPECT_NEAR(qBlue(raw), expect(fill.blueF(), outline.blueF(), qBlue(below)), 1) << x;
            EXPECT_NEAR(qAlpha(raw), expect(1, 1, qAlpha(below)), 1) << x;
        }
    }
}

TEST(CoverageRaster, EdgesWithinTheWindowAddAsClippedEdgesDo)
{
    // Upright sides, edges within one row and within one cell, long slopes across many rows
    // and cells, points on the window's border: the unclipped path must give the same image,
    // to the bit, as edges added one by one.
    const std::vector<std::vector<QPointF>> rings = {
        { { 0, 0 }, { 40, 0 }, { 40, 30 }, { 0, 30 } },
        { { 3.25, 4.5 }, { 3.25, 21.75 }, { 9.5, 21.75 }, { 9.5, 4.5 } },
        { { 1.1, 1.3 }, { 1.4, 1.35 }, { 1.45, 1.9 }, { 1.2, 1.8 } },
        { { 2.7, 3.1 }, { 37.9, 5.6 }, { 31.2, 28.4 }, { 12.6, 19.05 }, { 5.5, 27.9 } },
        { { 20, 2 }, { 20.4, 2.3 }, { 20.9, 2.35 }, { 21.7, 3.9 }, { 25.2, 4.1 }, { 24.9, 9.8 },
            { 19.3, 8.7 } },
    };
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const std::vector<QPointF> &ring = rings[k];
        double x0 = ring[0].x(), x1 = x0, y0 = ring[0].y(), y1 = y0;
        for (const QPointF &p : ring) {
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
        const QRectF bounds(QPointF(x0, y0), QPointF(x1, y1));
        CoverageRaster byEdges, within;
        byEdges.reset(0, 0, 40, 30);
        within.reset(0, 0, 40, 30);
        ASSERT_TRUE(within.holds(bounds)) << "ring " << k;
        const std::size_t n = ring.size();
        for (std::size_t i = 1; i <= n; ++i)
            byEdges.addEdge(ring[i % n], ring[i - 1]);
        // Two stretches, as a long ring's segments are added.
        within.addEdgesWithin(ring, 0, 2, {}, bounds);
        within.addEdgesWithin(ring, 2, n, {}, bounds);
        QImage a(40, 30, QImage::Format_ARGB32_Premultiplied), b = a.copy();
        a.fill(Qt::white);
        b.fill(Qt::white);
        byEdges.blendInto(a, QColor(20, 90, 160, 200));
        within.blendInto(b, QColor(20, 90, 160, 200));
        EXPECT_EQ(a, b) << "ring " << k;
    }
    CoverageRaster raster;
    raster.reset(0, 0, 40, 30);
    EXPECT_FALSE(raster.holds(QRectF(QPointF(-0.5, 2), QPointF(10, 10))));
    EXPECT_FALSE(raster.holds(QRectF(QPointF(2, 2), QPointF(10, 30.5))));
}

TEST(CoverageRaster, BoxCoverageAddsWhatItsSidesWould)
{
    // A dot's coverage added straight into the cells, with a weight, against its box's two
    // sides added as edges: within one cell, across two, three, four and many columns, in one
    // row and over several, on a cell's border, reaching past every side of the window, and
    // none at all. Added twice over and a smaller one taken away, as weights of two and -1.
    const struct
    {
        const char *name;
        QRectF box;
    } cases[] = {
        { "within a cell", QRectF(QPointF(3.2, 4.1), QPointF(3.9, 4.6)) },
        { "across two columns", QRectF(QPointF(3.6, 4.1), QPointF(4.7, 5.9)) },
        { "across three", QRectF(QPointF(3.6, 4.3), QPointF(5.2, 4.9)) },
        { "across four", QRectF(QPointF(3.6, 2.3), QPointF(6.4, 7.9)) },
        { "across many", QRectF(QPointF(1.25, 2.5), QPointF(15.75, 3.25)) },
        { "on cell borders", QRectF(QPointF(2, 3), QPointF(4, 5)) },
        { "past the left and top", QRectF(QPointF(-1.4, -0.7), QPointF(0.6, 0.8)) },
        { "past the right and bottom", QRectF(QPointF(18.7, 13.6), QPointF(21.2, 16.4)) },
        { "wider than the window", QRectF(QPointF(-5, 6.5), QPointF(25, 7.25)) },
        { "outside", QRectF(QPointF(30, 4), QPointF(31, 5)) },
        { "flat", QRectF(QPointF(3, 4), QPointF(5, 4)) },
    };
    for (const auto &c : cases) {
        CoverageRaster byEdges, straight;
        byEdges.reset(0, 0, 20, 15);
        straight.reset(0, 0, 20, 15);
        const QRectF inner(
            c.box.center() - QPointF(c.box.width(), c.box.height()) / 4, c.box.size() / 2);
        byEdges.addBox(c.box);
        byEdges.addBox(c.box);
        byEdges.setSubtracting(true);
        byEdges.addBox(inner);
        byEdges.setSubtracting(false);
        straight.add(straight.boxCoverage(c.box), 2);
        straight.add(straight.boxCoverage(inner), -1);
        CoverageRaster edgesAgain = byEdges, straightAgain = straight;
        EXPECT_NEAR(ink(edgesAgain, { 20, 15 }), ink(straightAgain, { 20, 15 }), 0.01) << c.name;
        QImage a(20, 15, QImage::Format_ARGB32_Premultiplied), b = a.copy();
        a.fill(Qt::white);
        b.fill(Qt::white);
        byEdges.blendInto(a, QColor(20, 90, 160, 200));
        straight.blendInto(b, QColor(20, 90, 160, 200));
        // To the rounding of the cells' sums.
        int worst = 0;
        for (int y = 0; y < 15; ++y) {
            for (int x = 0; x < 20; ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({ worst, std::abs(qRed(p) - qRed(q)),
                    std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
            }
        }
        EXPECT_LE(worst, 1) << c.name;
    }
}

TEST(CoverageRaster, WindowsCarryingColoursBlendAsWindowsOfOneColourDo)
{
    // The same ink gathered in windows of one channel and in windows carrying a colour, the
    // same for every shape: each way of adding ink (edges, edges within the window, strokes,
    // boxes, box coverage, subtraction) gives the same pixels, to the rounding.
    const QColor fill(40, 140, 220), outline(200, 30, 90);
    auto weightsOf = [](const QColor &c) {
        return std::array<float, 4> { 1, float(c.redF()), float(c.greenF()), float(c.blueF()) };
    };
    for (const auto layering :
        { CoverageRaster::Layering::OutlineOver, CoverageRaster::Layering::FillWithin }) {
        const bool within = layering == CoverageRaster::Layering::FillWithin;
        QImage images[2];
        for (const int channels : { 1, CoverageRaster::Channels }) {
            CoverageRaster first, second;
            first.reset(0, 0, 40, 30, channels);
            second.reset(0, 0, 40, 30, channels);
            const auto fillWeights = weightsOf(fill), outlineWeights = weightsOf(outline);
            first.setWeights(within ? outlineWeights.data() : fillWeights.data());
            second.setWeights(within ? fillWeights.data() : outlineWeights.data());
            addRing(first, { { 2.3, 3.1 }, { 30.7, 5.2 }, { 12.4, 27.6 } });
            const std::vector<QPointF> ring { { 20.2, 2.5 }, { 21.1, 18.3 }, { 38.4, 9.9 } };
            first.addRingWithin(ring, {}, QRectF(19, 1, 21, 19));
            second.addStroke({ 3.5, 20.5 }, { 36.2, 24.1 }, 1.3);
            second.addJoin({ 36.2, 24.1 }, 1.3);
            second.addBox(QRectF(5.25, 6.5, 3.5, 2.25));
            first.add(first.boxCoverage(QRectF(25.1, 21.2, 0.6, 0.7)), 1);
            second.add(second.boxCoverage(QRectF(14.2, 10.3, 1.2, 0.4)), -1);
            second.setSubtracting(true);
            addRing(second, { { 10, 12 }, { 14, 12.5 }, { 12, 16 } });
            second.setSubtracting(false);
            QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(250, 240, 200));
            if (channels == 1)
                CoverageRaster::blendLayer(image, layering, first, second, fill, outline, 0.8);
            else
                CoverageRaster::blendColoured(image, layering, first, second, fill, outline, 0.8);
            images[channels == 1 ? 0 : 1] = image;
        }
        int apart = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const QRgb a = images[0].pixel(x, y), b = images[1].pixel(x, y);
                apart += std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1
                    || std::abs(qBlue(a) - qBlue(b)) > 1 || std::abs(qAlpha(a) - qAlpha(b)) > 1;
            }
        }
        EXPECT_EQ(apart, 0) << (within ? "fill within" : "outline over");
    }
}

TEST(CoverageRaster, NeighboursOfTwoColoursShareAPixelByTheirCoverage)
{
    // Two boxes meeting at x = 5.3: pixel 5 is three tenths the first colour and seven the
    // second, with nothing of the background.
    CoverageRaster first, second;
    first.reset(0, 0, 10, 1, CoverageRaster::Channels);
    second.reset(0, 0, 10, 1, CoverageRaster::Channels);
    const float red[4] = { 1, 1, 0, 0 }, blue[4] = { 1, 0, 0, 1 };
    first.setWeights(red);
    first.addBox(QRectF(0, 0, 5.3, 1));
    first.setWeights(blue);
    first.addBox(QRectF(5.3, 0, 4.7, 1));
    QImage image(10, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    CoverageRaster::blendColoured(
        image, CoverageRaster::Layering::OutlineOver, first, second, Qt::black, Qt::black, 1);
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(8, 0), qRgb(0, 0, 255));
    const QRgb shared = image.pixel(5, 0);
    EXPECT_NEAR(qRed(shared), 77, 1);
    EXPECT_EQ(qGreen(shared), 0);
    EXPECT_NEAR(qBlue(shared), 178, 1);
}
