/*
 * Checks that a spatial index over map segments returns exactly what a plain pass over the
 * segments returns. In each round one seeded generator first makes a map, the index is built from
 * it, and the same generator then picks query points from the map and from the index's own cells,
 * so the index has to exist before the points do. Each point is put to both sides one at a time,
 * and afterwards the whole batch goes through the many-at-once lookup of each grid. A separate
 * test bounds the average length of the candidate lists.
 */
#include "libvorn/localization/surface_index.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/localization/map_geometry.h"

// The grid index against the linear scans, bit for bit, over random maps and
// points chosen where a pruning bound or a cell lookup could go wrong.

namespace loc = libvorn::localization;
using libvorn::map::MapSegment;
using libvorn::map::WorldMap;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint8_t kLine = loc::kLineSegment;
constexpr std::uint8_t kWall = loc::kWallSegment;

// Every draw advances the one engine, so adding, removing or reordering a draw changes all maps
// and points that come after it in the same round.
class Random {
public:
    explicit Random(std::uint32_t seed)
        : engine_(seed) {}
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
    // n must be above zero, since it is the divisor; callers with a list that may be empty have to
    // test for that first.
    int below(int n) { return static_cast<int>(engine_() % static_cast<std::uint32_t>(n)); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
    // A float at most `ulps` steps from v.
    float nudge(float v, int ulps) {
        // The start value lies in -ulps..ulps and k walks back to 0 one step at a time; with ulps
        // = 2, below(5) - 2 gives -2 to 2, and 0 leaves v as it is. A NaN stays NaN.
        for (int k = below(2 * ulps + 1) - ulps; k != 0; k += k > 0 ? -1 : 1) {
            v = std::nextafter(v, k > 0 ? kInf : -kInf);
        }
        return v;
    }

private:
    std::mt19937 engine_;
};

// One segment in five gets kind 2, the rest 0 or 1 evenly. The start lies on the table, but the
// end may reach max_length beyond it in each direction. The braces fix the order of the draws from
// left to right.
MapSegment randomSegment(Random& r, float w, float h, float max_length) {
    const float x = r.uniform(0, w);
    const float y = r.uniform(0, h);
    const std::uint8_t kind = static_cast<std::uint8_t>(r.below(5) == 0 ? 2 : r.below(2));  // some ignored kinds
    return {kind,           x, y, x + r.uniform(-max_length, max_length), y + r.uniform(-max_length, max_length),
            r.uniform(0, 4)};
}

// Where the queries go: anywhere around the map, and at the places where an
// answer changes (end points, hit thresholds, cell borders, table edges).
std::vector<std::pair<float, float>> queryPoints(const WorldMap& m, const loc::SurfaceIndex& index, Random& r,
                                                 int count) {
    // The uniform draws below need finite bounds in ascending order, so a width or height that is
    // zero, negative, infinite or NaN is replaced by the usual 300 by 200 for choosing points. The
    // map itself keeps its odd value.
    const float w = std::isfinite(m.width) && m.width > 0 ? m.width : 300.0f;
    const float h = std::isfinite(m.height) && m.height > 0 ? m.height : 200.0f;
    std::vector<std::pair<float, float>> points;
    const auto nearSegment = [&](const MapSegment& s) {
        // No direction or length can be worked out here, so two raw coordinates serve as the
        // point: a segment from (NaN, 10) to (20, 20) gives (NaN, 20).
        if (!std::isfinite(s.x1) || !std::isfinite(s.y1) || !std::isfinite(s.x2) || !std::isfinite(s.y2)) {
            return std::pair{s.x1, s.y2};
        }
        // Three times in ten t is exactly 0 or 1, an end point, where the distance changes from
        // being measured to the line to being measured to a point.
        const float t = r.chance(0.3) ? static_cast<float>(r.below(2)) : r.uniform(0, 1);
        const float cx = s.x1 + t * (s.x2 - s.x1);
        const float cy = s.y1 + t * (s.y2 - s.y1);
        const float length = std::hypot(s.x2 - s.x1, s.y2 - s.y1);
        // The unit normal, along which an offset equals the distance from the segment. A
        // zero-length segment would divide 0 by 0, so it takes the x direction instead.
        const float nx = length > 0 ? -(s.y2 - s.y1) / length : 1.0f;
        const float ny = length > 0 ? (s.x2 - s.x1) / length : 0.0f;
        // At a hit threshold (0.5, 0.75 or the half width), or close by.
        const float half = 0.5f * s.width;
        // An infinite or NaN width falls back to 0.5 so that the point stays usable. For the line
        // at y = 50 with width 2, half is 1 and the point lands within two float steps of y = 51
        // or y = 49.
        const float thresholds[] = {0.5f, 0.75f, std::isfinite(half) ? half : 0.5f, r.uniform(0, 3)};
        const float offset = thresholds[r.below(4)] * (r.chance(0.5) ? 1.0f : -1.0f);
        return std::pair{r.nudge(cx + offset * nx, 2), r.nudge(cy + offset * ny, 2)};
    };
    const auto onCellBorder = [&](const loc::SegmentGrid& grid) {
        const auto border = [&](float origin, float extent) {
            // k runs from 0 to one past the last whole cell in the extent, so the outer borders
            // are drawn too. Dividing by cellsPerCm turns a cell number back into centimetres.
            const int k = r.below(static_cast<int>(extent * grid.cellsPerCm()) + 2);
            return r.nudge(origin + static_cast<float>(k) / grid.cellsPerCm(), 1);
        };
        // The origin is taken to lie a margin before the table, with the same margin after it: an
        // origin of -10 and a width of 300 give an extent of 320, from -10 to 310. Three times in
        // ten a coordinate is drawn freely, so points also fall on one border but not on a
        // crossing.
        const float x = r.chance(0.7) ? border(grid.originX_cm(), w + 2 * (-grid.originX_cm()))
                                      : r.uniform(grid.originX_cm(), w - grid.originX_cm());
        const float y = r.chance(0.7) ? border(grid.originY_cm(), h + 2 * (-grid.originY_cm()))
                                      : r.uniform(grid.originY_cm(), h - grid.originY_cm());
        return std::pair{x, y};
    };
    for (int i = 0; i < count; ++i) {
        // Out of 20: 8 anywhere, 5 near a segment, 4 on cell borders, 2 at the table edges and 1
        // with odd values. On a map without segments the 5 pass on to the cell borders, because
        // below(0) must not be called.
        const int pick = r.below(20);
        if (pick < 8) {
            points.emplace_back(r.uniform(-0.2f * w, 1.2f * w), r.uniform(-0.2f * h, 1.2f * h));
        } else if (pick < 13 && !m.segments.empty()) {
            points.push_back(
                nearSegment(m.segments[static_cast<std::size_t>(r.below(static_cast<int>(m.segments.size())))]));
        } else if (pick < 17) {
            const loc::SegmentGrid& grid = r.chance(0.5) ? index.lines() : index.walls();
            // A grid without cells has no borders to aim at, so an ordinary table point takes the
            // place and the number of points stays at count.
            if (grid.cellCount() > 0) {
                points.push_back(onCellBorder(grid));
            } else {
                points.emplace_back(r.uniform(0, w), r.uniform(0, h));
            }
        } else if (pick < 19) {
            // On or beside the table edges and corners.
            const float xs[] = {0.0f, w, r.uniform(0, w), 0.5f, w - 0.5f};
            const float ys[] = {0.0f, h, r.uniform(0, h), 0.5f, h - 0.5f};
            // Three float steps around 0 include tiny negative values, so some points lie just
            // outside the table.
            points.emplace_back(r.nudge(xs[r.below(5)], 3), r.nudge(ys[r.below(5)], 3));
        } else {
            // NaN, infinities, values far too large for a cell number, both zeros and a subnormal.
            // y is always one of them, x only half the time.
            const float odd[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -0.0f, 1e-40f};
            points.emplace_back(r.chance(0.5) ? odd[r.below(8)] : r.uniform(0, w), odd[r.below(8)]);
        }
    }
    return points;
}

// The name becomes part of the test's name as well as the failure text, so it must be unique and
// made of letters and digits. The queries count for each of the four seeds: 20000 means 80000
// points.
struct MapCase {
    const char* name;
    std::function<WorldMap(Random&)> make;
    int queries;
};

class SurfaceIndexAgreement : public ::testing::TestWithParam<MapCase> {};

// Runs four rounds per kind of map. The seed printed on a failure gives back both the map and the
// points, as both come from the same generator; the first failed assertion ends the test for that
// kind of map.
TEST_P(SurfaceIndexAgreement, GivesTheLinearScansAnswersBitForBit) {
    const MapCase& c = GetParam();
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        Random r(seed * 7919u);
        const WorldMap m = c.make(r);
        const loc::SurfaceIndex index(m);
        const auto points = queryPoints(m, index, r, c.queries);
        for (const auto& [x, y] : points) {
            const loc::NearestSurface line = loc::nearestLine(m, x, y);
            const loc::NearestSurface wall = loc::nearestWall(m, x, y);
            const loc::NearestSurface indexed_line = index.nearestLine(x, y);
            const loc::NearestSurface indexed_wall = index.nearestWall(x, y);
            // Comparing bits lets a NaN equal the same NaN and tells 0 from -0; comparing the
            // floats would do neither.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(indexed_line.distance_cm),
                      std::bit_cast<std::uint32_t>(line.distance_cm))
                << c.name << " seed " << seed << " line at " << x << ", " << y;
            ASSERT_EQ(indexed_line.hit, line.hit) << c.name << " seed " << seed << " line at " << x << ", " << y;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(indexed_wall.distance_cm),
                      std::bit_cast<std::uint32_t>(wall.distance_cm))
                << c.name << " seed " << seed << " wall at " << x << ", " << y;
            ASSERT_EQ(indexed_wall.hit, wall.hit) << c.name << " seed " << seed << " wall at " << x << ", " << y;
            // A cell's floor holds only where no hit is possible and bounds the distance from below.
            for (const auto& [grid, answer] : {std::pair{&index.lines(), line}, std::pair{&index.walls(), wall}}) {
                // A floor of 0 promises nothing and is skipped. A NaN distance would fail the
                // second assertion, so a cell with a positive floor must not lead to one.
                const float floor_cm = grid->quietFloor(grid->cellAt(x, y));
                if (floor_cm > 0.0f) {
                    ASSERT_FALSE(answer.hit) << c.name << " seed " << seed << " at " << x << ", " << y;
                    ASSERT_GE(answer.distance_cm, floor_cm) << c.name << " seed " << seed << " at " << x << ", " << y;
                }
            }
        }
        // Many points at once (paired where both cells list one or two segments) as one by one.
        for (const loc::SegmentGrid* grid : {&index.lines(), &index.walls()}) {
            // Filled afresh for each grid, because cell numbers belong to the grid whose cellAt
            // gave them. The output buffers need one entry per point before the call.
            std::vector<float> xs, ys, distances(points.size());
            std::vector<std::uint32_t> cells;
            for (const auto& [x, y] : points) {
                xs.push_back(x);
                ys.push_back(y);
                cells.push_back(grid->cellAt(x, y));
            }
            auto hits = std::make_unique<std::uint8_t[]>(points.size());
            grid->nearestEach(xs.data(), ys.data(), cells.data(), points.size(), distances.data(), hits.get());
            for (std::size_t i = 0; i < points.size(); ++i) {
                const loc::NearestSurface one = grid->nearest(xs[i], ys[i]);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(distances[i]), std::bit_cast<std::uint32_t>(one.distance_cm))
                    << c.name << " seed " << seed << " at " << xs[i] << ", " << ys[i];
                ASSERT_EQ(hits[i] != 0, one.hit) << c.name << " seed " << seed << " at " << xs[i] << ", " << ys[i];
            }
        }
    }
}

