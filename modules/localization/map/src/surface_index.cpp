#include "libvorn/localization/surface_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "libvorn/localization/cpu_features.h"
#include "libvorn/localization/segment_scan.h"

// Paired queries on 8-lane vectors, chosen at run time.
#if defined(VORN_RUNTIME_DISPATCH)
#include <immintrin.h>
#endif

namespace libvorn::localization {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Segments with a coordinate beyond this (cm) are folded by every query
// rather than gridded: they would stretch the grid and its margins.
constexpr double kMaxGridCoordinate_cm = 1e6;
// Grid size: cells per gridded segment, within these bounds; fine enough that
// most cells list one or two segments, which queries fold as a pair.
constexpr double kCellsPerSegment = 128.0;
constexpr double kMinCells = 16384.0;
constexpr double kMaxCells = 131072.0;
// A segment whose hit threshold exceeds this many cells is folded by every
// query: listing it as a possible hit would fill the cells around it.
constexpr double kMaxThresholdCells = 4.0;
// The grid reaches this share of the larger side (at least 1 cm) beyond the
// table and the segments, for sensors projected just off the table.
constexpr double kPadShare = 1.0 / 16.0;

// The bounds are conservative by these margins, relative to the largest
// coordinate of the grid: docs/surface-index.md has the proof.
constexpr double kDistanceMarginPerMagnitude = 0x1p-16;
constexpr double kCellWideningPerMagnitude = 0x1p-20;

struct Box {
    double x_min = std::numeric_limits<double>::infinity();
    double y_min = std::numeric_limits<double>::infinity();
    double x_max = -std::numeric_limits<double>::infinity();
    double y_max = -std::numeric_limits<double>::infinity();

    bool empty() const { return !(x_min <= x_max && y_min <= y_max); }
    void add(double x, double y) {
        x_min = std::min(x_min, x);
        y_min = std::min(y_min, y);
        x_max = std::max(x_max, x);
        y_max = std::max(y_max, y);
    }
};

bool gridCoordinate(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxGridCoordinate_cm; }
bool onGrid(const scan::Segment& g) {
    return gridCoordinate(g.x1) && gridCoordinate(g.y1) && gridCoordinate(g.x2) && gridCoordinate(g.y2);
}

// The area queries are expected in, when it is within the grid's reach; else empty.
Box gridArea(const SegmentGrid::Area* area) {
    Box box;
    if (area != nullptr && gridCoordinate(area->x_min) && gridCoordinate(area->y_min) && gridCoordinate(area->x_max) &&
        gridCoordinate(area->y_max)) {
        box.add(area->x_min, area->y_min);
        box.add(area->x_max, area->y_max);
    }
    return box;
}

// Double-precision geometry of the build; coordinates are within the grid's
// reach (1e6 cm), so squares cannot overflow.
struct SegmentD {
    double ax, ay, bx, by;
    Box bounds;
};

SegmentD toDouble(const SegmentGrid::Segment& s) {
    SegmentD d{s.geometry.x1, s.geometry.y1, s.geometry.x2, s.geometry.y2, {}};
    d.bounds.add(d.ax, d.ay);
    d.bounds.add(d.bx, d.by);
    return d;
}

double pointSegmentDistance(double px, double py, const SegmentD& s) {
    const double ex = s.bx - s.ax;
    const double ey = s.by - s.ay;
    const double length_sq = ex * ex + ey * ey;
    double t = 0.0;
    if (length_sq > 0.0) {
        t = std::clamp(((px - s.ax) * ex + (py - s.ay) * ey) / length_sq, 0.0, 1.0);
    }
    const double dx = px - (s.ax + t * ex);
    const double dy = py - (s.ay + t * ey);
    return std::sqrt(dx * dx + dy * dy);
}

double pointBoxDistance(double px, double py, const Box& b) {
    const double dx = std::max({b.x_min - px, 0.0, px - b.x_max});
    const double dy = std::max({b.y_min - py, 0.0, py - b.y_max});
    return std::sqrt(dx * dx + dy * dy);
}

double boxBoxDistance(const Box& a, const Box& b) {
    const double dx = std::max({a.x_min - b.x_max, 0.0, b.x_min - a.x_max});
    const double dy = std::max({a.y_min - b.y_max, 0.0, b.y_min - a.y_max});
    return std::sqrt(dx * dx + dy * dy);
}

// Whether the closed segment meets the closed box (Liang-Barsky clipping).
bool meets(const SegmentD& s, const Box& b) {
    const double dx = s.bx - s.ax;
    const double dy = s.by - s.ay;
    double t0 = 0.0;
    double t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {s.ax - b.x_min, b.x_max - s.ax, s.ay - b.y_min, b.y_max - s.ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) {
                return false;
            }
        } else {
            const double r = q[i] / p[i];
            if (p[i] < 0.0) {
                t0 = std::max(t0, r);
            } else {
                t1 = std::min(t1, r);
            }
            if (t0 > t1) {
                return false;
            }
        }
    }
    return true;
}

