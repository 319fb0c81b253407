#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/map/WorldMap.h"

// Plain value records of the localization. Poses and their standard deviations
// are in metres and radians; everything about the table map is in centimetres.

namespace libvorn::localization {

// Smallest standard deviations the filter works with; smaller ones, zero and
// negative values included, are raised to these.
inline constexpr double kMinPoseSigma = 1e-6;         // m or rad: observation sigma, process noise
inline constexpr double kMinSurfaceSigma_cm = 0.001;  // cm: SurfaceMeasurement::sigma_cm

struct LocalizationConfig {
    std::int32_t tick_period_ms = 10;            // background tick period; the service needs at least 1
    std::int32_t particle_count = 128;           // particles seeded; the filter makes at least 1, the service needs 2
    double process_translation_noise_m = 0.002;  // m, fixed part of the per-tick translation sigma
    double process_translation_noise_per_m = 0.02;  // m per m travelled in the tick
    double process_heading_noise_rad = 0.01;        // rad, fixed part of the per-tick heading sigma
    double process_heading_noise_per_rad = 0.05;    // rad per rad turned in the tick
    double observation_injection_ratio = 0.35;      // share of particles redrawn around each observation
    double resample_effective_sample_ratio = 0.5;   // resample when Neff < ratio * N
    std::uint32_t rng_seed = 0x5EED1234u;           // 1592594996

    bool operator==(const LocalizationConfig&) const = default;
};

struct Observation {
    // Same codes as the segment kinds of the table map.
    enum class SurfaceKind : std::uint8_t {
        LINE = 0,  // painted on the table, seen by a downward sensor
        WALL = 1,  // a wall, including the table's outer edges
    };

    // One boolean surface sensor reading, scored against the table map.
    struct SurfaceMeasurement {
        SurfaceKind kind = SurfaceKind::LINE;
        map::SensorOffset sensor{};  // cm, robot frame
        bool detected = true;        // whether the sensor reports the surface now
        double sigma_cm = 1.0;       // cm, sigma of the distance to the nearest surface of its kind

        bool operator==(const SurfaceMeasurement&) const = default;
    };

    foundation::Pose pose{};                           // measured pose, table frame
    std::array<double, 3> sigma{0.001, 0.001, 0.001};  // x (m), y (m), theta (rad); inf/NaN: not measured
    std::vector<SurfaceMeasurement> surface_measurements;

    bool operator==(const Observation&) const = default;
};

}  // namespace libvorn::localization
