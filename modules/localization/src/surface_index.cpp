#include "libvorn/localization/surface_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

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
// most cells list one or two segments, which queries fold without branching.
constexpr double kCellsPerSegment = 128.0;
constexpr double kMinCells = 16384.0;
constexpr double kMaxCells = 131072.0;
// A segment whose hit threshold exceeds this many cells is folded by every
// query: listing it as a possible hit would fill the cells around it.
constexpr double kMaxThresholdCells = 4.0;
// The grid reaches this share of the larger side (at least 1 cm) beyond the
// table and the segments, for sensors projected just off the table.
constexpr double kPadShare = 1.0 / 16.0;

// Why the bounds are conservative. Let M bound every coordinate of the grid
// (hence of every gridded segment and of every point a query takes to the
// grid) and u = 2^-24. In closestOffset each float subtraction errs by at
// most u times its own result, so (p - A) and (B - A) carry relative errors
// of u per component, and the dot product d an absolute error of at most
// about 4u |p - A| |B - A|. A branch taken wrongly because of that error
// (an end point instead of the projection, or the other way round) moves
// the closest point along the segment by at most d's error / |B - A|, i.e.
// 4u |p - A|; in the interior branch t = d / L lies in (0, 1] and places the
// closest point within 4u |p - A| + 4u |B - A| of the true projection along
// the segment, and the float closest point lies within 3u |B - A| + u M per
// component of A + t (B - A); the final subtraction adds u |offset| and
// hypotf at most one ulp (2u relative). With |p - A|, |B - A| <= 2 sqrt(2) M
// the float distance lies within 60 u M of the exact distance to the segment.
// The margin below is 256 u M. The cell of a point is floor((p - origin)
// * cells_per_cm) in float, which places p within 4u |p - origin| <= 8u M of
// that cell's exact rectangle; the build widens every cell by 16u M. All
// build geometry is done in double, whose errors (~1e-16 M) the margin also
// absorbs. A zero or tiny M is replaced by 1 cm, above any underflow error.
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

// CSR lists: items of list i are items[start[i] .. start[i + 1]).
struct Lists {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> items;
};

}  // namespace

