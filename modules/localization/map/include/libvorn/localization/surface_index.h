#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "libvorn/foundation/interrupt_check.h"
#include "libvorn/localization/map_geometry.h"
#include "libvorn/localization/segment_scan.h"
#include "libvorn/map/WorldMap.h"

// Nearest-line and nearest-wall queries on one fixed table map, at a cost
// that does not grow with the number of segments.
//
// A uniform grid covers the table and every segment. Each cell lists the
// segments that can be the nearest one, or a hit, for some point of the cell,
// with a lower bound of their distance from any point of the cell, in
// ascending order of that bound. The cells are small enough that most list
// one or two segments, which a query folds as a pair (two queries at once on
// 8-lane vectors); longer lists are folded in order up to the first bound that
// exceeds the best distance found and, until a hit is found, every hit
// threshold.
//
// The answers are those of nearestLine / nearestWall on the map, bit for bit:
// a folded segment's distance is computed by the same float operations as in
// the linear scan, a minimum and an "or" do not depend on the order, and the
// bounds are computed in double for the cell and then widened by a margin
// that covers every rounding of the float computation (docs/surface-index.md
// has the build's steps and the proof).
// Points that are not finite or lie outside the grid take the linear scan;
// segments that are not finite, very far off, or have a very wide hit
// threshold are folded by every query.

namespace libvorn::localization {

// One kind of surface (lines, or walls with the table edges).
class SegmentGrid {
public:
    struct Segment {
        scan::Segment geometry;  // cm
        float hit_threshold_cm;  // hit when the distance is at most this
    };
    // The region, in cm, that queries are expected in besides the segments (the table).
    struct Area {
        float x_min, y_min, x_max, y_max;
    };

    SegmentGrid() = default;
    // Calls `interrupted` now and then (per segment, then per cell); whatever
    // it throws stops the build and leaves here.
    // \throw std::bad_alloc
    SegmentGrid(std::vector<Segment> segments, const Area* area, const foundation::InterruptCheck& interrupted = {});

    // A point's grid cell, or kOffGrid (off the grid, not finite, or no grid).
    static constexpr std::uint32_t kOffGrid = 0xffffffffu;
    std::uint32_t cellAt(float px, float py) const {
        const float gx = (px - origin_x_cm_) * cells_per_cm_;
        const float gy = (py - origin_y_cm_) * cells_per_cm_;
        // 0 <= g < count, compared as bit patterns (monotonic for floats from
        // +0 up; a sign bit, NaN or infinity lands above the bound).
        const bool inside =
            (std::bit_cast<std::uint32_t>(gx) < columns_bits_) & (std::bit_cast<std::uint32_t>(gy) < rows_bits_);
        // Without a branch, so that a loop over points can use vectors: both
        // are below 2^31 where they count, so the signed conversions are exact floors.
        const float cx = inside ? gx : 0.0f;
        const float cy = inside ? gy : 0.0f;
        const std::uint32_t cell = static_cast<std::uint32_t>(static_cast<std::int32_t>(cy)) * column_count_ +
                                   static_cast<std::uint32_t>(static_cast<std::int32_t>(cx));
        return cell | (0u - static_cast<std::uint32_t>(!inside));  // kOffGrid when outside
    }

    // Smallest distance to a segment (+infinity when there is none) and
    // whether the point is within some segment's hit threshold.
    NearestSurface nearest(float px, float py) const { return nearest(px, py, cellAt(px, py)); }
    // The same with cell = cellAt(px, py) at hand.
    NearestSurface nearest(float px, float py, std::uint32_t cell) const {
        if (cell == kOffGrid) [[unlikely]] {
            return scanAll(px, py);
        }
        NearestSurface result{std::numeric_limits<float>::infinity(), false};
        for (const std::uint32_t i : always_) {
            fold(result, px, py, segments_[i]);
        }
        const Cell& c = cells_[cell];
        if ((c.a & kListed) == 0) {
            // Most cells: one or two candidates, both folded (folding one
            // segment twice changes nothing).
            foldPair(result, px, py, segments_[c.a], segments_[c.b]);
            return result;
        }
        foldLong(result, px, py, candidates_.data() + (c.a & ~kListed), candidates_.data() + c.b);
        return result;
    }
    // nearest(px[i], py[i], cells[i]) for i < count, into distance_cm[i] and
    // hit[i] (0 or 1). Where the processor has 8-lane vectors, points whose
    // cells list one or two segments are answered two at a time, and a longer
    // list starts with its first four candidates at once (the same
    // operations, lane by lane), so that more of the work overlaps.
    void nearestEach(const float* px, const float* py, const std::uint32_t* cells, std::size_t count,
                     float* distance_cm, std::uint8_t* hit) const;
    // The same by folding every segment.
    NearestSurface scanAll(float px, float py) const;