WorldMap randomMap(Random& r, int segments, float max_length) {
    WorldMap m{300, 200, {}};
    for (int i = 0; i < segments; ++i) {
        m.segments.push_back(randomSegment(r, m.width, m.height, max_length));
    }
    return m;
}

// Segments along the borders of the grid the table alone gives (few segments
// leave the grid's size to the table), end points on cell corners.
WorldMap onCellBorders(Random& r) {
    WorldMap m{300, 200, {}};
    // A throwaway index shows where the borders fall. The segments below are sure to lie on them
    // only if the finished map gets the same origin and cell size as this probe.
    const loc::SurfaceIndex probe(WorldMap{300, 200, {{kLine, 10, 10, 20, 20, 1}}});
    const loc::SegmentGrid& grid = probe.lines();
    const auto gridX = [&](int k) { return grid.originX_cm() + static_cast<float>(k) / grid.cellsPerCm(); };
    const auto gridY = [&](int k) { return grid.originY_cm() + static_cast<float>(k) / grid.cellsPerCm(); };
    const int columns = static_cast<int>(300 * grid.cellsPerCm());
    const int rows = static_cast<int>(200 * grid.cellsPerCm());
    for (int i = 0; i < 30; ++i) {
        // Gives 2 to columns - 1, which needs more than two columns: at 0.5 cells per cm there are
        // 150, and k runs from 2 to 149.
        const int k = 2 + r.below(columns - 2);
        const int j = 2 + r.below(rows - 2);
        const std::uint8_t kind = static_cast<std::uint8_t>(i % 2);
        switch (r.below(4)) {
            case 0:
                m.segments.push_back({kind, gridX(k), gridY(2), gridX(k), gridY(j), 0});
                break;
            case 1:
                m.segments.push_back({kind, gridX(2), gridY(j), gridX(k), gridY(j), 1.5f});
                break;
            case 2:
                m.segments.push_back({kind, gridX(k), gridY(j), gridX(k), gridY(j), 1});
                break;  // a point
            default:
                // Slanted, three columns across and two rows up, so both ends are on corners while
                // the segment cuts through the cells between.
                m.segments.push_back({kind, gridX(k), gridY(j), gridX(k + 3), gridY(j + 2), 0.2f});
                break;
        }
    }
    m.segments.push_back({kLine, 10, 10, 20, 20, 1});
    return m;
}