// Smallest distance between the segment and the box: 0 when they meet, else
// attained at an end point of the segment or a corner of the box.
double segmentBoxDistance(const SegmentD& s, const Box& b) {
    if (meets(s, b)) {
        return 0.0;
    }
    return std::min({pointBoxDistance(s.ax, s.ay, b), pointBoxDistance(s.bx, s.by, b),
                     pointSegmentDistance(b.x_min, b.y_min, s), pointSegmentDistance(b.x_max, b.y_min, s),
                     pointSegmentDistance(b.x_min, b.y_max, s), pointSegmentDistance(b.x_max, b.y_max, s)});
}

// Largest distance from a point of the box to the segment: at a corner, the
// distance to a segment being convex.
double segmentBoxFarthest(const SegmentD& s, const Box& b) {
    return std::max({pointSegmentDistance(b.x_min, b.y_min, s), pointSegmentDistance(b.x_max, b.y_min, s),
                     pointSegmentDistance(b.x_min, b.y_max, s), pointSegmentDistance(b.x_max, b.y_max, s)});
}

// The largest float not above v.
float floatAtMost(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) {
        f = std::nextafter(f, -kInfinity);
    }
    return f;
}

// The grid's shape as the queries see it: a float origin at or below the
// padded region and a float cell size.
struct Shape {
    float origin_x_cm, origin_y_cm;
    float cells_per_cm;
    std::uint32_t columns, rows;
};

Shape shapeFor(const Box& region, std::size_t segment_count) {
    const double pad = std::max(1.0, kPadShare * std::max(region.x_max - region.x_min, region.y_max - region.y_min));
    Shape shape{};
    shape.origin_x_cm = floatAtMost(region.x_min - pad);
    shape.origin_y_cm = floatAtMost(region.y_min - pad);
    const double width = region.x_max + pad - shape.origin_x_cm;
    const double height = region.y_max + pad - shape.origin_y_cm;
    const double wanted = std::clamp(kCellsPerSegment * static_cast<double>(segment_count), kMinCells, kMaxCells);
    shape.cells_per_cm = static_cast<float>(std::sqrt(wanted / (width * height)));
    const double cell = 1.0 / static_cast<double>(shape.cells_per_cm);
    shape.columns = static_cast<std::uint32_t>(std::max(1.0, std::ceil(width / cell)));
    shape.rows = static_cast<std::uint32_t>(std::max(1.0, std::ceil(height / cell)));
    return shape;
}

// The build's view of the grid, in double: cells widened by the error of the
// queries' float cell computation, and the margin that distance bounds
// leave for the float distances.
struct Layout {
    double origin_x_cm, origin_y_cm;
    double cell_cm;
    std::uint32_t columns, rows;
    double widening_cm, margin_cm;

    explicit Layout(const Shape& shape)
        : origin_x_cm(shape.origin_x_cm),
          origin_y_cm(shape.origin_y_cm),
          cell_cm(1.0 / static_cast<double>(shape.cells_per_cm)),
          columns(shape.columns),
          rows(shape.rows) {
        const double magnitude =
            std::max({1.0, std::fabs(origin_x_cm), std::fabs(origin_y_cm), std::fabs(origin_x_cm + columns * cell_cm),
                      std::fabs(origin_y_cm + rows * cell_cm)});
        widening_cm = kCellWideningPerMagnitude * magnitude;
        margin_cm = kDistanceMarginPerMagnitude * magnitude;
    }

