// Coordinates at the edges of what numbers and the Earth hold: the largest doubles, latitudes
// past the poles, longitudes far round the world. Each is dropped with a warning or kept
// whole, and the load goes on.

#include "DocumentFixtures.h"
#include "components/ExtentRect.h"
#include "orvada/document/MapDocument.h"
#include "orvada/model/FeatureData.h"
#include "orvada/model/FeatureIndex.h"
#include "orvada/model/GeoMap.h"
#include "orvada/model/PageLayout.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace orvada;
using orvada::fixtures::documentOver;
using orvada::fixtures::Workspace;

namespace {

constexpr double Largest = std::numeric_limits<double>::max();

TEST(Extremes, CentreAndIndexOfRectanglesNearTheLargestNumbers)
{
    const ExtentRect far(Largest / 2, Largest / 2, Largest, Largest);
    EXPECT_TRUE(std::isfinite(far.centerX()));
    EXPECT_DOUBLE_EQ(far.centerY(), Largest * 0.75);
    EXPECT_EQ(ExtentRect(1, 2, 3, 6).centerX(), 2);

    // Bounds that span more than a double can hold: the index still sorts and finds them.
    const std::vector<ExtentRect> bounds { { -Largest, -Largest, -Largest, -Largest },
        { 0, 0, 1, 1 }, { Largest, Largest, Largest, Largest }, { -1, 5, 2, 6 } };
    const FeatureIndex index(bounds);
    EXPECT_EQ(index.query({ -Largest, -Largest, Largest, Largest }),
        (std::vector<std::uint32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ(index.query({ Largest / 2, Largest / 2, Largest, Largest }),
        (std::vector<std::uint32_t> { 2 }));
    EXPECT_EQ(index.query({ -0.5, -0.5, 0.5, 5.5 }), (std::vector<std::uint32_t> { 1, 3 }));
}

TEST(Extremes, PointsNoMapCanShowAreDroppedWithAWarning)
{
    const struct
    {
        const char *name;
        const char *crs;
        QByteArray extra; // in the layer, beside the features
        QByteArray coordinates; // of a MultiPoint whose last point is fine
        int dropped;
    } cases[] = {
        { "the largest doubles, in degrees", "EPSG:4326", {}, "[[1e308, 1e308], [1, 2]]", 1 },
        { "the largest doubles, in metres", "EPSG:3857", R"("sourceCrs": "EPSG:3857")",
            "[[1e308, 1e308], [-1e308, -1e308], [1, 2]]", 2 },
        { "latitudes past the poles", "EPSG:4326", {}, "[[10, 1000], [10, -90.5], [1, 2]]", 2 },
        { "longitudes more than a turn past the antimeridian", "EPSG:4326", {},
            "[[541, 0], [-1e10, 0], [1, 2]]", 2 },
        { "latitudes past the poles, into a projection", "EPSG:8857", {}, "[[10, 1000], [1, 2]]",
            1 },
    };
    for (const auto &c : cases) {
        Workspace ws;
        QByteArray text
            = documentOver(QStringLiteral("unused.geojson"), QString::fromLatin1(c.crs), c.extra);
        text.replace(R"("source": "unused.geojson")",
            R"("features": [ { "type": "MultiPoint", "coordinates": )" + c.coordinates + " } ]");
        const QString path = ws.write(QStringLiteral("doc.gvd"), text);
        const DocumentContent content = readDocument(path);
        SCOPED_TRACE(c.name);
        const Layer &layer = content.page->focusGeoMap()->layers().at(0);
        ASSERT_TRUE(layer.isAvailable()) << layer.problem.toStdString();
        EXPECT_EQ(layer.data->vertexCount(), 1u);
        ASSERT_EQ(content.warnings.size(), 1);
        EXPECT_TRUE(content.warnings[0].contains(QStringLiteral("%1 points that the map's "
                                                                "coordinate system cannot show")
                                                     .arg(c.dropped)))
            << content.warnings[0].toStdString();
        EXPECT_TRUE(content.page->focusGeoMap()->visibleBounds().isValid());
    }
}

TEST(Extremes, AFourVertexPolygonFarRoundTheWorld)
{
    // Once the cost grew with every 360 degrees the ring spanned.
    for (const char *far : { "1e9", "1e10", "1e15" }) {
        Workspace ws;
        QByteArray text = documentOver(QStringLiteral("unused.geojson"));
        text.replace(R"("source": "unused.geojson")",
            R"("features": [ { "type": "Polygon", "coordinates": [[[0, 0], [)" + QByteArray(far)
                + R"(, 0], [)" + QByteArray(far) + R"(, 1], [0, 0]]] } ])");
        const DocumentContent content = readDocument(ws.write(QStringLiteral("doc.gvd"), text));
        ASSERT_EQ(content.warnings.size(), 1) << far;
        EXPECT_TRUE(content.warnings[0].contains(QStringLiteral("2 points"))) << far;
    }
}

} // namespace
