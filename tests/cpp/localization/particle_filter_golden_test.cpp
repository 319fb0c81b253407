// Bit-for-bit reference runs of the filter. The expected digests were recorded
// from the straightforward implementation; any optimisation of the engine, the
// deviates or the update loops must reproduce every bit of every cloud. That
// straightforward filter runs beside the library's (PlainFilter), so that a
// failure names the first step and particle where the two part.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_references.h"
#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/hypot.h"
#include "libvorn/localization/deviates.h"
#include "libvorn/localization/heading.h"
#include "libvorn/localization/map_geometry.h"
#include "libvorn/localization/mt19937.h"
#include "libvorn/localization/particle_filter.h"
#include "support/bit_digest.h"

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

// The exact bit patterns of the cloud and the estimate.
class Digest : public vorn::testing::BitDigest {
public:
    using BitDigest::add;
    // The using-declaration above keeps the base's own overloads visible, which these two would
    // otherwise hide. The fields and their order belong to the recorded digests, so a changed
    // sequence needs new recordings.
    void add(const Pose& p) {
        add(p.x);
        add(p.y);
        add(p.z);
        add(p.heading);
    }
    void add(const std::vector<loc::Particle>& particles, const Pose& estimate) {
        for (const loc::Particle& p : particles) {
            add(p.pose);
            add(p.weight);
        }
        add(estimate);
    }
};

// Lines stand at x = 30, 90, 150 and 210 and lie at y = 20, 70, 120 and 170; five short walls
// climb diagonally from (25, 15) to (225, 135). The units are centimetres, while poses are in
// metres.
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

// With surfaces, the four measurements pair each kind, line and wall, with detected and not
// detected, so one update takes every branch of the surface scoring.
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

// The filter as plainly as it can be written: one particle at a time, the
// scalar deviates, the linear scans over the map.
class PlainFilter {
public:
    PlainFilter(const LocalizationConfig& config, std::optional<WorldMap> map)
        : config_(config),
          map_(std::move(map)),
          engine_(config.rng_seed) {}

    // Each particle takes its draws in the order x, y, heading from the one engine; another order
    // would give other clouds for the same seed. z is copied without noise. A count below 1 still
    // makes one particle, with weight 1.
    void seedAround(const Pose& p, double sx, double sy, double sh) {
        const std::size_t n = config_.particle_count >= 1 ? static_cast<std::size_t>(config_.particle_count) : 1;
        loc::NormalDeviate dx(spread(sx)), dy(spread(sy)), dh(spread(sh));
        particles_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            Pose q = p;
            q.x = p.x + static_cast<float>(dx(engine_));
            q.y = p.y + static_cast<float>(dy(engine_));
            q.heading = loc::wrapHeading(static_cast<float>(dh(engine_)) + p.heading);
            particles_.push_back({q, 1.0 / static_cast<double>(n)});
        }
        // The estimate is the given pose itself, not the mean of the drawn particles.
        estimate_ = p;
        estimate_.heading = loc::wrapHeading(p.heading);
    }

    // The noise sigma grows linearly with the distance or the turn, on top of a fixed part, and is
    // held at or above kMinPoseSigma. A zero motion therefore still draws three deviates per
    // particle and spreads the cloud.
    void propagate(float dx, float dy, float dh) {
        const double st =
            std::max(loc::kMinPoseSigma, libvorn::foundation::hypot(static_cast<double>(dx), static_cast<double>(dy)) *
                                                 config_.process_translation_noise_per_m +
                                             config_.process_translation_noise_m);
        const double sh =
            std::max(loc::kMinPoseSigma, std::fabs(static_cast<double>(dh)) * config_.process_heading_noise_per_rad +
                                             config_.process_heading_noise_rad);
        loc::NormalDeviate nx(st), ny(st), nh(sh);
        for (loc::Particle& p : particles_) {
            const float ex = static_cast<float>(nx(engine_));
            const float ey = static_cast<float>(ny(engine_));
            const float eh = static_cast<float>(nh(engine_));
            // Float addition is not associative, so the grouping here is part of the reference:
            // noise plus delta first, then the old coordinate. The heading below groups
            // differently, delta plus heading first, then noise.
            p.pose.x = (ex + dx) + p.pose.x;
            p.pose.y = (ey + dy) + p.pose.y;
            p.pose.heading = loc::wrapHeading((dh + p.pose.heading) + eh);
        }
        updateEstimate();
    }

    // The order matters: resampling needs normalised weights, injection overwrites particles of
    // the resampled cloud, and the second scoring replaces weights that no longer belong to the
    // moved poses. The estimate comes last, from the final poses and weights.
    void update(const Observation& o) {
        scoreAndNormalize(o);
        const std::size_t n = particles_.size();
        double sum_sq = 0.0;
        for (const loc::Particle& p : particles_) {
            sum_sq += p.weight * p.weight;
        }
        // The effective sample size is n for uniform weights and 1 when one particle holds
        // everything. Weights 0.5, 0.5, 0, 0 give 2; with a ratio of 0.5 the threshold is also 2,
        // and the strict comparison leaves that cloud alone.
        const double neff = sum_sq > 0.0 ? 1.0 / sum_sq : 0.0;
        if (static_cast<double>(n) * config_.resample_effective_sample_ratio > neff) {
            resample();
        }
        const double wanted = static_cast<double>(n) * config_.observation_injection_ratio;
        // The range is tested before rounding, so lround never sees a huge value, and a NaN fails
        // both comparisons and gives 0. 128 particles at 0.35 want 44.8 and get 45; 7 at 0.5 want
        // 3.5 and get 4, since lround rounds halves away from zero.
        const std::size_t injected = wanted >= static_cast<double>(n) ? n
                                     : wanted > 0.0                   ? static_cast<std::size_t>(std::lround(wanted))
                                                                      : 0;
        if (injected > 0) {
            inject(o, injected);
            scoreAndNormalize(o);
        }
        updateEstimate();
    }

    const std::vector<loc::Particle>& particles() const { return particles_; }
    Pose estimate() const { return estimate_; }

