#pragma once

#include <cstdint>
#include <vector>

namespace libvorn::map {

// Mounting position of a floor or wall sensor relative to the robot centre.
struct SensorOffset {
    float forward_cm = 0.0f;  // along the robot's heading
    float strafe_cm = 0.0f;   // towards the robot's left

    bool operator==(const SensorOffset&) const = default;
};

// Codes of MapSegment::kind, the same as the localization's surface kinds.
// Unscoped: a code converts and compares as the byte the segment stores.
enum SegmentKind : std::uint8_t {
    kLineSegment = 0,
    kWallSegment = 1,
};

struct MapSegment {
    std::uint8_t kind = kLineSegment;  // a SegmentKind; other codes are ignored
    float x1 = 0.0f;                   // cm
    float y1 = 0.0f;                   // cm
    float x2 = 0.0f;                   // cm
    float y2 = 0.0f;                   // cm
    float width = 0.0f;                // cm, drawn thickness

    bool operator==(const MapSegment&) const = default;
};

// Table map; member order is binding.
class WorldMap {
public:
    float width = 0.0f;   // cm, table covers x in [0, width]
    float height = 0.0f;  // cm, table covers y in [0, height]
    std::vector<MapSegment> segments;

    bool operator==(const WorldMap&) const = default;
};

}  // namespace libvorn::map
