#pragma once

#include <cstdint>

#include "libvorn/map/WorldMap.h"

// Queries on the table map, in centimetres and single precision. Pure, no heap
// allocation; shared by the particle filter and the desktop simulation so that
// both see exactly the same geometry.

namespace libvorn::localization {

inline constexpr std::uint8_t kLineSegment = 0;
inline constexpr std::uint8_t kWallSegment = 1;

struct TablePoint {
    float x_cm = 0.0f;
    float y_cm = 0.0f;
};

// Table position of a sensor mounted at `sensor` on a robot at (x_cm, y_cm)
// with heading `heading_rad` (counter-clockwise from +x).
TablePoint sensorWorldPosition(float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor);
// The same with cos and sin of the heading already at hand (float).
inline TablePoint projectSensor(float x_cm, float y_cm, float cos_heading, float sin_heading,
                                const map::SensorOffset& sensor) {
    const float f = sensor.forward_cm;
    const float l = sensor.strafe_cm;
    return {f * cos_heading + x_cm - l * sin_heading, f * sin_heading + y_cm + l * cos_heading};
}

// Euclidean distance from (px, py) to the closed segment, cm.
float distanceToSegment(float px, float py, const map::MapSegment& segment);

// Smallest distance to a line segment; +infinity when the map has none.
float nearestLineDistance(const map::WorldMap& table, float px, float py);
// Smallest distance to a wall segment or table edge; +infinity when there are none.
float nearestWallDistance(const map::WorldMap& table, float px, float py);

// Whether the projected sensor lies on a line (within max(width / 2, 0.75 cm)).
// Nearest distance and hit test of one kind in a single pass: the distance that
// nearestLineDistance / nearestWallDistance give, and whether isOnLine /
// isAtWall would hold for a sensor projected to (px, py).
struct NearestSurface {
    float distance_cm = 0.0f;
    bool hit = false;
};
NearestSurface nearestLine(const map::WorldMap& table, float px, float py);
NearestSurface nearestWall(const map::WorldMap& table, float px, float py);

bool isOnLine(const map::WorldMap& table, float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor);
// Whether the projected sensor lies against a wall (within max(width / 2, 0.5 cm))
// or, failing that, within 0.5 cm of a table edge.
bool isAtWall(const map::WorldMap& table, float x_cm, float y_cm, float heading_rad, const map::SensorOffset& sensor);

}  // namespace libvorn::localization
