#include "orvada/render/Geodesy.h"

#include <gtest/gtest.h>

using namespace orvada;

TEST(Geodesy, GroundDistanceInCommonSystems)
{
    // One degree of longitude on the equator, and 100 km on Mercator's equator (true scale).
    EXPECT_NEAR(*groundDistance(QStringLiteral("EPSG:4326"), 0, 0, 1, 0), 111319.49, 0.5);
    EXPECT_NEAR(*groundDistance(QStringLiteral("EPSG:3857"), 0, 0, 100000, 0), 100000, 1);
    // At 60 degrees north a degree of longitude is about half as long.
    EXPECT_NEAR(*groundDistance(QStringLiteral("EPSG:4326"), 0, 60, 1, 60), 55800, 200);
}

TEST(Geodesy, UnknownSystemsAndPointsGiveNothing)
{
    EXPECT_FALSE(groundDistance(QStringLiteral("not a crs"), 0, 0, 1, 0));
    EXPECT_FALSE(groundDistance(QStringLiteral("EPSG:4326"), 0, 0, 0, 95));
    EXPECT_FALSE(northAngle(QStringLiteral("nonsense"), 0, 0));
}

TEST(Geodesy, NorthIsUpOnACylinderAndTiltsOnACone)
{
    EXPECT_NEAR(*northAngle(QStringLiteral("EPSG:4326"), 10, 45), 0, 1e-6);
    EXPECT_NEAR(*northAngle(QStringLiteral("EPSG:3857"), 1e6, 1e6), 0, 1e-6);
    // East of a conic projection's central meridian, north leans back towards it.
    const QString lcc
        = QStringLiteral("+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +datum=WGS84");
    const auto east = northAngle(lcc, 2e6, 0);
    const auto west = northAngle(lcc, -2e6, 0);
    ASSERT_TRUE(east && west);
    EXPECT_LT(*east, -0.1);
    EXPECT_GT(*west, 0.1);
    EXPECT_NEAR(*east, -*west, 1e-6);
}