private:
    static bool measured(double sigma) { return std::isfinite(sigma); }
    // An unmeasured axis still gets a small spread, so the deviate can be built. seedAround draws
    // with it; inject builds it too but takes no draw for such an axis.
    static double spread(double sigma) { return measured(sigma) ? std::max(sigma, loc::kMinPoseSigma) : 0.0001; }
    // The logarithm of a normal density without its constant, which is the same for every particle
    // and cancels in the normalisation. An error of 0.02 at sigma 0.02 gives -0.5 - log(0.02),
    // about 3.41. An unmeasured axis adds 0 and so favours no particle.
    static double axisTerm(double error, double sigma) {
        if (!measured(sigma)) {
            return 0.0;
        }
        const double s = std::max(sigma, loc::kMinPoseSigma);
        const double z = error / s;
        return -0.5 * z * z - std::log(s);
    }

    double logLikelihood(const Pose& p, const Observation& o) const {
        // The differences are taken in float and widened afterwards; subtracting in double would
        // give other low bits.
        const double ex = static_cast<double>(p.x - o.pose.x);
        const double ey = static_cast<double>(p.y - o.pose.y);
        // Without the wrap, headings 3.1 and -3.1 would count as 6.2 apart instead of about 0.08.
        const double eh = libvorn::foundation::wrapAngle(static_cast<double>(p.heading - o.pose.heading));
        // The terms are summed y, x, heading. The order is kept because it decides the rounding.
        double ll = axisTerm(ey, o.sigma[1]) + axisTerm(ex, o.sigma[0]) + axisTerm(eh, o.sigma[2]);
        if (!map_) {
            return ll;
        }
        const float x_cm = p.x * 100.0f;
        const float y_cm = p.y * 100.0f;
        for (const Observation::SurfaceMeasurement& m : o.surface_measurements) {
            const bool line = m.kind == SK::LINE;
            const bool hit = line ? loc::isOnLine(*map_, x_cm, y_cm, p.heading, m.sensor)
                                  : loc::isAtWall(*map_, x_cm, y_cm, p.heading, m.sensor);
            const loc::TablePoint at = loc::sensorWorldPosition(x_cm, y_cm, p.heading, m.sensor);
            const double d = line ? loc::nearestLineDistance(*map_, at.x_cm, at.y_cm)
                                  : loc::nearestWallDistance(*map_, at.x_cm, at.y_cm);
            const double s = std::max(loc::kMinSurfaceSigma_cm, m.sigma_cm);
            const double r = d / s;
            const double q = 0.5 * r * r;
            if (m.detected) {
                // A detected surface costs more the farther the sensor is from the nearest one,
                // plus 0.5 if the sensor is not on it. At distance 2 with s = 1 that is 2 on the
                // surface and 2.5 beside it.
                ll = ll - q - std::log(s);
                ll -= hit ? 0.0 : 0.5;
            } else {
                // An undetected surface counts against poses that put the sensor on or near one.
                // On it the cost is at least 1; beside it the cost fades with distance, from
                // almost 1 to about 0.135 at two sigmas.
                ll -= hit ? q + 1.0 : std::exp(-0.5 * r * r);
            }
        }
        return ll;
    }

    // The weight field holds the log-likelihood between the first two loops. Subtracting the
    // largest gives the best particle exp(0) = 1, so a cloud far from the observation does not
    // underflow to a zero sum. If all values are -inf, the subtraction gives NaN, the sum is NaN
    // and the weights become uniform.
    void scoreAndNormalize(const Observation& o) {
        double max_ll = -std::numeric_limits<double>::infinity();
        for (loc::Particle& p : particles_) {
            p.weight = logLikelihood(p.pose, o);
            max_ll = p.weight > max_ll ? p.weight : max_ll;
        }
        double sum = 0.0;
        for (loc::Particle& p : particles_) {
            p.weight = std::exp(p.weight - max_ll);
            sum += p.weight;
        }
        for (loc::Particle& p : particles_) {
            p.weight = sum > 0.0 && std::isfinite(sum) ? p.weight / sum : 1.0 / static_cast<double>(particles_.size());
        }
    }

    // Systematic resampling: one draw places n evenly spaced thresholds, and each picks the
    // particle whose cumulative weight reaches it. With weights 0, 0.75, 0, 0.25 and u0 = 0.1 the
    // thresholds 0.1, 0.35, 0.6 and 0.85 pick particles 1, 1, 1 and 3.
    void resample() {
        const std::size_t n = particles_.size();
        const double step = 1.0 / static_cast<double>(n);
        const double u0 = loc::uniformDeviate(engine_) * step;
        double c = particles_[0].weight;
        std::size_t i = 0;
        std::vector<loc::Particle> drawn;
        for (std::size_t j = 0; j < n; ++j) {
            const double t = static_cast<double>(j) * step + u0;
            // The rounded cumulative sum can end just below the last threshold; the bound on i
            // then keeps the last particle instead of reading past the end.
            while (t > c && i + 1 < n) {
                c += particles_[++i].weight;
            }
            drawn.push_back({particles_[i].pose, step});
        }
        particles_.swap(drawn);
    }

    // Overwrites the first count particles and leaves their weights stale, so the caller must
    // score again. An unmeasured axis keeps its value and consumes no draw, which shifts every
    // later draw of the engine.
    void inject(const Observation& o, std::size_t count) {
        const bool mx = measured(o.sigma[0]), my = measured(o.sigma[1]), mh = measured(o.sigma[2]);
        loc::NormalDeviate dx(spread(o.sigma[0])), dy(spread(o.sigma[1])), dh(spread(o.sigma[2]));
        for (std::size_t i = 0; i < count; ++i) {
            Pose& q = particles_[i].pose;
            if (mx) {
                q.x = static_cast<float>(dx(engine_)) + o.pose.x;
            }
            if (my) {
                q.y = static_cast<float>(dy(engine_)) + o.pose.y;
            }
            if (mh) {
                q.heading = loc::wrapHeading(static_cast<float>(dh(engine_)) + o.pose.heading);
            }
        }
    }

    void updateEstimate() {
        // Without a mean the previous estimate stays. z is left alone in either case, so it
        // remains the seeded one.
        if (const std::optional<loc::PlanarEstimate> mean = vorn::testing::exactMean(particles_)) {
            estimate_.x = mean->x;
            estimate_.y = mean->y;
            estimate_.heading = mean->heading;
        }
    }

    LocalizationConfig config_;
    std::optional<WorldMap> map_;
    // One engine serves seeding, noise, resampling and injection, so an extra or missing draw in
    // one of them changes everything that follows.
    loc::Mt19937 engine_;
    std::vector<loc::Particle> particles_;
    Pose estimate_{};
};

