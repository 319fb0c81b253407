// Bit-for-bit reference runs of the filter. The expected digests were recorded
// from the straightforward implementation; any optimisation of the engine, the
// deviates or the update loops must reproduce every bit of every cloud.

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/localization/map_geometry.h"
#include "libvorn/localization/particle_filter.h"

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using libvorn::map::WorldMap;
using loc::LocalizationConfig;
using loc::Observation;
using loc::ParticleFilter;
using SK = Observation::SurfaceKind;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// FNV-1a over the exact bit patterns of the cloud and the estimate.
class Digest {
public:
    void add(std::uint64_t bits) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (bits >> (8 * i)) & 0xFFu;
            hash_ *= 0x100000001B3ull;
        }
    }
    void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
    void add(const Pose& p) {
        add(p.x);
        add(p.y);
        add(p.z);
        add(p.heading);
    }
    void add(const ParticleFilter& f) {
        for (const loc::Particle& p : f.particles()) {
            add(p.pose);
            add(p.weight);
        }
        add(f.estimate());
    }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

WorldMap table() {
    WorldMap m;
    m.width = 300;
    m.height = 200;
    for (int i = 0; i < 4; ++i) {
        const float x = 30.0f + 60.0f * static_cast<float>(i);
        m.segments.push_back({loc::kLineSegment, x, 10, x, 190, 2});
        const float y = 20.0f + 50.0f * static_cast<float>(i);
        m.segments.push_back({loc::kLineSegment, 10, y, 290, y, 2});
    }
    for (int i = 0; i < 5; ++i) {
        const float x0 = 25.0f + 50.0f * static_cast<float>(i), y0 = 15.0f + 30.0f * static_cast<float>(i);
        m.segments.push_back({loc::kWallSegment, x0, y0, x0 + 12, y0 + 4, 3});
    }
    return m;
}

Observation::SurfaceMeasurement surface(SK kind, float forward, float strafe, bool detected, double sigma) {
    Observation::SurfaceMeasurement m;
    m.kind = kind;
    m.sensor = {forward, strafe};
    m.detected = detected;
    m.sigma_cm = sigma;
    return m;
}

Observation observation(Pose pose, double sx, double sy, double sh, bool with_surfaces) {
    Observation o;
    o.pose = pose;
    o.sigma = {sx, sy, sh};
    if (with_surfaces) {
        o.surface_measurements = {surface(SK::LINE, 8, 0, true, 1.0), surface(SK::LINE, -8, 0, false, 1.0),
                                  surface(SK::WALL, 0, 9, false, 2.0), surface(SK::WALL, 0, -9, true, 2.0)};
    }
    return o;
}

// A fixed course: every kind of operation, observations with and without
// surfaces, unmeasured axes, a far-off observation and an all-unmeasured one.
std::uint64_t runCourse(const LocalizationConfig& config, std::optional<WorldMap> map) {
    ParticleFilter f(config, std::move(map));
    Digest digest;
    const auto step = [&](const std::function<void()>& op) {
        op();
        digest.add(f);
    };
    step([&] { f.seedAround({1.2f, 0.9f, 0.1f, 0.4f}, 0.05, 0.05, 0.2); });
    step([&] { f.propagate(0.02f, -0.01f, 0.05f); });
    step([&] { f.update(observation({1.21f, 0.89f, 0, 0.45f}, 0.02, 0.02, 0.05, false)); });
    step([&] { f.propagate(0.0f, 0.0f, 0.0f); });
    step([&] { f.update(observation({1.22f, 0.9f, 0, 0.42f}, 0.02, 0.02, 0.05, true)); });
    step([&] { f.update(observation({1.22f, 0.9f, 0, 0.42f}, 0.03, kInf, kNaN, true)); });
    step([&] { f.propagate(-0.05f, 0.03f, -3.0f); });
    step([&] { f.update(observation({1.5f, 0.5f, 0, 3.1f}, 0.01, 0.01, 0.01, false)); });
    step([&] { f.update(observation({}, kInf, kInf, kInf, true)); });
    step([&] { f.update(observation({0.4f, 1.7f, 0, -3.1f}, 1e-9, 0.5, 1e-9, true)); });
    step([&] { f.seedAround({2.0f, 1.0f, 0.0f, -3.14f}, kInf, 1e-12, kNaN); });
    step([&] { f.update(observation({2.0f, 1.0f, 0, 3.1f}, 0.05, 0.05, 0.1, true)); });
    return digest.value();
}

struct GoldenCase {
    const char* name;
    std::int32_t particle_count;
    double injection_ratio;
    double resample_ratio;
    std::uint32_t seed;
    int map;  // 0 none, 1 lines and walls, 2 table edges only (a detected line scores -inf)
    std::uint64_t expected;
};

class GoldenRun : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRun, ReproducesTheRecordedCloudsBitForBit) {
    const GoldenCase& c = GetParam();
    LocalizationConfig config;
    config.particle_count = c.particle_count;
    config.observation_injection_ratio = c.injection_ratio;
    config.resample_effective_sample_ratio = c.resample_ratio;
    config.rng_seed = c.seed;
    std::optional<WorldMap> map;
    if (c.map == 1) {
        map = table();
    } else if (c.map == 2) {
        map = WorldMap{300, 200, {}};
    }
    EXPECT_EQ(runCourse(config, map), c.expected) << std::hex << "actual 0x" << runCourse(config, map);
}

INSTANTIATE_TEST_SUITE_P(
    Filter, GoldenRun,
    ::testing::Values(GoldenCase{"defaults", 128, 0.35, 0.5, 0x5EED1234u, 1, 0xa81372d5f8a0838eull},
                      GoldenCase{"noMap", 128, 0.35, 0.5, 0x5EED1234u, 0, 0xd71f79f81c0a0e14ull},
                      GoldenCase{"singleParticle", 1, 0.35, 0.5, 7u, 1, 0xd1e7464c83df30a0ull},
                      GoldenCase{"oddCountAlwaysResample", 7, 0.5, 1.0, 1u, 1, 0xf14dc9f6c49866b9ull},
                      // Crosses many twist boundaries of the engine.
                      GoldenCase{"large", 1500, 0.1, 0.9, 5489u, 1, 0xcabb2d5b76c7c42aull},
                      GoldenCase{"edgesOnly", 32, 0.35, 0.5, 42u, 2, 0xfd56058f3c5d160bull},
                      GoldenCase{"noInjectionNeverResample", 64, 0.0, 0.0, 0u, 1, 0x758c036a20ae853ull},
                      GoldenCase{"injectEverything", 64, 1.0, 0.5, 0xFFFFFFFFu, 1, 0xaf79450915567f3dull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
