/*
 * Checks the map geometry queries in three ways: worked cases with distances found by hand, the
 * combined distance-and-hit queries against the separate ones, and the inline segment length
 * against std::hypot. Each test builds its own small map and shares nothing with the others. Map
 * coordinates are centimetres, and a segment is written as kind, two end points, then width.
 * Distances run to a segment's centre line; the width matters only in deciding a hit. Agreement
 * between two implementations is tested with exact equality, while hand-worked values get a
 * tolerance where rounding enters.
 */
#include "libvorn/localization/map_geometry.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/localization/segment_scan.h"

namespace loc = libvorn::localization;
using libvorn::map::MapSegment;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;

namespace {

// The distance queries return this when no surface of the wanted kind exists. Infinity equals
// itself, so EXPECT_EQ can test for it.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint8_t kLine = loc::kLineSegment;
constexpr std::uint8_t kWall = loc::kWallSegment;

// The default zero width and height leave the map without table edges, so only the given segments
// can be found or hit. Tests that want the edges must pass both dimensions.
WorldMap mapWith(std::vector<MapSegment> segments, float width = 0.0f, float height = 0.0f) {
    WorldMap m;
    m.width = width;
    m.height = height;
    m.segments = std::move(segments);
    return m;
}

}  // namespace

struct SegmentCase {
    const char* name;
    MapSegment segment;
    float px, py;
    float expected;
};

class DistanceToSegment : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(DistanceToSegment, MatchesTheClosestPoint) {
    const SegmentCase& c = GetParam();
    // The segment's width of 1 must not shorten the distance: the interior case expects 3, not
    // 2.5.
    EXPECT_NEAR(loc::distanceToSegment(c.px, c.py, c.segment), c.expected, 1e-5f);
}