// Comparing with == would accept 0.0 for -0.0 and reject a NaN equal to itself; comparing the bit
// patterns does neither.
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool sameBits(const Pose& a, const Pose& b) {
    return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z) && sameBits(a.heading, b.heading);
}

std::string describe(const Pose& p, std::optional<double> weight = std::nullopt) {
    std::ostringstream out;
    // Hexadecimal output shows a value exactly, so two floats that differ in the last bit print
    // differently.
    out << std::hexfloat << "x " << p.x << " y " << p.y << " z " << p.z << " heading " << p.heading;
    if (weight) {
        out << " weight " << *weight;
    }
    return out.str();
}

// Where the library's cloud first parts from the plain one; empty while they agree bit for bit.
std::string firstDifference(const PlainFilter& plain, const ParticleFilter& library) {
    const std::vector<loc::Particle>& a = plain.particles();
    const std::vector<loc::Particle>& b = library.particles();
    // The loop below indexes both clouds by the size of the first, so the sizes must agree before
    // it starts.
    if (a.size() != b.size()) {
        return "cloud sizes " + std::to_string(a.size()) + " (plain) and " + std::to_string(b.size());
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i].pose, b[i].pose) ||
            std::bit_cast<std::uint64_t>(a[i].weight) != std::bit_cast<std::uint64_t>(b[i].weight)) {
            return "particle " + std::to_string(i) + ": plain " + describe(a[i].pose, a[i].weight) + ", library " +
                   describe(b[i].pose, b[i].weight);
        }
    }
    // Reached only when all particles agree, so a difference reported here lies in the estimate
    // alone.
    if (!sameBits(plain.estimate(), library.estimate())) {
        return "the estimate: plain " + describe(plain.estimate()) + ", library " + describe(library.estimate());
    }
    return {};
}

