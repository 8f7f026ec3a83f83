#pragma once

#include "Fixtures.h"

#include <QImage>
#include <gtest/gtest.h>

// The deep-zoom cases: views a millimetre wide in projected metres and a hundred-millionth of a
// degree wide in geographic coordinates, far from the origin. The edge of a county some 50 km
// (half a degree) across runs through the view, its other corners billions of pixels away;
// drawn as an image, as vectors, in a page's frame and by the export tool, the fill ends at
// the edge.

namespace orvada::test {

inline const QColor County(0x8c, 0xb3, 0x6e), Background(0xf4, 0xf1, 0xe8);

struct DeepCase
{
    const char *name;
    const char *crs;
    double east; // the county's east edge
    double north; // a point inside, on the view's centre line
    double size; // the county's size
    double width; // the view's width
};

inline const DeepCase Cases[] = {
    { "a millimetre in projected metres", "EPSG:3857", -10'812'345.678, 3'865'432.1, 50'000, 1e-3 },
    { "1e-8 degrees", "EPSG:4326", -97.123456789, 32.987654321, 0.5, 1e-8 },
};

inline std::shared_ptr<const FeatureData> county(const DeepCase &c)
{
    return polygonData(
        { { { box(c.east - c.size, c.north - c.size / 2, c.east, c.north + c.size / 2) } } });
}

// A view of 100 x 50 pixels whose column 60 starts at the edge plus 0.3 pixel: columns 0 to
// 59 are the county's, 61 to 99 background, and 60 is covered 0.3.
inline ExtentRect deepView(const DeepCase &c)
{
    const double pixel = c.width / 100;
    const double x0 = c.east - 60.3 * pixel;
    return { x0, c.north - 25 * pixel, x0 + c.width, c.north + 25 * pixel };
}

inline MapSnapshot deepMap(const DeepCase &c)
{
    MapSnapshot map = mapOf({ layerOf(county(c), County, 0) }, Background);
    map.crs = QString::fromLatin1(c.crs);
    return map;
}

// Every pixel of columns [0, 60) is the county's and of [61, 100) the background's; the
// column between is a mix of the two.
inline void expectEdgeAt60(const QImage &drawn, const char *name, const char *how)
{
    const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), 100) << name << " " << how;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < 100; ++x) {
            const QRgb p = image.pixel(x, y);
            if (x < 60)
                wrong += p != County.rgb();
            else if (x > 60)
                wrong += p != Background.rgb();
        }
    EXPECT_EQ(wrong, 0) << name << " " << how;
    const QRgb mixed = image.pixel(60, image.height() / 2);
    const double share
        = double(qGreen(mixed) - Background.green()) / (County.green() - Background.green());
    EXPECT_NEAR(share, 0.3, 0.05) << name << " " << how;
}

} // namespace orvada::test