// Mixes ordinary segments with ones whose width, length or position is extreme, so that a bad
// segment must not disturb the answers for its neighbours.
WorldMap oddSegments(Random& r) {
    WorldMap m = randomMap(r, 40, 20);
    const float odd_widths[] = {1e-30f, 1e30f, kInf, -kInf, kNaN, -5.0f, 1000.0f, 40.0f};
    // Twelve turns use the eight widths once and the first four again. As eight is even, a
    // repeated width gets the same kind both times.
    for (int i = 0; i < 12; ++i) {
        MapSegment s = randomSegment(r, 300, 200, 30);
        s.kind = static_cast<std::uint8_t>(i % 2);
        s.width = odd_widths[i % 8];
        m.segments.push_back(s);
    }
    m.segments.push_back({kWall, 50, 50, 50, 50, 0});  // zero length
    m.segments.push_back({kLine, 60, 60, 60, 60, 0});
    m.segments.push_back({kWall, 0, 0, 300, 0, 1});               // on a table edge
    // The end rounds to the next float above 100, about 0.0000076 cm away, so the length is as
    // small as it can be here without being zero.
    m.segments.push_back({kLine, 100, 100, 100.00001f, 100, 1});  // tiny
    m.segments.push_back({kLine, kNaN, 10, 20, 20, 1});           // not finite
    m.segments.push_back({kWall, 10, kInf, 20, 20, 1});
    m.segments.push_back({kWall, -1e7f, 50, 1e7f, 51, 1});  // far beyond the grid's reach
    // Floats near 2e6 are 0.125 apart, so adding 1 is exact and the segment keeps its length of 1.
    m.segments.push_back({kLine, 2e6f, 2e6f, 2e6f + 1, 2e6f, 1});
    return m;
}