    // When no point of the cell can be a hit: a lower bound (cm) of
    // nearest(...).distance_cm over the cell; otherwise 0 (also off the
    // grid). Lets a caller that only needs distances beyond some value skip
    // the query.
    float quietFloor(std::uint32_t cell) const { return cell == kOffGrid ? 0.0f : cells_[cell].quiet_floor_cm; }

    std::size_t segmentCount() const { return segments_.size(); }
    std::size_t cellCount() const { return cells_.size(); }
    std::size_t candidateCount() const { return candidate_count_; }
    std::size_t alwaysFoldedCount() const { return always_.size(); }
    // Grid geometry: cell (ix, iy) holds the points with
    // floor((x - originX_cm()) * cellsPerCm()) = ix, likewise for y; no cells without a grid.
    float originX_cm() const { return origin_x_cm_; }
    float originY_cm() const { return origin_y_cm_; }
    float cellsPerCm() const { return cells_per_cm_; }
    float cellSize_cm() const { return cell_size_cm_; }
    // Heap bytes held.
    std::size_t memoryBytes() const;

private:
    struct Candidate {
        std::uint32_t segment;
        float lower_bound_cm;  // at most the computed distance from any point of the cell
    };

    static void fold(NearestSurface& result, float px, float py, const Segment& s) {
        scan::foldSegment(result, scan::closestOffset(px, py, s.geometry), s.hit_threshold_cm);
    }
    static void foldPair(NearestSurface& result, float px, float py, const Segment& a, const Segment& b) {
        const scan::DistancePair d = scan::distancePair(px, py, a.geometry, b.geometry);
        result.hit = result.hit | (d.a_cm <= a.hit_threshold_cm) | (d.b_cm <= b.hit_threshold_cm);
        const float nearer = d.b_cm < d.a_cm ? d.b_cm : d.a_cm;
        result.distance_cm = nearer < result.distance_cm ? nearer : result.distance_cm;
    }
    // Folds a list of more than two candidates (or none): the first four in
    // pairs, the rest in order (the early exit stays valid whatever was
    // folded before it).
    void foldLong(NearestSurface& result, float px, float py, const Candidate* first, const Candidate* end) const;
    // Folds the candidates [c, end) in order of their bounds, up to the first
    // bound that exceeds the best distance and, until a hit is found, every
    // hit threshold: no later candidate can be nearer or a hit.
    void foldList(NearestSurface& result, float px, float py, const Candidate* c, const Candidate* end) const;
    // nearestEach with pairs of points on 8-lane vectors.
    void nearestPairs(const float* px, const float* py, const std::uint32_t* cells, std::size_t count,
                      float* distance_cm, std::uint8_t* hit) const;

    std::vector<Segment> segments_;      // in scan order
    std::vector<std::uint32_t> always_;  // folded by every query
    // Grid: cell (ix, iy) holds the points with floor((p - origin) * cells_per_cm) = (ix, iy).
    float origin_x_cm_ = 0.0f;
    float origin_y_cm_ = 0.0f;
    float cells_per_cm_ = 0.0f;
    float cell_size_cm_ = 0.0f;
    std::uint32_t columns_bits_ = 0;  // bit pattern of the column count as a float, for the range test
    std::uint32_t rows_bits_ = 0;
    std::uint32_t column_count_ = 0;
    float max_threshold_cm_ = 0.0f;  // largest hit threshold among the listed segments
    // Per cell, what a query needs in one place.
    struct Cell {
        // One or two candidates: their segments (the same one twice for one).
        // Longer lists: kListed | the index of the first in candidates_, and
        // the index past the last.
        std::uint32_t a, b;
        float quiet_floor_cm;  // see quietFloor
    };
    static constexpr std::uint32_t kListed = 0x80000000u;
    // nearest(px, py, ...) for a point whose cell c lists more than two
    // candidates (or none), with the first four on 8-lane vectors.
    NearestSurface nearestListed(float px, float py, const Cell& c) const;
    // Build step: sorts a cell's candidates by their bounds and stores them in `cell`.
    void classify(Cell& cell, std::vector<Candidate>& listed);
    std::vector<Cell> cells_;
    std::vector<Candidate> candidates_;  // the lists of more than two
    std::size_t candidate_count_ = 0;    // listed in all cells
};

// Both kinds of one map: lines, and walls with the table edges.
class SurfaceIndex {
public:
    // `interrupted` as for SegmentGrid.
    // \throw std::bad_alloc
    explicit SurfaceIndex(const map::WorldMap& table, const foundation::InterruptCheck& interrupted = {});

    // What nearestLine(table, px, py) / nearestWall(table, px, py) give.
    NearestSurface nearestLine(float px, float py) const { return lines_.nearest(px, py); }
    NearestSurface nearestWall(float px, float py) const { return walls_.nearest(px, py); }

    const SegmentGrid& lines() const { return lines_; }
    const SegmentGrid& walls() const { return walls_; }
    std::size_t memoryBytes() const { return lines_.memoryBytes() + walls_.memoryBytes(); }

private:
    SegmentGrid lines_;
    SegmentGrid walls_;
};

}  // namespace libvorn::localization
