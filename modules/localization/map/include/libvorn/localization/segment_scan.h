#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "libvorn/localization/map_geometry.h"

// The per-segment step of every nearest-surface query, shared by the linear
// scans over a map and by the grid index, so that both compute each segment's
// distance with the very same float operations.

namespace libvorn::localization::scan {

inline constexpr float kLineHitFloor_cm = 0.75f;  // a thin line still counts as 1.5 cm wide
inline constexpr float kWallHitFloor_cm = 0.5f;
inline constexpr float kEdgeHit_cm = 0.5f;

// End points of a segment, cm.
struct Ends {
    float x1, y1, x2, y2;
};

inline Ends endsOf(const map::MapSegment& segment) { return {segment.x1, segment.y1, segment.x2, segment.y2}; }

using Edges = std::array<map::MapSegment, 4>;

// The table outline as four zero-width walls, in the order the wall scans take
// them (after the map's own walls); only when both sizes are positive.
inline bool tableEdges(const map::WorldMap& table, Edges& edges) {
    const float w = table.width;
    const float h = table.height;
    if (!(w > 0.0f && h > 0.0f)) {
        return false;
    }
    edges = {{
        {kWallSegment, 0.0f, 0.0f, w, 0.0f, 0.0f},
        {kWallSegment, w, 0.0f, w, h, 0.0f},
        {kWallSegment, w, h, 0.0f, h, 0.0f},
        {kWallSegment, 0.0f, h, 0.0f, 0.0f, 0.0f},
    }};
    return true;
}

// max(half width, floor) that takes the floor when the half width is NaN.
inline float hitThreshold(float width, float floor_cm) {
    const float half = 0.5f * width;
    return half > floor_cm ? half : floor_cm;
}

// hypot of two floats as the C library computes it, inlined: the squares are
// exact in double, so one rounded sum, a square root and the rounding to
// float give the same bits as std::hypot(float, float) (a test compares them
// over millions of inputs). An infinity wins over a quiet NaN; otherwise the
// NaN propagates, x's if both are (as the library's x + y gives it, but
// independent of the operand order the compiler picks).
inline float length(float x, float y) {
    constexpr std::uint32_t kAbs = 0x7fffffffu;
    constexpr std::uint32_t kInfinityBits = 0x7f800000u;
    const std::uint32_t ax = std::bit_cast<std::uint32_t>(x) & kAbs;
    const std::uint32_t ay = std::bit_cast<std::uint32_t>(y) & kAbs;
    if (ax >= kInfinityBits || ay >= kInfinityBits) [[unlikely]] {
        constexpr std::uint32_t kQuietBit = 0x00400000u;
        const auto signaling = [](std::uint32_t a) { return a > kInfinityBits && (a & kQuietBit) == 0; };
        if ((ax == kInfinityBits || ay == kInfinityBits) && !signaling(ax) && !signaling(ay)) {
            return std::numeric_limits<float>::infinity();
        }
        return ax > kInfinityBits ? x + x : y + y;
    }
    const double xd = x;
    const double yd = y;
    return static_cast<float>(std::sqrt(xd * xd + yd * yd));
}

// A segment with its direction and squared length, as the closest-point
// computation forms them (computed once for a segment that is queried often;
// the same float operations either way).
struct Segment {
    float x1, y1, x2, y2;  // cm
    float ex, ey;          // x2 - x1, y2 - y1
    float length_sq;       // ey * ey + ex * ex
};

inline Segment prepare(const Ends& e) {
    const float ex = e.x2 - e.x1;
    const float ey = e.y2 - e.y1;
    return {e.x1, e.y1, e.x2, e.y2, ex, ey, ey * ey + ex * ex};
}

// Vector from the closest point of the closed segment to (px, py).
struct Offset {
    float dx;
    float dy;
};

inline Offset closestOffset(float px, float py, const Segment& s) {
    const float d = (py - s.y1) * s.ey + (px - s.x1) * s.ex;
    if (d <= 0.0f) {
        return {px - s.x1, py - s.y1};
    }
    if (d >= s.length_sq) {
        return {px - s.x2, py - s.y2};
    }
    const float t = d / s.length_sq;
    const float cx = s.x1 + t * s.ex;
    const float cy = s.y1 + t * s.ey;
    return {px - cx, py - cy};
}

inline Offset closestOffset(float px, float py, const Ends& e) { return closestOffset(px, py, prepare(e)); }

// Folds one segment into a nearest-surface scan. hypot is never below the
// larger component, so a segment whose larger component already exceeds both
// the best distance and its hit threshold cannot change the result: its
// hypot, the dominant cost of the scan, is skipped. The result does not
// depend on the order in which segments are folded (a minimum and an or; a
// NaN distance changes neither).
inline void foldSegment(NearestSurface& result, const Offset& offset, float hit_threshold_cm) {
    const float ax = std::fabs(offset.dx);
    const float ay = std::fabs(offset.dy);
    const float lower = ax > ay ? ax : ay;
    if (lower > result.distance_cm && (result.hit || lower > hit_threshold_cm)) {
        return;
    }
    const float d = length(offset.dx, offset.dy);
    result.hit = result.hit || d <= hit_threshold_cm;
    if (d < result.distance_cm) {
        result.distance_cm = d;
    }
}

// The distances from (px, py) to two segments, length(closestOffset(...))
// of each; a and b may be the same segment.
struct DistancePair {
    float a_cm, b_cm;
};

inline DistancePair distancePair(float px, float py, const Segment& a, const Segment& b) {
    const Offset oa = closestOffset(px, py, a);
    const Offset ob = closestOffset(px, py, b);
    return {length(oa.dx, oa.dy), length(ob.dx, ob.dy)};
}

}  // namespace libvorn::localization::scan