// Wide segments whose hit zone reaches over thin ones nearby: a point can be
// a hit of the wide one while a thin one is nearer.
WorldMap wideOverThin(Random& r) {
    WorldMap m{300, 200, {}};
    for (const std::uint8_t kind : {kLine, kWall}) {
        const float y = kind == kLine ? 60.0f : 140.0f;
        m.segments.push_back({kind, 40, y, 260, y, 30});
        // The wide segment's half width is 15 and the thin ones start within 14 of its centre, so
        // they begin inside its zone; the slope of up to 2 can carry an end 1 cm outside. A point
        // 12 cm from the centre and 3 cm from a thin one has the thin one nearer, yet lies within
        // the wide one's half width.
        for (int i = 0; i < 12; ++i) {
            const float x = r.uniform(40, 250);
            const float dy = r.uniform(-14, 14);
            m.segments.push_back({kind, x, y + dy, x + r.uniform(0, 10), y + dy + r.uniform(-2, 2), 0});
        }
    }
    return m;
}

INSTANTIATE_TEST_SUITE_P(
    Index, SurfaceIndexAgreement,
    ::testing::Values(MapCase{"shortSegments", [](Random& r) { return randomMap(r, 60, 15); }, 20000},
                      MapCase{"longSegments", [](Random& r) { return randomMap(r, 30, 300); }, 20000},
                      MapCase{"crowded", [](Random& r) { return randomMap(r, 1000, 12); }, 3000},
                      MapCase{"onCellBorders", onCellBorders, 20000}, MapCase{"oddSegments", oddSegments, 20000},
                      MapCase{"wideOverThin", wideOverThin, 20000},
                      MapCase{"edgesOnly", [](Random&) { return WorldMap{300, 200, {}}; }, 5000},
                      MapCase{"noTable",
                              [](Random& r) {
                                  WorldMap m = randomMap(r, 40, 20);
                                  // Cleared only after the segments are drawn, since randomMap
                                  // spreads them over the table's size.
                                  m.width = 0;
                                  return m;
                              },
                              10000},
                      MapCase{"nanTable",
                              [](Random& r) {
                                  WorldMap m = randomMap(r, 40, 20);
                                  m.height = kNaN;
                                  return m;
                              },
                              5000},
                      MapCase{"infiniteTable",
                              [](Random& r) {
                                  WorldMap m = randomMap(r, 40, 20);
                                  m.width = kInf;
                                  return m;
                              },
                              5000},
                      MapCase{"oneHorizontalLine", [](Random&) { return WorldMap{0, 0, {{kLine, 0, 50, 300, 50, 2}}}; },
                              5000},
                      MapCase{"tinyTable",
                              [](Random& r) {
                                  WorldMap m{1e-3f, 2e-3f, {}};
                                  // Drawn by hand because randomSegment's widths of up to 4 cm
                                  // would dwarf a table a hundredth of a millimetre wide.
                                  for (int i = 0; i < 10; ++i) {
                                      m.segments.push_back({static_cast<std::uint8_t>(i % 2), r.uniform(0, 1e-3f),
                                                            r.uniform(0, 2e-3f), r.uniform(0, 1e-3f),
                                                            r.uniform(0, 2e-3f), 1e-4f});
                                  }
                                  return m;
                              },
                              5000},
                      MapCase{"empty", [](Random&) { return WorldMap{}; }, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceIndex, ListsFewCandidatesPerCell) {
    // On a crowded map the lists stay short: the index does not degrade into
    // a scan of the whole map.
    Random r(99);
    const WorldMap m = randomMap(r, 1000, 12);
    const loc::SurfaceIndex index(m);
    for (const loc::SegmentGrid* grid : {&index.lines(), &index.walls()}) {
        // Must come first and stop the test, as the cell count is the divisor below.
        ASSERT_GT(grid->cellCount(), 0u);
        EXPECT_EQ(grid->alwaysFoldedCount(), 0u);
        // The limit is on the average, so a single cell may list more. Of the 1000 segments about
        // 400 are of kind 0 and 400 of kind 1, far above 16.
        EXPECT_LT(static_cast<double>(grid->candidateCount()) / static_cast<double>(grid->cellCount()), 16.0);
    }
}

}  // namespace