SegmentGrid::SegmentGrid(std::vector<Segment> segments, const Area* area)
    : segments_(std::move(segments)) {
    Box region;
    if (area != nullptr && gridCoordinate(area->x_min) && gridCoordinate(area->y_min) && gridCoordinate(area->x_max) &&
        gridCoordinate(area->y_max)) {
        region.add(area->x_min, area->y_min);
        region.add(area->x_max, area->y_max);
    }
    std::vector<std::uint32_t> placeable;
    for (std::uint32_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        const scan::Segment& g = s.geometry;
        if (gridCoordinate(g.x1) && gridCoordinate(g.y1) && gridCoordinate(g.x2) && gridCoordinate(g.y2)) {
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

    // Grid geometry: a float origin at or below the padded region and a float
    // cell size; the cells are exactly what the query's float arithmetic maps
    // points to, up to the widening accounted for above.
    const double pad = std::max(1.0, kPadShare * std::max(region.x_max - region.x_min, region.y_max - region.y_min));
    origin_x_cm_ = floatAtMost(region.x_min - pad);
    origin_y_cm_ = floatAtMost(region.y_min - pad);
    const double width = region.x_max + pad - origin_x_cm_;
    const double height = region.y_max + pad - origin_y_cm_;
    const double wanted = std::clamp(kCellsPerSegment * static_cast<double>(placeable.size()), kMinCells, kMaxCells);
    cells_per_cm_ = static_cast<float>(std::sqrt(wanted / (width * height)));
    const double cell = 1.0 / static_cast<double>(cells_per_cm_);
    cell_size_cm_ = static_cast<float>(cell);
    const auto columns = static_cast<std::uint32_t>(std::max(1.0, std::ceil(width / cell)));
    const auto rows = static_cast<std::uint32_t>(std::max(1.0, std::ceil(height / cell)));
    column_count_ = columns;

    // Hit thresholds wider than a few cells: folded by every query.
    std::vector<std::uint32_t> gridded;
    for (const std::uint32_t i : placeable) {
        const float threshold = segments_[i].hit_threshold_cm;
        if (threshold <= kMaxThresholdCells * cell) {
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

    const double magnitude =
        std::max({1.0, std::fabs(static_cast<double>(origin_x_cm_)), std::fabs(static_cast<double>(origin_y_cm_)),
                  std::fabs(origin_x_cm_ + columns * cell), std::fabs(origin_y_cm_ + rows * cell)});
    const double widening = kCellWideningPerMagnitude * magnitude;
    const double margin = kDistanceMarginPerMagnitude * magnitude;
    const auto cellBox = [&](std::uint32_t ix, std::uint32_t iy) {
        Box b;
        b.x_min = origin_x_cm_ + ix * cell - widening;
        b.x_max = origin_x_cm_ + (ix + 1) * cell + widening;
        b.y_min = origin_y_cm_ + iy * cell - widening;
        b.y_max = origin_y_cm_ + (iy + 1) * cell + widening;
        return b;
    };
    const auto cellRange = [&](double lo, double hi, double origin, std::uint32_t count) {
        const auto clampIndex = [&](double v) {
            return static_cast<std::uint32_t>(std::clamp(std::floor((v - origin) / cell), 0.0, count - 1.0));
        };
        return std::pair{clampIndex(lo - widening), clampIndex(hi + widening)};
    };

    // Which gridded segments meet each (widened) cell.
    const std::size_t cell_total = static_cast<std::size_t>(columns) * rows;
    Lists buckets;
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // cell, segment
        for (const std::uint32_t i : gridded) {
            const SegmentD s = toDouble(segments_[i]);
            const auto [ix0, ix1] = cellRange(std::min(s.ax, s.bx), std::max(s.ax, s.bx), origin_x_cm_, columns);
            const auto [iy0, iy1] = cellRange(std::min(s.ay, s.by), std::max(s.ay, s.by), origin_y_cm_, rows);
            for (std::uint32_t iy = iy0; iy <= iy1; ++iy) {
                for (std::uint32_t ix = ix0; ix <= ix1; ++ix) {
                    if (meets(s, cellBox(ix, iy))) {
                        pairs.emplace_back(iy * columns + ix, i);
                    }
                }
            }
        }
        buckets.start.assign(cell_total + 1, 0);
        for (const auto& [c, i] : pairs) {
            ++buckets.start[c + 1];
        }
        for (std::size_t c = 0; c < cell_total; ++c) {
            buckets.start[c + 1] += buckets.start[c];
        }
        buckets.items.resize(pairs.size());
        std::vector<std::uint32_t> fill(buckets.start.begin(), buckets.start.end() - 1);
        for (const auto& [c, i] : pairs) {
            buckets.items[fill[c]++] = i;
        }
    }

    // Per cell: the segments whose lower bound does not exceed the smallest
    // upper bound (they may be nearest somewhere in the cell) or their own hit
    // threshold (they may be hit), found by widening rings of cells around it.
    // After ring k every segment not met yet lies more than k cells away.
    struct Found {
        std::uint32_t segment;
        double lower;
    };
    std::vector<SegmentD> exact(segments_.size());
    for (const std::uint32_t i : gridded) {
        exact[i] = toDouble(segments_[i]);
    }
    std::vector<Found> found;
    std::vector<std::uint32_t> seen(segments_.size(), 0);
    std::uint32_t stamp = 0;
    cells_.assign(cell_total, Cell{});
    std::vector<Candidate> listed;
    const std::size_t brute_force_cells = 2 * gridded.size();
    for (std::uint32_t iy = 0; iy < rows; ++iy) {
        for (std::uint32_t ix = 0; ix < columns; ++ix) {
            const Box box = cellBox(ix, iy);
            found.clear();
            ++stamp;
            double best_upper = std::numeric_limits<double>::infinity();
            // Keeps a segment unless its lower bound already exceeds the
            // smallest upper bound so far and its own hit threshold.
            const auto consider = [&](std::uint32_t i) {
                if (seen[i] == stamp) {
                    return;
                }
                seen[i] = stamp;
                const SegmentD& s = exact[i];
                const double reach = std::max(best_upper, static_cast<double>(segments_[i].hit_threshold_cm));
                if (boxBoxDistance(s.bounds, box) - margin > reach) {
                    return;
                }
                const double lower = segmentBoxDistance(s, box) - margin;
                if (lower > reach) {
                    return;
                }
                found.push_back({i, lower});
                if (lower < best_upper) {
                    best_upper = std::min(best_upper, segmentBoxFarthest(s, box) + margin);
                }
            };
            const std::uint32_t reach = std::max({ix, columns - 1 - ix, iy, rows - 1 - iy});
            bool complete = false;
            for (std::uint32_t k = 0; k <= reach; ++k) {
                const std::size_t side = 2 * static_cast<std::size_t>(k) + 1;
                if (side * side > brute_force_cells) {
                    break;  // cheaper to look at every segment
                }
                const std::uint32_t x0 = ix >= k ? ix - k : 0;
                const std::uint32_t x1 = std::min(ix + k, columns - 1);
                const std::uint32_t y0 = iy >= k ? iy - k : 0;
                const std::uint32_t y1 = std::min(iy + k, rows - 1);
                const auto visit = [&](std::uint32_t x, std::uint32_t y) {
                    const std::size_t c = static_cast<std::size_t>(y) * columns + x;
                    for (std::uint32_t b = buckets.start[c]; b < buckets.start[c + 1]; ++b) {
                        consider(buckets.items[b]);
                    }
                };
                for (std::uint32_t y = y0; y <= y1; ++y) {
                    if (y + k == iy || y == iy + k) {
                        for (std::uint32_t x = x0; x <= x1; ++x) {
                            visit(x, y);
                        }
                        continue;
                    }
                    // Inside rows: only the ring's two sides (the rest was visited before).
                    if (ix >= k) {
                        visit(ix - k, y);
                    }
                    if (ix + k < columns) {
                        visit(ix + k, y);
                    }
                }
                if (k == reach ||
                    k * cell - widening - margin > std::max(best_upper, static_cast<double>(max_threshold_cm_))) {
                    complete = true;
                    break;
                }
            }
            if (!complete) {
                for (const std::uint32_t i : gridded) {
                    consider(i);
                }
            }
            listed.clear();
            for (const Found& f : found) {
                if (f.lower <= best_upper || f.lower <= segments_[f.segment].hit_threshold_cm) {
                    listed.push_back({f.segment, floatAtMost(f.lower)});
                }
            }
            std::sort(listed.begin(), listed.end(), [](const Candidate& a, const Candidate& b) {
                return a.lower_bound_cm < b.lower_bound_cm ||
                       (a.lower_bound_cm == b.lower_bound_cm && a.segment < b.segment);
            });
            // No hit anywhere in the cell when every listed segment's bound
            // exceeds its threshold (the unlisted ones are beyond theirs);
            // the smallest bound is then a floor of the distance.
            const bool quiet = always_.empty() && std::all_of(listed.begin(), listed.end(), [&](const Candidate& c) {
                                   return c.lower_bound_cm > segments_[c.segment].hit_threshold_cm;
                               });
            Cell& c = cells_[static_cast<std::size_t>(iy) * columns + ix];
            c.quiet_floor_cm = !quiet           ? 0.0f
                               : listed.empty() ? kInfinity
                                                : std::max(0.0f, listed.front().lower_bound_cm);
            if (!listed.empty() && listed.size() <= 2) {
                c.a = listed.front().segment;
                c.b = listed.back().segment;
            } else {
                c.a = kListed | static_cast<std::uint32_t>(candidates_.size());
                candidates_.insert(candidates_.end(), listed.begin(), listed.end());
                c.b = static_cast<std::uint32_t>(candidates_.size());
            }
            candidate_count_ += listed.size();
        }
    }
    candidates_.shrink_to_fit();
    columns_bits_ = std::bit_cast<std::uint32_t>(static_cast<float>(columns));
    rows_bits_ = std::bit_cast<std::uint32_t>(static_cast<float>(rows));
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

SurfaceIndex::SurfaceIndex(const map::WorldMap& table) {
    scan::Edges edges;
    const bool has_edges = scan::tableEdges(table, edges);
    const SegmentGrid::Area area{0.0f, 0.0f, table.width, table.height};
    const SegmentGrid::Area* table_area = has_edges ? &area : nullptr;

    lines_ = SegmentGrid(segmentsOfKind(table, kLineSegment, scan::kLineHitFloor_cm), table_area);
    std::vector<SegmentGrid::Segment> walls = segmentsOfKind(table, kWallSegment, scan::kWallHitFloor_cm);
    if (has_edges) {
        for (const map::MapSegment& e : edges) {
            walls.push_back({scan::prepare(scan::endsOf(e)), scan::kEdgeHit_cm});
        }
    }
    walls_ = SegmentGrid(std::move(walls), table_area);
}

}  // namespace libvorn::localization