    std::size_t cellCount() const { return static_cast<std::size_t>(columns) * rows; }
    std::size_t cellIndex(std::uint32_t ix, std::uint32_t iy) const {
        return static_cast<std::size_t>(iy) * columns + ix;
    }
    Box cellBox(std::uint32_t ix, std::uint32_t iy) const {
        Box b;
        b.x_min = origin_x_cm + ix * cell_cm - widening_cm;
        b.x_max = origin_x_cm + (ix + 1) * cell_cm + widening_cm;
        b.y_min = origin_y_cm + iy * cell_cm - widening_cm;
        b.y_max = origin_y_cm + (iy + 1) * cell_cm + widening_cm;
        return b;
    }
    // First and last index of the widened cells that [lo, hi] meets along an axis.
    std::pair<std::uint32_t, std::uint32_t> cellRange(double lo, double hi, double origin, std::uint32_t count) const {
        const auto clampIndex = [&](double v) {
            return static_cast<std::uint32_t>(std::clamp(std::floor((v - origin) / cell_cm), 0.0, count - 1.0));
        };
        return {clampIndex(lo - widening_cm), clampIndex(hi + widening_cm)};
    }
};

// CSR lists: items of list i are items[start[i] .. start[i + 1]).
struct Lists {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> items;
};

// Which of the gridded segments meet each (widened) cell.
Lists bucketSegments(const std::vector<SegmentD>& exact, const std::vector<std::uint32_t>& gridded,
                     const Layout& layout, const foundation::InterruptCheck& interrupted) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // cell, segment
    for (const std::uint32_t i : gridded) {
        foundation::checkInterrupt(interrupted);
        const SegmentD& s = exact[i];
        const auto [ix0, ix1] = layout.cellRange(s.bounds.x_min, s.bounds.x_max, layout.origin_x_cm, layout.columns);
        const auto [iy0, iy1] = layout.cellRange(s.bounds.y_min, s.bounds.y_max, layout.origin_y_cm, layout.rows);
        for (std::uint32_t iy = iy0; iy <= iy1; ++iy) {
            for (std::uint32_t ix = ix0; ix <= ix1; ++ix) {
                if (meets(s, layout.cellBox(ix, iy))) {
                    pairs.emplace_back(static_cast<std::uint32_t>(layout.cellIndex(ix, iy)), i);
                }
            }
        }
    }
    Lists buckets;
    buckets.start.assign(layout.cellCount() + 1, 0);
    for (const auto& [c, i] : pairs) {
        ++buckets.start[c + 1];
    }
    for (std::size_t c = 0; c < layout.cellCount(); ++c) {
        buckets.start[c + 1] += buckets.start[c];
    }
    buckets.items.resize(pairs.size());
    std::vector<std::uint32_t> fill(buckets.start.begin(), buckets.start.end() - 1);
    for (const auto& [c, i] : pairs) {
        buckets.items[fill[c]++] = i;
    }
    return buckets;
}

// A segment that may be nearest, or a hit, somewhere in a cell, with a lower
// bound (cm) of its distance from any point of the cell.
struct Found {
    std::uint32_t segment;
    double lower_cm;
};

// Collects a cell's candidates: the segments whose lower bound does not
// exceed the smallest upper bound (they may be nearest somewhere in the
// cell) or their own hit threshold (they may be hit), found by widening
// rings of cells around it. After ring k every segment not met yet lies more
// than k cells away; where the rings would cover more cells than twice the
// segments, every segment is looked at instead.
class CandidateSearch {
public:
    CandidateSearch(const std::vector<SegmentGrid::Segment>& segments, const std::vector<SegmentD>& exact,
                    const std::vector<std::uint32_t>& gridded, const Lists& buckets, const Layout& layout,
                    double max_threshold_cm)
        : segments_(segments),
          exact_(exact),
          gridded_(gridded),
          buckets_(buckets),
          layout_(layout),
          max_threshold_cm_(max_threshold_cm),
          brute_force_cells_(2 * gridded.size()),
          seen_(segments.size(), 0) {}

