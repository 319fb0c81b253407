/*
 * Finds how far a table point lies from the nearest line or wall segment, and whether a sensor at
 * a given pose touches one. Each query walks the map's segment list afresh and keeps no state
 * between calls. The pose queries first project the sensor onto the table, then compare its
 * distance to each segment with a hit threshold. Wall queries also count the table's edges as
 * walls, whenever tableEdges reports that there are some.
 */
#include "libvorn/localization/map_geometry.h"

#include <cmath>
#include <limits>

#include "libvorn/localization/segment_scan.h"

namespace libvorn::localization {
namespace {

using scan::endsOf;
using scan::foldSegment;
using scan::hitThreshold;
using scan::kEdgeHit_cm;
using scan::kLineHitFloor_cm;
using scan::kWallHitFloor_cm;

using scan::Edges;
using scan::tableEdges;

// Plain distances and folded results both get their offset here, so they rest on the same
// closest-point arithmetic.
scan::Offset closestOffset(float px, float py, const map::MapSegment& segment) {
    return scan::closestOffset(px, py, endsOf(segment));
}

// Returns infinity when no segment has this kind. A NaN distance fails the comparison below and so
// never replaces the best.
float nearestOfKind(const map::WorldMap& table, std::uint8_t kind, float px, float py) {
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

float distanceToSegment(float px, float py, const map::MapSegment& segment) {
    const scan::Offset offset = closestOffset(px, py, segment);
    return scan::length(offset.dx, offset.dy);
}

// The distance runs to the segment itself; its width is not subtracted.
float nearestLineDistance(const map::WorldMap& table, float px, float py) {
    return nearestOfKind(table, kLineSegment, px, py);
}

float nearestWallDistance(const map::WorldMap& table, float px, float py) {
    float best = nearestOfKind(table, kWallSegment, px, py);
    // Read only after tableEdges returns true; otherwise the result from the wall segments stands.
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
    // This start value is also the answer for a map without lines: infinitely far and no hit.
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
            // Edges take a fixed threshold, where wall segments derive theirs from their width.
            foldSegment(result, closestOffset(px, py, edge), kEdgeHit_cm);
        }
    }
    return result;
}

bool isOnLine(const map::WorldMap& table, float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor) {
    const TablePoint p = sensorWorldPosition(x_cm, y_cm, heading_rad, sensor);
    // Any segment within its own threshold is enough, not just the nearest. With distances of 3
    // and 2 cm and thresholds of 4 and 1 cm, the farther segment gives the hit. A distance equal
    // to the threshold counts.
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
    // Reached only when no wall segment was hit, so the edges are not worked out for a sensor
    // already at a wall.
    Edges edges;
    if (tableEdges(table, edges)) {
        for (const map::MapSegment& edge : edges) {
            if (distanceToSegment(p.x_cm, p.y_cm, edge) <= kEdgeHit_cm) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace libvorn::localization
