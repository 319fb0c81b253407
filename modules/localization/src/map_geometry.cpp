/*
 * Answers geometric questions about a table map: how far a point lies from the nearest line or
 * wall, and whether a sensor sits on one. Queries given a robot pose first turn it into a sensor
 * position, then scan the map's segments linearly. Distances run to a segment's centre line and
 * ignore its width; only the hit tests use the width, through a threshold with a floor. Wall
 * queries also take the table's outline into account, built afresh on each call. Nothing is cached
 * or shared between calls.
 */
#include "libvorn/localization/map_geometry.h"

#include <array>
#include <cmath>
#include <limits>

namespace libvorn::localization {
namespace {

constexpr float kLineHitFloor_cm = 0.75f;  // a thin line still counts as 1.5 cm wide
constexpr float kWallHitFloor_cm = 0.5f;
constexpr float kEdgeHit_cm = 0.5f;

using Edges = std::array<map::MapSegment, 4>;

// The table outline as four zero-width walls; only when both sizes are positive.
bool tableEdges(const map::WorldMap& table, Edges& edges) {
    const float w = table.width;
    const float h = table.height;
    // Written as a negated test so that a NaN size also fails. The edges are then left unset, so
    // callers read them only after a true result.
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
float hitThreshold(float width, float floor_cm) {
    const float half = 0.5f * width;
    // A 4 cm wide segment gives 2 cm; a 1 cm wide line would give 0.5 cm and is raised to 0.75 cm.
    return half > floor_cm ? half : floor_cm;
}

// Vector from the closest point of the closed segment to (px, py).
struct Offset {
    float dx;
    float dy;
};

Offset closestOffset(float px, float py, const map::MapSegment& segment) {
    const float ex = segment.x2 - segment.x1;
    const float ey = segment.y2 - segment.y1;
    const float d = (py - segment.y1) * ey + (px - segment.x1) * ex;
    // d is the projection onto the segment, scaled by its squared length. A segment of zero length
    // has d = 0 and returns here, so the division below only runs with 0 < d < length_sq. For
    // (0,0)-(10,0) and the point (3,4), d = 30, t = 0.3 and the offset is (0,4).
    if (d <= 0.0f) {
        return {px - segment.x1, py - segment.y1};
    }
    const float length_sq = ey * ey + ex * ex;
    if (d >= length_sq) {
        return {px - segment.x2, py - segment.y2};
    }
    const float t = d / length_sq;
    const float cx = segment.x1 + t * ex;
    const float cy = segment.y1 + t * ey;
    return {px - cx, py - cy};
}

// Folds one segment into a nearest-surface scan. hypot is never below the
// larger component, so a segment whose larger component already exceeds both
// the best distance and its hit threshold cannot change the result: its
// hypot, the dominant cost of the scan, is skipped.
void foldSegment(NearestSurface& result, const Offset& offset, float hit_threshold_cm) {
    const float ax = std::fabs(offset.dx);
    const float ay = std::fabs(offset.dy);
    const float lower = ax > ay ? ax : ay;
    if (lower > result.distance_cm && (result.hit || lower > hit_threshold_cm)) {
        return;
    }
    const float d = std::hypot(offset.dx, offset.dy);
    result.hit = result.hit || d <= hit_threshold_cm;
    if (d < result.distance_cm) {
        result.distance_cm = d;
    }
}

float nearestOfKind(const map::WorldMap& table, std::uint8_t kind, float px, float py) {
    // Stays infinite when the map has no segment of this kind.
    float best = std::numeric_limits<float>::infinity();
    for (const map::MapSegment& segment : table.segments) {
        if (segment.kind != kind) {
            continue;
        }
        const float d = distanceToSegment(px, py, segment);
        if (d < best) {
            best = d;
        }
    }
    return best;
}

}  // namespace

TablePoint sensorWorldPosition(float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor) {
    return projectSensor(x_cm, y_cm, std::cos(heading_rad), std::sin(heading_rad), sensor);
}

// Rotates the mounting offset by the heading, then adds the robot's position; positive strafe
// points to the robot's left. At (50, 30) with c = 0, s = 1, forward 10 and strafe 2, the sensor
// is at (48, 40). Taking c and s as arguments lets one pair serve several sensors.
TablePoint projectSensor(float x_cm, float y_cm, float c, float s, const map::SensorOffset& sensor) {
    const float f = sensor.forward_cm;
    const float l = sensor.strafe_cm;
    return {f * c + x_cm - l * s, f * s + y_cm + l * c};
}

float distanceToSegment(float px, float py, const map::MapSegment& segment) {
    const Offset offset = closestOffset(px, py, segment);
    return std::hypot(offset.dx, offset.dy);
}

float nearestLineDistance(const map::WorldMap& table, float px, float py) {
    return nearestOfKind(table, kLineSegment, px, py);
}

float nearestWallDistance(const map::WorldMap& table, float px, float py) {
    float best = nearestOfKind(table, kWallSegment, px, py);
    Edges edges;
    if (tableEdges(table, edges)) {
        for (const map::MapSegment& edge : edges) {
            const float d = distanceToSegment(px, py, edge);
            if (d < best) {
                best = d;
            }
        }
    }
    return best;
}

NearestSurface nearestLine(const map::WorldMap& table, float px, float py) {
    NearestSurface result{std::numeric_limits<float>::infinity(), false};
    for (const map::MapSegment& segment : table.segments) {
        if (segment.kind == kLineSegment) {
            foldSegment(result, closestOffset(px, py, segment), hitThreshold(segment.width, kLineHitFloor_cm));
        }
    }
    return result;
}

NearestSurface nearestWall(const map::WorldMap& table, float px, float py) {
    NearestSurface result{std::numeric_limits<float>::infinity(), false};
    for (const map::MapSegment& segment : table.segments) {
        if (segment.kind == kWallSegment) {
            foldSegment(result, closestOffset(px, py, segment), hitThreshold(segment.width, kWallHitFloor_cm));
        }
    }
    Edges edges;
    if (tableEdges(table, edges)) {
        for (const map::MapSegment& edge : edges) {
            // The outline has no width, so its threshold is fixed rather than derived from a
            // segment.
            foldSegment(result, closestOffset(px, py, edge), kEdgeHit_cm);
        }
    }
    return result;
}

// Uses the same threshold and inclusive comparison as the hit in nearestLine, but can stop at the
// first match because no distance is wanted. Keep the two in step.
bool isOnLine(const map::WorldMap& table, float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor) {
    const TablePoint p = sensorWorldPosition(x_cm, y_cm, heading_rad, sensor);
    for (const map::MapSegment& segment : table.segments) {
        if (segment.kind == kLineSegment &&
            distanceToSegment(p.x_cm, p.y_cm, segment) <= hitThreshold(segment.width, kLineHitFloor_cm)) {
            return true;
        }
    }
    return false;
}

bool isAtWall(const map::WorldMap& table, float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor) {
    const TablePoint p = sensorWorldPosition(x_cm, y_cm, heading_rad, sensor);
    for (const map::MapSegment& segment : table.segments) {
        if (segment.kind == kWallSegment &&
            distanceToSegment(p.x_cm, p.y_cm, segment) <= hitThreshold(segment.width, kWallHitFloor_cm)) {
            return true;
        }
    }
    Edges edges;
    if (tableEdges(table, edges)) {
        for (const map::MapSegment& edge : edges) {
            // The distance is unsigned, so both sides of the outline count: on a 100 by 60 table,
            // a sensor at (-0.4, 30) is a hit, one at (-3, 30) is not.
            if (distanceToSegment(p.x_cm, p.y_cm, edge) <= kEdgeHit_cm) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace libvorn::localization