    // The candidates of cell (ix, iy), in no particular order.
    const std::vector<Found>& collect(std::uint32_t ix, std::uint32_t iy) {
        box_ = layout_.cellBox(ix, iy);
        found_.clear();
        ++stamp_;
        best_upper_cm_ = std::numeric_limits<double>::infinity();
        if (!searchRings(ix, iy)) {
            for (const std::uint32_t i : gridded_) {
                consider(i);
            }
        }
        // Bounds found before the best upper bound fell may now exceed it.
        std::erase_if(found_, [&](const Found& f) {
            return !(f.lower_cm <= best_upper_cm_ || f.lower_cm <= segments_[f.segment].hit_threshold_cm);
        });
        return found_;
    }

private:
    // Whether the rings around (ix, iy) found every candidate.
    bool searchRings(std::uint32_t ix, std::uint32_t iy) {
        const std::uint32_t reach = std::max({ix, layout_.columns - 1 - ix, iy, layout_.rows - 1 - iy});
        for (std::uint32_t k = 0; k <= reach; ++k) {
            const std::size_t side = 2 * static_cast<std::size_t>(k) + 1;
            if (side * side > brute_force_cells_) {
                return false;
            }
            visitRing(ix, iy, k);
            const double beyond_cm = k * layout_.cell_cm - layout_.widening_cm - layout_.margin_cm;
            if (k == reach || beyond_cm > std::max(best_upper_cm_, max_threshold_cm_)) {
                return true;
            }
        }
        return true;
    }

    // The cells at Chebyshev distance k from (ix, iy) (the rest was visited before).
    void visitRing(std::uint32_t ix, std::uint32_t iy, std::uint32_t k) {
        const std::uint32_t x0 = ix >= k ? ix - k : 0;
        const std::uint32_t x1 = std::min(ix + k, layout_.columns - 1);
        const std::uint32_t y0 = iy >= k ? iy - k : 0;
        const std::uint32_t y1 = std::min(iy + k, layout_.rows - 1);
        for (std::uint32_t y = y0; y <= y1; ++y) {
            if (y + k == iy || y == iy + k) {
                for (std::uint32_t x = x0; x <= x1; ++x) {
                    visitCell(x, y);
                }
                continue;
            }
            if (ix >= k) {
                visitCell(ix - k, y);
            }
            if (ix + k < layout_.columns) {
                visitCell(ix + k, y);
            }
        }
    }

    void visitCell(std::uint32_t x, std::uint32_t y) {
        const std::size_t c = layout_.cellIndex(x, y);
        for (std::uint32_t b = buckets_.start[c]; b < buckets_.start[c + 1]; ++b) {
            consider(buckets_.items[b]);
        }
    }

    // Keeps a segment unless its lower bound already exceeds the smallest
    // upper bound so far and its own hit threshold.
    void consider(std::uint32_t i) {
        if (seen_[i] == stamp_) {
            return;
        }
        seen_[i] = stamp_;
        const SegmentD& s = exact_[i];
        const double reach = std::max(best_upper_cm_, static_cast<double>(segments_[i].hit_threshold_cm));
        if (boxBoxDistance(s.bounds, box_) - layout_.margin_cm > reach) {
            return;  // a cheap bound first
        }
        const double lower = segmentBoxDistance(s, box_) - layout_.margin_cm;
        if (lower > reach) {
            return;
        }
        found_.push_back({i, lower});
        if (lower < best_upper_cm_) {
            best_upper_cm_ = std::min(best_upper_cm_, segmentBoxFarthest(s, box_) + layout_.margin_cm);
        }
    }

    const std::vector<SegmentGrid::Segment>& segments_;
    const std::vector<SegmentD>& exact_;
    const std::vector<std::uint32_t>& gridded_;
    const Lists& buckets_;
    const Layout& layout_;
    double max_threshold_cm_;
    std::size_t brute_force_cells_;
    std::vector<std::uint32_t> seen_;  // stamp of the cell that last considered each segment
    std::uint32_t stamp_ = 0;
    Box box_;                   // the cell's widened box
    double best_upper_cm_ = 0;  // smallest upper bound so far
    std::vector<Found> found_;
};

}  // namespace