struct CourseRun {
    std::uint64_t library_digest;
    std::uint64_t plain_digest;
    std::string first_difference;  // "step k: ..." where the library's filter first parts from the plain one
};

// A fixed course: every kind of operation, observations with and without
// surfaces, unmeasured axes, a far-off observation and an all-unmeasured one.
CourseRun runCourse(const LocalizationConfig& config, const std::optional<WorldMap>& map) {
    // Both filters get the same configuration and hence the same seed; they stay comparable only
    // while each step takes the same draws in both.
    ParticleFilter f(config, map);
    PlainFilter plain(config, map);
    Digest library_digest, plain_digest;
    std::string first_difference;
    int number = 0;
    // Applies one operation to both filters and adds the whole state to both digests, so an
    // intermediate difference counts even if a later seeding would hide it. Only the first
    // difference is kept, because later ones usually follow from it. The operations are generic
    // lambdas since the two filters are unrelated types.
    const auto step = [&](auto op) {
        op(f);
        op(plain);
        library_digest.add(f.particles(), f.estimate());
        plain_digest.add(plain.particles(), plain.estimate());
        ++number;
        if (first_difference.empty()) {
            const std::string where = firstDifference(plain, f);
            if (!where.empty()) {
                first_difference = "step " + std::to_string(number) + ", " + where;
            }
        }
    };
    step([](auto& x) { x.seedAround({1.2f, 0.9f, 0.1f, 0.4f}, 0.05, 0.05, 0.2); });
    step([](auto& x) { x.propagate(0.02f, -0.01f, 0.05f); });
    step([](auto& x) { x.update(observation({1.21f, 0.89f, 0, 0.45f}, 0.02, 0.02, 0.05, false)); });
    step([](auto& x) { x.propagate(0.0f, 0.0f, 0.0f); });
    step([](auto& x) { x.update(observation({1.22f, 0.9f, 0, 0.42f}, 0.02, 0.02, 0.05, true)); });
    // Only x is measured here; infinity and NaN both mark an axis as unmeasured.
    step([](auto& x) { x.update(observation({1.22f, 0.9f, 0, 0.42f}, 0.03, kInf, kNaN, true)); });
    step([](auto& x) { x.propagate(-0.05f, 0.03f, -3.0f); });
    // The cloud lies dozens of sigmas away in x and y, where plain exponentials of the scores
    // would all be zero.
    step([](auto& x) { x.update(observation({1.5f, 0.5f, 0, 3.1f}, 0.01, 0.01, 0.01, false)); });
    // No axis is measured, so the surfaces alone decide the weights and injection moves nothing.
    step([](auto& x) { x.update(observation({}, kInf, kInf, kInf, true)); });
    step([](auto& x) { x.update(observation({0.4f, 1.7f, 0, -3.1f}, 1e-9, 0.5, 1e-9, true)); });
    // Seeding again replaces the cloud but not the engine, whose sequence runs on from the steps
    // before.
    step([](auto& x) { x.seedAround({2.0f, 1.0f, 0.0f, -3.14f}, kInf, 1e-12, kNaN); });
    // Headings near -3.14 and the observed 3.1 lie on either side of the wrap, only about 0.04
    // apart.
    step([](auto& x) { x.update(observation({2.0f, 1.0f, 0, 3.1f}, 0.05, 0.05, 0.1, true)); });
    return {library_digest.value(), plain_digest.value(), first_difference};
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

// Carries no state; it only binds the parameter type to the suite.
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
    // With map 0 the optional stays empty and the surface measurements are ignored; map 2 is a
    // table without segments.
    const CourseRun run = runCourse(config, map);
    // The plain filter keeps to the recording; the library's keeps to the plain one.
    EXPECT_EQ(run.plain_digest, c.expected) << std::hex << "the plain filter's digest 0x" << run.plain_digest;
    EXPECT_EQ(run.library_digest, c.expected)
        << std::hex << "actual 0x" << run.library_digest << std::dec << "; first difference from the plain filter: "
        << (run.first_difference.empty() ? "none" : run.first_difference);
}

// The counts and ratios choose the paths. One particle at 0.35 rounds to no injection, and its
// effective size of 1 exceeds the threshold of 0.5, so it is never resampled. A resampling ratio
// of 0 never resamples, and an injection ratio of 1 redraws the whole cloud. The names become
// parts of test names, so they must be unique and alphanumeric.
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