// Covers each place where the closest point can lie. From (103, 4) it is clamped to the end (100,
// 0), a 3-4-5 triangle. From (10, 0) the diagonal's closest point is (5, 5), giving the root of
// 50. The last case has zero length, so projecting onto its direction would divide by zero; the
// answer is the distance to the point.
INSTANTIATE_TEST_SUITE_P(Geometry, DistanceToSegment,
                         ::testing::Values(SegmentCase{"interior", {kLine, 0, 0, 100, 0, 1}, 50, 3, 3},
                                           SegmentCase{"beyondA", {kLine, 0, 0, 100, 0, 1}, -3, 4, 5},
                                           SegmentCase{"beyondB", {kLine, 0, 0, 100, 0, 1}, 103, 4, 5},
                                           SegmentCase{"diagonal", {kLine, 0, 0, 10, 10, 1}, 10, 0, std::sqrt(50.0f)},
                                           SegmentCase{"point", {kLine, 7, 7, 7, 7, 1}, 10, 11, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapGeometry, EmptyMapHasNothingToFindOrHit) {
    const WorldMap empty;
    const SensorOffset none;
    EXPECT_EQ(loc::nearestLineDistance(empty, 10, 10), kInf);
    EXPECT_EQ(loc::nearestWallDistance(empty, 10, 10), kInf);
    EXPECT_FALSE(loc::isOnLine(empty, 0, 0, 0, none));
    EXPECT_FALSE(loc::isAtWall(empty, 0, 0, 0, none));
    // One non-positive or NaN dimension: no table edges.
    EXPECT_EQ(loc::nearestWallDistance(mapWith({}, 300, 0), 10, 10), kInf);
    // NaN fails every ordered comparison, so an edge check must not let it through as if it were a
    // usable size.
    EXPECT_EQ(loc::nearestWallDistance(mapWith({}, std::nanf(""), 200), 10, 10), kInf);
}

// With no segments in the map, the four borders alone supply the wall distances: x = 295 on a 300
// wide table is 5 from the right border.
TEST(MapGeometry, TableEdgesAreWalls) {
    const WorldMap table = mapWith({}, 300, 200);
    EXPECT_FLOAT_EQ(loc::nearestWallDistance(table, 10, 50), 10);
    EXPECT_FLOAT_EQ(loc::nearestWallDistance(table, 295, 100), 5);
    // Edges have no width, so the 0.5 cm wall floor decides: 0.5 hits and 0.6 does not. The sensor
    // offset is zero, so the heading must make no difference.
    for (float heading : {0.0f, 1.0f, -2.5f}) {
        EXPECT_TRUE(loc::isAtWall(table, 0.5f, 100, heading, {}));
        EXPECT_FALSE(loc::isAtWall(table, 0.6f, 100, heading, {}));
    }
    EXPECT_EQ(loc::nearestLineDistance(table, 10, 50), kInf);  // edges are walls only
}

// Both answers are stated for every case, so a segment that registers as the wrong kind fails too.
struct HitCase {
    const char* name;
    MapSegment segment;
    float x, y;
    bool on_line;
    bool at_wall;
};

class HitTest : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTest, UsesTheHalfWidthWithItsFloorAndCountsEqualityAsAHit) {
    const HitCase& c = GetParam();
    const WorldMap m = mapWith({c.segment});
    EXPECT_EQ(loc::isOnLine(m, c.x, c.y, 0.3f, {}), c.on_line);
    EXPECT_EQ(loc::isAtWall(m, c.x, c.y, 0.3f, {}), c.at_wall);
}

// A hit means a distance of at most half the width, but never less than 0.75 for lines and 0.5 for
// walls. A line of width 1 would reach 0.5 by itself, yet hits at 0.75; one of width 4 reaches
// 2.0. The distances placed on a threshold are exact in float, so these cases really test
// equality. A NaN width must fall back to the floor.
INSTANTIATE_TEST_SUITE_P(
    Geometry, HitTest,
    ::testing::Values(HitCase{"thinLineAtFloor", {kLine, 0, 0, 100, 0, 1}, 50, 0.75f, true, false},
                      HitCase{"thinLinePastFloor", {kLine, 0, 0, 100, 0, 1}, 50, 0.8f, false, false},
                      HitCase{"wideLineAtHalfWidth", {kLine, 0, 0, 100, 0, 4}, 50, 2.0f, true, false},
                      HitCase{"wideLinePastHalfWidth", {kLine, 0, 0, 100, 0, 4}, 50, 2.1f, false, false},
                      HitCase{"nanWidthLineUsesFloor", {kLine, 0, 0, 100, 0, std::nanf("")}, 50, 0.75f, true, false},
                      HitCase{"zeroWidthWallAtFloor", {kWall, 0, 0, 100, 0, 0}, 50, 0.5f, false, true},
                      HitCase{"zeroWidthWallPastFloor", {kWall, 0, 0, 100, 0, 0}, 50, 0.6f, false, false},
                      HitCase{"wideWallAtHalfWidth", {kWall, 0, 0, 100, 0, 3}, 50, 1.5f, false, true},
                      HitCase{"wideWallPastHalfWidth", {kWall, 0, 0, 100, 0, 3}, 50, 1.6f, false, false},
                      HitCase{"pointSegment", {kLine, 20, 20, 20, 20, 0}, 20, 20.7f, true, false},
                      HitCase{"unknownKind", {2, 0, 0, 100, 0, 10}, 50, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapGeometry, UnknownKindsContributeNoDistance) {
    const WorldMap m = mapWith({{2, 0, 0, 100, 0, 1}, {kLine, 0, 50, 100, 50, 1}});
    EXPECT_FLOAT_EQ(loc::nearestLineDistance(m, 50, 10), 40);
    EXPECT_EQ(loc::nearestWallDistance(m, 50, 10), kInf);
}

TEST(MapGeometry, NearestWallTakesMapWallsAndEdges) {
    // The wall is 2 wide, yet from x = 97 the distance is 3, to its centre line and not to its
    // face. At x = 290 the wall is 190 away, so the edge at 300 wins.
    const WorldMap m = mapWith({{kWall, 100, 0, 100, 200, 2}, {kLine, 0, 100, 300, 100, 1}}, 300, 200);
    EXPECT_FLOAT_EQ(loc::nearestWallDistance(m, 97, 100), 3);    // the map wall
    EXPECT_FLOAT_EQ(loc::nearestWallDistance(m, 290, 100), 10);  // the right edge
    EXPECT_FLOAT_EQ(loc::nearestLineDistance(m, 290, 90), 10);
}

// The offset's first component points ahead and its second to the left. Facing along +y, 10 ahead
// moves the sensor to (100, 60) and 10 left to (90, 50). The tolerance absorbs the cosine of a
// float half pi, which is not exactly zero.
TEST(MapGeometry, SensorProjectionRotatesTheOffsetWithTheHeading) {
    const float half_pi = std::numbers::pi_v<float> / 2;
    const loc::TablePoint ahead = loc::sensorWorldPosition(100, 50, half_pi, {10, 0});
    EXPECT_NEAR(ahead.x_cm, 100, 1e-4f);
    EXPECT_NEAR(ahead.y_cm, 60, 1e-4f);
    const loc::TablePoint left = loc::sensorWorldPosition(100, 50, half_pi, {0, 10});
    EXPECT_NEAR(left.x_cm, 90, 1e-4f);
    EXPECT_NEAR(left.y_cm, 50, 1e-4f);
    // The hit tests project the sensor first.
    const WorldMap m = mapWith({{kLine, 0, 60, 200, 60, 1}});
    EXPECT_TRUE(loc::isOnLine(m, 100, 50, half_pi, {10, 0}));
    // At heading 0 the same offset puts the sensor at (110, 50), 10 cm short of the line.
    EXPECT_FALSE(loc::isOnLine(m, 100, 50, 0, {10, 0}));
}

TEST(MapGeometry, SinglePassQueriesAgreeWithTheSeparateOnes) {
    // The last segment is of an ignored kind but 50 wide and crosses the whole table, so counting
    // it by mistake would alter many results.
    const WorldMap m = mapWith({{kLine, 0, 100, 300, 100, 1},
                                {kLine, 150, 0, 150, 200, 4},
                                {kWall, 50, 50, 80, 50, 3},
                                {2, 0, 0, 300, 200, 50}},
                               300, 200);
    // The points lie close to the hit thresholds: y = 99.3 is 0.7 from the thin line, a hit, and
    // 100.8 is 0.8 away, a miss.
    for (float x : {0.3f, 20.0f, 65.0f, 148.5f, 151.9f, 299.6f}) {
        for (float y : {0.4f, 48.4f, 51.6f, 99.3f, 100.8f, 199.9f}) {
            const loc::NearestSurface line = loc::nearestLine(m, x, y);
            const loc::NearestSurface wall = loc::nearestWall(m, x, y);
            EXPECT_EQ(line.distance_cm, loc::nearestLineDistance(m, x, y));
            EXPECT_EQ(line.hit, loc::isOnLine(m, x, y, 0.7f, {}));
            EXPECT_EQ(wall.distance_cm, loc::nearestWallDistance(m, x, y));
            EXPECT_EQ(wall.hit, loc::isAtWall(m, x, y, -2.0f, {}));
        }
    }
}

// The single-pass scans skip the hypot of segments that cannot matter; over
// many points on a crowded map they must still agree bit for bit.
TEST(MapGeometry, SinglePassQueriesAgreeOnACrowdedMap) {
    std::mt19937 engine(12345);
    // Yields values from 0 to extent, both included. The seed is fixed and the engine's sequence
    // is set by the standard, so the map and points repeat from run to run.
    auto coordinate = [&engine](float extent) { return static_cast<float>(engine() % 100000) * extent / 99999.0f; };
    std::vector<MapSegment> segments;
    for (int i = 0; i < 24; ++i) {
        const std::uint8_t kind = static_cast<std::uint8_t>(i % 3);  // lines, walls and ignored kinds
        // Widths cycle through 0 to 4 while kinds cycle through three values, so every kind meets
        // every width. Braced initialisers are evaluated left to right, which keeps the order of
        // the coordinate draws fixed.
        segments.push_back(
            {kind, coordinate(240), coordinate(120), coordinate(240), coordinate(120), static_cast<float>(i % 5)});
    }
    const WorldMap m = mapWith(segments, 240, 120);
    for (int i = 0; i < 20000; ++i) {
        // Points reach 5 cm beyond the table on each side, so positions outside the edges are
        // compared as well.
        const float x = coordinate(250) - 5.0f;
        const float y = coordinate(130) - 5.0f;
        const loc::NearestSurface line = loc::nearestLine(m, x, y);
        const loc::NearestSurface wall = loc::nearestWall(m, x, y);
        ASSERT_EQ(line.distance_cm, loc::nearestLineDistance(m, x, y)) << x << ", " << y;
        ASSERT_EQ(line.hit, loc::isOnLine(m, x, y, 0.0f, {})) << x << ", " << y;
        ASSERT_EQ(wall.distance_cm, loc::nearestWallDistance(m, x, y)) << x << ", " << y;
        ASSERT_EQ(wall.hit, loc::isAtWall(m, x, y, 0.0f, {})) << x << ", " << y;
    }
}

TEST(MapGeometry, SegmentLengthIsTheLibraryHypotBitForBit) {
    // The inline length replaces std::hypot in every distance: any difference
    // would move the filter's results. Edge values against each other, then
    // random bit patterns (every class: subnormal, huge, infinite, NaN of
    // either kind and sign) and random values of a table's scale.
    const float edges[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           3.0f,
                           4.0f,
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           0x1.fffffcp-127f,
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           0x1p64f,
                           0x1p-64f,
                           1e19f,
                           1e-20f,
                           kInf,
                           -kInf,
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::bit_cast<float>(0x7fa00001u),  // signaling
                           std::bit_cast<float>(0xffc12345u)};
    const auto libraryHypot = [](float x, float y) {
#if !defined(__x86_64__)
        // Of two NaNs x86-64's library keeps x's, 64-bit ARM's a signalling
        // one; length keeps x's everywhere.
        if (std::isnan(x) && std::isnan(y)) {
            // Adding x to itself turns a signalling NaN into a quiet one instead of returning it
            // unchanged.
            return x + x;
        }
#endif
        return std::hypot(x, y);
    };
    // Compares bit patterns because float equality would reject matching NaNs and accept 0 for -0.
    // It returns a bool so that the caller's ASSERT_TRUE ends the test at the first mismatch; a
    // return in here leaves only the lambda.
    const auto check = [&](float x, float y) {
        const std::uint32_t got = std::bit_cast<std::uint32_t>(loc::scan::length(x, y));
        const std::uint32_t want = std::bit_cast<std::uint32_t>(libraryHypot(x, y));
        if (got != want) {
            ADD_FAILURE() << std::hexfloat << "length(" << x << ", " << y << ") = " << std::bit_cast<float>(got)
                          << ", hypot " << std::bit_cast<float>(want);
            return false;
        }
        return true;
    };
    for (const float x : edges) {
        for (const float y : edges) {
            ASSERT_TRUE(check(x, y));
        }
    }
    std::mt19937_64 engine(20261215);
    for (int i = 0; i < 8'000'000; ++i) {
        // One 64-bit draw supplies both arguments, the low half as x and the high half as y.
        const std::uint64_t bits = engine();
        ASSERT_TRUE(check(std::bit_cast<float>(static_cast<std::uint32_t>(bits)),
                          std::bit_cast<float>(static_cast<std::uint32_t>(bits >> 32))));
    }
    std::uniform_real_distribution<float> table(-400.0f, 400.0f);
    std::uniform_real_distribution<float> small(-1e-3f, 1e-3f);
    for (int i = 0; i < 4'000'000; ++i) {
        const float x = table(engine);
        // Every fourth pair has a tiny y, where the shorter side barely affects the length.
        ASSERT_TRUE(check(x, i % 4 == 0 ? small(engine) : table(engine)));
        // Walks the grid of whole numbers 0 to 999 in both arguments, four times over. The largest
        // sum of squares, 1996002, still fits a float exactly.
        ASSERT_TRUE(check(static_cast<float>(i % 1000), static_cast<float>((i / 1000) % 1000)));  // exact squares
    }
    // Near the limits: squares that would overflow or underflow in float.
    std::uniform_int_distribution<std::uint32_t> exponent(0, 254);
    for (int i = 0; i < 2'000'000; ++i) {
        const auto near = [&] {
            // Even rounds take exponent fields 247 to 254, just below infinity; odd rounds take 0
            // to 7, where 0 gives subnormals or zero. The mask keeps a random sign and mantissa
            // and clears the exponent bits.
            const std::uint32_t e = i % 2 == 0 ? 254 - exponent(engine) % 8 : exponent(engine) % 8;
            return std::bit_cast<float>((e << 23) | (static_cast<std::uint32_t>(engine()) & 0x807fffffu));
        };
        ASSERT_TRUE(check(near(), near()));
    }
}