SegmentGrid::SegmentGrid(std::vector<Segment> segments, const Area* area, const foundation::InterruptCheck& interrupted)
    : segments_(std::move(segments)) {
    // Segments far off or not finite are folded by every query.
    Box region = gridArea(area);
    std::vector<std::uint32_t> placeable;
    for (std::uint32_t i = 0; i < segments_.size(); ++i) {
        const scan::Segment& g = segments_[i].geometry;
        if (onGrid(g)) {
            placeable.push_back(i);
            region.add(g.x1, g.y1);
            region.add(g.x2, g.y2);
        } else {
            always_.push_back(i);
        }
    }
    if (placeable.empty()) {
        always_.clear();  // no grid: every query scans all segments
        return;
    }
    const Shape shape = shapeFor(region, placeable.size());
    origin_x_cm_ = shape.origin_x_cm;
    origin_y_cm_ = shape.origin_y_cm;
    cells_per_cm_ = shape.cells_per_cm;
    column_count_ = shape.columns;
    const Layout layout(shape);
    cell_size_cm_ = static_cast<float>(layout.cell_cm);

    // Hit thresholds wider than a few cells: folded by every query.
    std::vector<std::uint32_t> gridded;
    for (const std::uint32_t i : placeable) {
        const float threshold = segments_[i].hit_threshold_cm;
        if (threshold <= kMaxThresholdCells * layout.cell_cm) {
            gridded.push_back(i);
            max_threshold_cm_ = std::max(max_threshold_cm_, threshold);
        } else {
            always_.push_back(i);
        }
    }
    std::sort(always_.begin(), always_.end());
    if (gridded.empty()) {
        always_.clear();
        return;
    }

    std::vector<SegmentD> exact(segments_.size());
    for (const std::uint32_t i : gridded) {
        exact[i] = toDouble(segments_[i]);
    }
    const Lists buckets = bucketSegments(exact, gridded, layout, interrupted);
    CandidateSearch search(segments_, exact, gridded, buckets, layout, max_threshold_cm_);
    cells_.assign(layout.cellCount(), Cell{});
    std::vector<Candidate> listed;
    for (std::uint32_t iy = 0; iy < layout.rows; ++iy) {
        for (std::uint32_t ix = 0; ix < layout.columns; ++ix) {
            foundation::checkInterrupt(interrupted);
            listed.clear();
            for (const Found& f : search.collect(ix, iy)) {
                listed.push_back({f.segment, floatAtMost(f.lower_cm)});
            }
            classify(cells_[layout.cellIndex(ix, iy)], listed);
        }
    }
    candidates_.shrink_to_fit();
    columns_bits_ = std::bit_cast<std::uint32_t>(static_cast<float>(layout.columns));
    rows_bits_ = std::bit_cast<std::uint32_t>(static_cast<float>(layout.rows));
}

void SegmentGrid::classify(Cell& cell, std::vector<Candidate>& listed) {
    std::sort(listed.begin(), listed.end(), [](const Candidate& a, const Candidate& b) {
        return a.lower_bound_cm < b.lower_bound_cm || (a.lower_bound_cm == b.lower_bound_cm && a.segment < b.segment);
    });
    // No hit anywhere in the cell when every listed segment's bound exceeds
    // its threshold (the unlisted ones are beyond theirs); the smallest bound
    // is then a floor of the distance.
    const bool quiet = always_.empty() && std::all_of(listed.begin(), listed.end(), [&](const Candidate& c) {
                           return c.lower_bound_cm > segments_[c.segment].hit_threshold_cm;
                       });
    cell.quiet_floor_cm = !quiet ? 0.0f : listed.empty() ? kInfinity : std::max(0.0f, listed.front().lower_bound_cm);
    if (!listed.empty() && listed.size() <= 2) {
        cell.a = listed.front().segment;
        cell.b = listed.back().segment;
    } else {
        cell.a = kListed | static_cast<std::uint32_t>(candidates_.size());
        candidates_.insert(candidates_.end(), listed.begin(), listed.end());
        cell.b = static_cast<std::uint32_t>(candidates_.size());
    }
    candidate_count_ += listed.size();
}

void SegmentGrid::foldLong(NearestSurface& result, float px, float py, const Candidate* first,
                           const Candidate* end) const {
    const std::size_t n = static_cast<std::size_t>(end - first);
    if (n < 3) {
        return;  // an empty list (lists of one or two are kept in the cell)
    }
    foldPair(result, px, py, segments_[first[0].segment], segments_[first[1].segment]);
    foldPair(result, px, py, segments_[first[2].segment], segments_[first[n > 3 ? 3 : 2].segment]);
    if (n > 4) {
        foldList(result, px, py, first + 4, end);
    }
}

void SegmentGrid::foldList(NearestSurface& result, float px, float py, const Candidate* c, const Candidate* end) const {
    float limit = kInfinity;
    for (; c != end && !(c->lower_bound_cm > limit); ++c) {
        fold(result, px, py, segments_[c->segment]);
        limit = result.hit || result.distance_cm > max_threshold_cm_ ? result.distance_cm : max_threshold_cm_;
    }
}

#if defined(VORN_RUNTIME_DISPATCH)
namespace {

using Segment = SegmentGrid::Segment;

// Half `half` (0: x1 y1 x2 y2, 1: ex ey length_sq threshold) of segment i's
// row, then of j's, as four doubles' worth of lanes.
__attribute__((target("avx"))) inline __m256d rows(const Segment& i, const Segment& j, int half) {
    const float* const fi = reinterpret_cast<const float*>(&i) + 4 * half;
    const float* const fj = reinterpret_cast<const float*>(&j) + 4 * half;
    return _mm256_castps_pd(_mm256_set_m128(_mm_loadu_ps(fj), _mm_loadu_ps(fi)));
}

// Two folds i and j, each of a point and two segments a and b (p: x y x y of
// i's point, then of j's): the four distances as scan::distancePair computes
// them, on 8 lanes; then each fold as foldPair does it from a fresh result.
// Every case of closestOffset is computed and the closest point selected, so
// there is no branch on the point to mispredict; lane by lane these are the
// scalar IEEE operations on the same values (a sum of two products taken in
// either order is the same sum), hence the same bits.
__attribute__((target("avx"), always_inline)) inline void nearestTwo(__m256 p, const Segment& ai, const Segment& bi,
                                                                     const Segment& aj, const Segment& bj,
                                                                     float* distance_i, std::uint8_t* hit_i,
                                                                     float* distance_j, std::uint8_t* hit_j) {
    static_assert(sizeof(Segment) == 8 * sizeof(float) && offsetof(Segment, hit_threshold_cm) == 7 * sizeof(float),
                  "a segment is one 8-float row: x1 y1 x2 y2 ex ey length_sq threshold");
    // Per 128-bit half (point i, then j): x1 y1 of a and b; x2 y2; ex ey; length_sq threshold.
    const __m256d a_ends = rows(ai, aj, 0);
    const __m256d b_ends = rows(bi, bj, 0);
    const __m256d a_rest = rows(ai, aj, 1);
    const __m256d b_rest = rows(bi, bj, 1);
    const __m256 start = _mm256_castpd_ps(_mm256_unpacklo_pd(a_ends, b_ends));
    const __m256 end = _mm256_castpd_ps(_mm256_unpackhi_pd(a_ends, b_ends));
    const __m256 e = _mm256_castpd_ps(_mm256_unpacklo_pd(a_rest, b_rest));
    const __m256 length_threshold = _mm256_castpd_ps(_mm256_unpackhi_pd(a_rest, b_rest));
    const __m256 length_sq = _mm256_shuffle_ps(length_threshold, length_threshold, _MM_SHUFFLE(2, 2, 0, 0));

    const __m256 products = _mm256_mul_ps(_mm256_sub_ps(p, start), e);
    const __m256 d = _mm256_add_ps(products, _mm256_shuffle_ps(products, products, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 t = _mm256_div_ps(d, length_sq);
    const __m256 interior = _mm256_add_ps(start, _mm256_mul_ps(t, e));
    const __m256 at_start = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LE_OQ);
    const __m256 at_end = _mm256_andnot_ps(at_start, _mm256_cmp_ps(d, length_sq, _CMP_GE_OQ));
    const __m256 closest = _mm256_or_ps(_mm256_or_ps(_mm256_and_ps(at_start, start), _mm256_and_ps(at_end, end)),
                                        _mm256_andnot_ps(_mm256_or_ps(at_start, at_end), interior));
    const __m256 offset = _mm256_sub_ps(p, closest);
    // Lanes of the offsets: i: ax ay bx by, j: ax ay bx by.
    const __m256d offset_i = _mm256_cvtps_pd(_mm256_castps256_ps128(offset));
    const __m256d offset_j = _mm256_cvtps_pd(_mm256_extractf128_ps(offset, 1));
    const __m256d squares_i = _mm256_mul_pd(offset_i, offset_i);
    const __m256d squares_j = _mm256_mul_pd(offset_j, offset_j);
    // x^2 + y^2 per segment, lanes: ai aj bi bj.
    const __m256d sums =
        _mm256_add_pd(_mm256_unpacklo_pd(squares_i, squares_j), _mm256_unpackhi_pd(squares_i, squares_j));
    const __m128 lengths = _mm256_cvtpd_ps(_mm256_sqrt_pd(sums));
    // The thresholds in the same lanes: ai aj bi bj.
    const __m128 thresholds_ibj = _mm_shuffle_ps(_mm256_castps256_ps128(length_threshold),
                                                 _mm256_extractf128_ps(length_threshold, 1), _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 thresholds = _mm_shuffle_ps(thresholds_ibj, thresholds_ibj, _MM_SHUFFLE(3, 1, 2, 0));
    // Per point, as foldPair: hit by a or b; db < da ? db : da, then below +infinity or +infinity.
    const int hits = _mm_movemask_ps(_mm_cmp_ps(lengths, thresholds, _CMP_LE_OQ));
    *hit_i = static_cast<std::uint8_t>(((hits | hits >> 2) & 1) != 0);
    *hit_j = static_cast<std::uint8_t>(((hits | hits >> 2) & 2) != 0);
    const __m128 nearer = _mm_min_ps(_mm_movehl_ps(lengths, lengths), lengths);
    const __m128 distances = _mm_min_ps(nearer, _mm_set1_ps(std::numeric_limits<float>::infinity()));
    _mm_store_ss(distance_i, distances);
    _mm_store_ss(distance_j, _mm_movehdup_ps(distances));
}

}  // namespace

// A point in a cell with a longer list: its first four candidates as two
// folds (foldLong's two pairs; the second's result folded onto the first's
// as foldPair would), the rest in order.
__attribute__((target("avx"))) NearestSurface SegmentGrid::nearestListed(float px, float py, const Cell& c) const {
    const Candidate* const first = candidates_.data() + (c.a & ~kListed);
    const Candidate* const end = candidates_.data() + c.b;
    const std::size_t n = static_cast<std::size_t>(end - first);
    NearestSurface result{kInfinity, false};
    if (n < 3) {
        return result;  // an empty list
    }
    const __m128 xy = _mm_setr_ps(px, py, px, py);
    float distances[2];
    std::uint8_t hits[2];
    nearestTwo(_mm256_set_m128(xy, xy), segments_[first[0].segment], segments_[first[1].segment],
               segments_[first[2].segment], segments_[first[n > 3 ? 3 : 2].segment], &distances[0], &hits[0],
               &distances[1], &hits[1]);
    result.hit = (hits[0] | hits[1]) != 0;
    result.distance_cm = distances[1] < distances[0] ? distances[1] : distances[0];
    if (n > 4) {
        foldList(result, px, py, first + 4, end);
    }
    return result;
}

// The loop of nearestEach on 8-lane vectors: the pairs are folded in line.
__attribute__((target("avx"))) void SegmentGrid::nearestPairs(const float* px, const float* py,
                                                              const std::uint32_t* cells, std::size_t count,
                                                              float* distance_cm, std::uint8_t* hit) const {
    // Points whose cells list one or two segments are paired in order of
    // appearance (one may wait for the next), so that a point with a longer
    // list or off the grid leaves no partner to fold alone.
    const auto answer = [distance_cm, hit](std::size_t k, const NearestSurface& nearest_k) {
        distance_cm[k] = nearest_k.distance_cm;
        hit[k] = nearest_k.hit;
    };
    std::size_t waiting = count;  // none
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t cell = cells[k];
        if (cell != kOffGrid && (cells_[cell].a & kListed) == 0) [[likely]] {
            if (waiting == count) {
                waiting = k;
                continue;
            }
            const Cell& ci = cells_[cells[waiting]];
            const Cell& cj = cells_[cell];
            // x y x y of the waiting point, then of point k.
            const __m128 xy_i = _mm_unpacklo_ps(_mm_load_ss(px + waiting), _mm_load_ss(py + waiting));
            const __m128 xy_j = _mm_unpacklo_ps(_mm_load_ss(px + k), _mm_load_ss(py + k));
            nearestTwo(_mm256_set_m128(_mm_movelh_ps(xy_j, xy_j), _mm_movelh_ps(xy_i, xy_i)), segments_[ci.a],
                       segments_[ci.b], segments_[cj.a], segments_[cj.b], distance_cm + waiting, hit + waiting,
                       distance_cm + k, hit + k);
            waiting = count;
            continue;
        }
        answer(k, cell == kOffGrid ? scanAll(px[k], py[k]) : nearestListed(px[k], py[k], cells_[cell]));
    }
    if (waiting != count) {
        answer(waiting, nearest(px[waiting], py[waiting], cells[waiting]));
    }
}
#endif

void SegmentGrid::nearestEach(const float* px, const float* py, const std::uint32_t* cells, std::size_t count,
                              float* distance_cm, std::uint8_t* hit) const {
#if defined(VORN_RUNTIME_DISPATCH)
    if (always_.empty() && cpu::hasAvx()) {
        nearestPairs(px, py, cells, count, distance_cm, hit);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        const NearestSurface nearest_i = nearest(px[i], py[i], cells[i]);
        distance_cm[i] = nearest_i.distance_cm;
        hit[i] = nearest_i.hit;
    }
}

NearestSurface SegmentGrid::scanAll(float px, float py) const {
    NearestSurface result{kInfinity, false};
    for (const Segment& s : segments_) {
        fold(result, px, py, s);
    }
    return result;
}

std::size_t SegmentGrid::memoryBytes() const {
    return segments_.capacity() * sizeof(Segment) + always_.capacity() * sizeof(std::uint32_t) +
           cells_.capacity() * sizeof(Cell) + candidates_.capacity() * sizeof(Candidate);
}

namespace {

std::vector<SegmentGrid::Segment> segmentsOfKind(const map::WorldMap& table, std::uint8_t kind, float floor_cm) {
    std::vector<SegmentGrid::Segment> out;
    for (const map::MapSegment& s : table.segments) {
        if (s.kind == kind) {
            out.push_back({scan::prepare(scan::endsOf(s)), scan::hitThreshold(s.width, floor_cm)});
        }
    }
    return out;
}

}  // namespace

SurfaceIndex::SurfaceIndex(const map::WorldMap& table, const foundation::InterruptCheck& interrupted) {
    scan::Edges edges;
    const bool has_edges = scan::tableEdges(table, edges);
    const SegmentGrid::Area area{0.0f, 0.0f, table.width, table.height};
    const SegmentGrid::Area* table_area = has_edges ? &area : nullptr;

    lines_ = SegmentGrid(segmentsOfKind(table, kLineSegment, scan::kLineHitFloor_cm), table_area, interrupted);
    std::vector<SegmentGrid::Segment> walls = segmentsOfKind(table, kWallSegment, scan::kWallHitFloor_cm);
    if (has_edges) {
        for (const map::MapSegment& e : edges) {
            walls.push_back({scan::prepare(scan::endsOf(e)), scan::kEdgeHit_cm});
        }
    }
    walls_ = SegmentGrid(std::move(walls), table_area, interrupted);
}

}  // namespace libvorn::localization
