// The robust options and the trust signals, each by its statistics with a
// fixed seed; tolerances follow from the sample sizes.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/localization/fast_exp_log.h"
#include "libvorn/localization/localization.h"
#include "libvorn/localization/map_geometry.h"
#include "libvorn/localization/motion_model.h"
#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/pose_tracker.h"
#include "libvorn/localization/robustness.h"
#include "libvorn/odometry/IOdometry.h"

namespace loc = libvorn::localization;
using libvorn::foundation::Pose;
using libvorn::map::WorldMap;
using loc::LocalizationConfig;
using loc::Observation;
using loc::ParticleFilter;
using loc::Robustness;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Moments {
    double mean_x = 0, mean_y = 0, sd_x = 0, sd_y = 0, sd_heading = 0;
};

// Weighted sample moments of the cloud (heading about 0).
Moments momentsOf(const std::vector<loc::Particle>& particles) {
    double w = 0, sx = 0, sy = 0;
    for (const loc::Particle& p : particles) {
        w += p.weight, sx += p.weight * p.pose.x, sy += p.weight * p.pose.y;
    }
    Moments m{sx / w, sy / w};
    double vx = 0, vy = 0, vh = 0;
    for (const loc::Particle& p : particles) {
        vx += p.weight * (p.pose.x - m.mean_x) * (p.pose.x - m.mean_x);
        vy += p.weight * (p.pose.y - m.mean_y) * (p.pose.y - m.mean_y);
        vh += p.weight * static_cast<double>(p.pose.heading) * p.pose.heading;
    }
    m.sd_x = std::sqrt(vx / w), m.sd_y = std::sqrt(vy / w), m.sd_heading = std::sqrt(vh / w);
    return m;
}

LocalizationConfig quietConfig(int particles, std::uint32_t seed) {
    LocalizationConfig c;
    c.particle_count = particles;
    c.process_translation_noise_m = 0.0;
    c.process_translation_noise_per_m = 0.0;
    c.process_heading_noise_rad = 0.0;
    c.process_heading_noise_per_rad = 0.0;
    c.rng_seed = seed;
    return c;
}

Robustness robotFrame(double forward, double strafe, double turn_per_rad) {
    Robustness r;
    r.motion_frame = loc::MotionFrame::kRobot;
    r.forward_noise_per_m = forward;
    r.strafe_noise_per_m = strafe;
    r.turn_noise_per_rad = turn_per_rad;
    return r;
}

// The mixture's exponential and logarithm agree with the library's within
// 1e-11 over their ranges.
TEST(FastExpLog, AgreeWithTheLibrary) {
    for (double x = -708.0; x <= 0.0; x += 0.0137) {
        ASSERT_NEAR(loc::fast_math::expNonPositive(x), std::exp(x), 1e-11 * std::exp(x)) << x;
    }
    EXPECT_EQ(loc::fast_math::expNonPositive(0.0), 1.0);
    EXPECT_EQ(loc::fast_math::expNonPositive(1e-300), 1.0);  // a positive argument counts as 0
    EXPECT_NEAR(loc::fast_math::expNonPositive(-1e6), std::exp(-708.0), 1e-11 * std::exp(-708.0));
    for (double x = 1e-300; x < 1e300; x *= 1.37) {
        ASSERT_NEAR(loc::fast_math::logPositive(x), std::log(x), 1e-11) << x;
    }
    for (double x = 0.5; x < 2.0; x += 0.001) {
        ASSERT_NEAR(loc::fast_math::logPositive(x), std::log(x), 1e-11) << x;
    }
}

TEST(RobotIncrement, RotatesTheTableDeltaIntoThePreviousHeading) {
    const loc::RobotIncrement inc = loc::robotIncrement(0.0f, 0.3f, 0.1f, static_cast<float>(std::numbers::pi / 2));
    EXPECT_NEAR(inc.forward, 0.3, 1e-7);
    EXPECT_NEAR(inc.left, 0.0, 1e-7);
    EXPECT_FLOAT_EQ(inc.turn, 0.1f);
}

// A fix turns the heading to 90 degrees; the odometry, still at 0, then sees
// 0.30 m along +x. In the robot frame the cloud goes where its heading points.
TEST(RobotFrameMotion, MovesEachParticleAlongItsOwnHeading) {
    ParticleFilter filter(quietConfig(64, 5), std::nullopt, {}, robotFrame(0, 0, 0));
    filter.seedAround(Pose{0.5f, 0.5f, 0.0f, static_cast<float>(std::numbers::pi / 2)}, 0, 0, 0);
    filter.propagateRobot(loc::robotIncrement(0.3f, 0.0f, 0.0f, 0.0f));
    EXPECT_NEAR(filter.estimate().x, 0.5, 1e-3);
    EXPECT_NEAR(filter.estimate().y, 0.8, 1e-3);

    ParticleFilter table(quietConfig(64, 5));
    table.seedAround(Pose{0.5f, 0.5f, 0.0f, static_cast<float>(std::numbers::pi / 2)}, 0, 0, 0);
    table.propagate(0.3f, 0.0f, 0.0f);
    EXPECT_NEAR(table.estimate().x, 0.8, 1e-3);  // the specified motion, unchanged
}

// A cloud with 13 degrees of heading spread driven 1 m forward spreads
// sideways by about sin(13 deg) m: std of sin(h) for h ~ N(0, s) is
// sqrt((1 - exp(-2 s^2)) / 2); its standard error at N is about sd / sqrt(2 N).
TEST(RobotFrameMotion, HeadingSpreadBecomesSidewaysSpread) {
    constexpr int kN = 8000;
    const double s = 13.0 * std::numbers::pi / 180.0;
    ParticleFilter filter(quietConfig(kN, 11), std::nullopt, {}, robotFrame(0, 0, 0));
    filter.seedAround(Pose{}, 0, 0, s);
    filter.propagateRobot(loc::RobotIncrement{1.0f, 0.0f, 0.0f});
    const double expected = std::sqrt((1.0 - std::exp(-2.0 * s * s)) / 2.0);
    EXPECT_NEAR(momentsOf(filter.particles()).sd_y, expected, 4.0 * expected / std::sqrt(2.0 * kN));
}

struct RobotNoiseCase {
    const char* name;
    loc::RobotIncrement step;
    double forward_per_m, strafe_per_m, turn_per_rad;
    double sd_forward, sd_left, sd_turn;  // expected after one step, worked out by hand
};

class RobotFrameNoise : public ::testing::TestWithParam<RobotNoiseCase> {};

// One step of a cloud at heading 0: forward, left and turn spread by the
// configured sigmas, within 4 standard errors (sd / sqrt(2 N)).
TEST_P(RobotFrameNoise, SpreadsAsConfigured) {
    const RobotNoiseCase& c = GetParam();
    constexpr int kN = 20000;
    LocalizationConfig config = quietConfig(kN, 3);
    config.process_translation_noise_m = 0.001;  // the fixed parts still count
    config.process_heading_noise_rad = 0.002;
    ParticleFilter filter(config, std::nullopt, {}, robotFrame(c.forward_per_m, c.strafe_per_m, c.turn_per_rad));
    filter.seedAround(Pose{}, 0, 0, 0);
    const double heading_before = 0.0;
    filter.propagateRobot(c.step);
    const Moments m = momentsOf(filter.particles());
    const double tol = 4.0 / std::sqrt(2.0 * kN);
    EXPECT_NEAR(m.sd_x, c.sd_forward, tol * c.sd_forward);
    EXPECT_NEAR(m.sd_y, c.sd_left, tol * c.sd_left + 1e-5);  // the turn moves y by forward * (small angle)
    EXPECT_NEAR(m.mean_x, c.step.forward, 4.0 * c.sd_forward / std::sqrt(kN));
    double turn_sd = 0.0, turn_mean = 0.0;
    for (const loc::Particle& p : filter.particles()) {
        turn_mean += (p.pose.heading - heading_before) / kN;
    }
    for (const loc::Particle& p : filter.particles()) {
        turn_sd += std::pow(p.pose.heading - heading_before - turn_mean, 2) / kN;
    }
    EXPECT_NEAR(std::sqrt(turn_sd), c.sd_turn, tol * c.sd_turn);
    EXPECT_NEAR(turn_mean, c.step.turn, 4.0 * c.sd_turn / std::sqrt(kN));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RobotFrameNoise,
    ::testing::Values(RobotNoiseCase{"forward", {0.01f, 0.0f, 0.0f}, 0.1, 0.05, 0.2, 0.002, 0.0015, 0.002},
                      RobotNoiseCase{"strafe", {0.0f, 0.02f, 0.0f}, 0.1, 0.5, 0.2, 0.003, 0.011, 0.002},
                      RobotNoiseCase{"turn", {0.0f, 0.0f, 0.1f}, 0.1, 0.05, 0.2, 0.001, 0.001, 0.022}),
    [](const auto& info) { return std::string(info.param.name); });

// A map with one line along y at x = 100 cm, on a 300 x 200 cm table.
WorldMap oneLine() {
    WorldMap m;
    m.width = 300;
    m.height = 200;
    m.segments.push_back({loc::kLineSegment, 100, 10, 100, 190, 2});
    return m;
}

Observation lineSeen(float forward_cm) {
    Observation o;
    o.sigma = {kInf, kInf, kInf};
    o.surface_measurements.push_back({Observation::SurfaceKind::LINE, {forward_cm, 0}, true, 0.5});
    return o;
}

// A misread (a line "seen" far from any line): with the mixture no particle
// outweighs another by more than 1 / p, whatever the distances.
TEST(FalseReadingMixture, OneMisreadsPullIsBounded) {
    for (const double p : {0.01, 0.05, 0.2}) {
        Robustness r;
        r.false_reading_probability = p;
        LocalizationConfig config = quietConfig(500, 17);
        config.observation_injection_ratio = 0.0;
        config.resample_effective_sample_ratio = 0.0;  // keep the weights to look at them
        ParticleFilter filter(config, oneLine(), {}, r);
        filter.seedAround(Pose{1.4f, 1.0f, 0.0f, 0.0f}, 0.1, 0.1, 0.05);  // 30-50 cm from the line
        filter.update(lineSeen(0.0f));
        double lo = kInf, hi = 0.0;
        for (const loc::Particle& q : filter.particles()) {
            lo = std::min(lo, q.weight), hi = std::max(hi, q.weight);
        }
        EXPECT_LE(hi / lo, (1.0 / p) * (1.0 + 1e-9)) << "p = " << p;
    }
    // Without it the same reading leaves a handful of particles all the weight.
    LocalizationConfig config = quietConfig(500, 17);
    config.observation_injection_ratio = 0.0;
    config.resample_effective_sample_ratio = 0.0;
    ParticleFilter plain(config, oneLine());
    plain.seedAround(Pose{1.4f, 1.0f, 0.0f, 0.0f}, 0.1, 0.1, 0.05);
    plain.update(lineSeen(0.0f));
    EXPECT_LT(plain.effectiveSampleSize(), 20.0);
}

// The gate's distance is the Mahalanobis distance of the fix from the cloud,
// cloud covariance plus the fix's own: a fix just inside the gate is taken,
// one just outside is refused and counted, and a forced one is taken.
TEST(FixGate, PassesAndRefusesAtItsThreshold) {
    constexpr double kGate = 4.0;
    Robustness r;
    r.fix_gate_sigma = kGate;
    const auto run = [&](double distance_sigma, bool force) {
        loc::PoseTracker tracker(quietConfig(2000, 23), std::nullopt, {}, r);
        tracker.applySeed(loc::SeedRequest{loc::SeedRequest::Kind::kAround, Pose{1.0f, 1.0f, 0, 0}, {0.02, 0.02, 0.01}},
                          std::nullopt);
        const loc::CloudMoments m = *tracker.filter().moments();
        const double fix_sigma = 0.005;
        const double sd = std::sqrt(m.covariance[0][0] + fix_sigma * fix_sigma);
        Observation fix;
        fix.pose = Pose{static_cast<float>(m.mean[0] + distance_sigma * sd), static_cast<float>(m.mean[1]), 0,
                        static_cast<float>(m.mean[2])};
        fix.sigma = {fix_sigma, kInf, kInf};
        const Pose before = tracker.estimate();
        const loc::UpdateOutcome outcome = tracker.applyObservation(fix, std::nullopt, force);
        EXPECT_NEAR(*outcome.fix_distance, distance_sigma, 1e-3);
        return std::tuple{outcome.applied, tracker.trustSignals().fixes_gated, before.x != tracker.estimate().x};
    };
    EXPECT_EQ(run(kGate - 0.01, false), std::tuple(true, 0u, true));
    EXPECT_EQ(run(kGate + 0.01, false), std::tuple(false, 1u, false));
    EXPECT_EQ(run(kGate + 0.01, true), std::tuple(true, 0u, true));
}

// A prior N(0, 2 cm) and a fix at +2 cm with sigma 2 cm: Bayes gives the
// posterior N(1 cm, 1.41 cm); the same fix again N(1.33 cm, 1.15 cm). With
// weights that multiply the filter lands there; as specified it does not.
// The mean's standard error is about sd / sqrt(Neff) (Neff > N / 2 here):
// 4 of them are under 0.1 mm.
TEST(MultiplyWeights, GaussianPriorAndFixGiveTheAnalyticPosterior) {
    constexpr int kN = 20000;
    Observation fix;
    fix.pose = Pose{0.02f, 0.0f, 0.0f, 0.0f};
    fix.sigma = {0.02, kInf, kInf};
    const double tol = 4.0 * 0.0141 / std::sqrt(kN / 2.0);
    Robustness r;
    r.multiply_weights = true;
    ParticleFilter bayes(quietConfig(kN, 29), std::nullopt, {}, r);
    bayes.seedAround(Pose{}, 0.02, 0.0001, 0.0001);
    bayes.update(fix);
    EXPECT_NEAR(momentsOf(bayes.particles()).mean_x, 0.01, tol);
    EXPECT_NEAR(momentsOf(bayes.particles()).sd_x, 0.02 / std::sqrt(2.0), 0.05 * 0.0141);
    bayes.update(fix);
    EXPECT_NEAR(momentsOf(bayes.particles()).mean_x, 0.04 / 3.0, tol);

    ParticleFilter plain(quietConfig(kN, 29));
    plain.seedAround(Pose{}, 0.02, 0.0001, 0.0001);
    plain.update(fix);
    const double once = momentsOf(plain.particles()).mean_x;
    EXPECT_GT(once, 0.0125);  // about 1.41 cm: the fix counts twice, and injected particles as if drawn from the prior
    plain.update(fix);
    EXPECT_NEAR(momentsOf(plain.particles()).mean_x, once, 0.002);  // the second fix changes little
}

TEST(KeepOnTable, ParticlesOffTheTableGetNoWeight) {
    Robustness r;
    r.keep_on_table = true;
    LocalizationConfig config = quietConfig(400, 31);
    config.observation_injection_ratio = 0.0;
    config.resample_effective_sample_ratio = 0.0;
    ParticleFilter filter(config, oneLine(), {}, r);
    filter.seedAround(Pose{0.0f, 1.0f, 0.0f, 0.0f}, 0.05, 0.05, 0.01);  // half of it beyond x = 0
    Observation nothing;
    nothing.sigma = {kInf, kInf, kInf};
    filter.update(nothing);
    int off = 0;
    for (const loc::Particle& p : filter.particles()) {
        if (p.pose.x < 0.0f) {
            ++off;
            EXPECT_EQ(p.weight, 0.0);
        }
    }
    EXPECT_GT(off, 100);
}

// Over the table, or a region: within it, and spread as a uniform one is.
TEST(SeedUniform, CoversTheRegionAndEveryHeading) {
    constexpr int kN = 10000;
    ParticleFilter filter(quietConfig(kN, 37), oneLine());
    filter.seedUniform(*filter.tableRegion());
    const Moments m = momentsOf(filter.particles());
    // Uniform over [0, 3] x [0, 2] m: means 1.5 and 1, sds 3 / sqrt(12) and 2 / sqrt(12).
    EXPECT_NEAR(m.mean_x, 1.5, 4.0 * 0.866 / std::sqrt(kN));
    EXPECT_NEAR(m.mean_y, 1.0, 4.0 * 0.577 / std::sqrt(kN));
    EXPECT_NEAR(m.sd_heading, std::numbers::pi / std::sqrt(3.0), 0.05);
    for (const loc::Particle& p : filter.particles()) {
        ASSERT_TRUE(p.pose.x >= 0.0f && p.pose.x <= 3.0f && p.pose.y >= 0.0f && p.pose.y <= 2.0f);
    }
}

// A simple odometry for the service: a pose the test sets.
class SetOdometry : public libvorn::odometry::IOdometry {
public:
    Pose getPose() override { return pose; }
    Pose pose{0.3f, 0.3f, 0.0f, 0.0f};
};

// Seeding honours the sigmas given; the service refuses meaningless ones.
TEST(Seed, HonoursTheSigmasAndRefusesNonsense) {
    auto odometry = std::make_shared<SetOdometry>();
    LocalizationConfig config = quietConfig(10000, 41);
    loc::Localization service(odometry, config, std::nullopt, loc::TickSource::kCaller);
    service.seed(Pose{1.0f, 0.5f, 0.0f, 0.0f}, {0.03, 0.01, 0.05});
    const Moments m = momentsOf(service.getParticles());
    const double tol = 4.0 / std::sqrt(2.0 * 10000);
    EXPECT_NEAR(m.sd_x, 0.03, tol * 0.03);
    EXPECT_NEAR(m.sd_y, 0.01, tol * 0.01);
    EXPECT_NEAR(m.sd_heading, 0.05, tol * 0.05 + 1e-4);
    EXPECT_TRUE(service.initialized());
    EXPECT_THROW(service.seed(Pose{}, {-1.0, 0.0, 0.0}), std::invalid_argument);
    EXPECT_THROW(service.seed(Pose{}, {kInf, 0.0, 0.0}), std::invalid_argument);
    EXPECT_THROW(service.seedUniform(), std::invalid_argument);  // no map
    EXPECT_THROW(service.seedUniform(loc::TableRegion{0, 0, 0, 1}), std::invalid_argument);
}

TEST(RobustnessCheck, NamesTheFieldWithoutAMeaning) {
    struct Case {
        void (*spoil)(Robustness&);
        const char* field;
    };
    const Case cases[] = {
        {[](Robustness& r) { r.forward_noise_per_m = -1; }, "forward_noise_per_m"},
        {[](Robustness& r) { r.turn_noise_per_m = kInf; }, "turn_noise_per_m"},
        {[](Robustness& r) { r.false_reading_probability = 1.0; }, "false_reading_probability"},
        {[](Robustness& r) { r.fix_gate_sigma = 0.0; }, "fix_gate_sigma"},
        {[](Robustness& r) { r.recovery_max_share = 1.5; }, "recovery_max_share"},
        {[](Robustness& r) { r.likelihood_long_rate = 0.0; }, "likelihood_long_rate"},
        {[](Robustness& r) { r.health.lost_odometry_stale_s = std::nan(""); }, "health.lost_odometry_stale_s"},
    };
    EXPECT_NO_THROW(loc::checkRobustness(Robustness{}));
    for (const Case& c : cases) {
        Robustness r;
        c.spoil(r);
        try {
            loc::checkRobustness(r);
            ADD_FAILURE() << c.field << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(c.field) + " must be"), std::string::npos) << e.what();
        }
    }
}

// Health from the signals: the odometry that stops, a wide cloud, a fix that disagrees.
TEST(Health, FrozenOdometryIsLostWithinHalfASecond) {
    auto odometry = std::make_shared<SetOdometry>();
    loc::Localization service(odometry, quietConfig(200, 43), std::nullopt, loc::TickSource::kCaller);
    for (int i = 0; i < 100; ++i) {  // moving: 1 mm a tick
        odometry->pose.x += 0.001f;
        service.tick();
        ASSERT_NE(service.status().health, loc::Health::kLost) << i;
    }
    int ticks_to_lost = 0;
    while (service.status().health != loc::Health::kLost && ticks_to_lost < 1000) {
        service.tick();  // the same reading, bit for bit
        ++ticks_to_lost;
    }
    EXPECT_EQ(ticks_to_lost, 50);  // 0.5 s of 10 ms ticks
    EXPECT_NEAR(*service.status().seconds_since_odometry_change, 0.5, 1e-9);
}

TEST(Health, AssessedFromTheSignals) {
    const loc::HealthThresholds t;
    loc::TrustSignals s;
    EXPECT_EQ(loc::assessHealth(s, t, false), loc::Health::kTracking);
    s.covariance[0][0] = 0.04 * 0.04;
    EXPECT_EQ(loc::assessHealth(s, t, false), loc::Health::kUncertain);
    s.covariance[1][1] = 0.11 * 0.11;
    EXPECT_EQ(loc::assessHealth(s, t, false), loc::Health::kLost);
    s = {};
    s.likelihood_short = 0.01, s.likelihood_long = 0.5;
    EXPECT_EQ(loc::assessHealth(s, t, false), loc::Health::kLost);
    s.likelihood_short = 0.1;
    EXPECT_EQ(loc::assessHealth(s, t, false), loc::Health::kUncertain);
    s = {};
    EXPECT_EQ(loc::assessHealth(s, t, true), loc::Health::kLost);
    s.distance_since_fix_m = 3.5;
    EXPECT_EQ(loc::assessHealth(s, t, false), loc::Health::kUncertain);
}

// A fix far from a confident cloud: refused by the gate, and LOST for
// fix_alarm_s either way; covariance and Neff reported, nothing estimated differently.
TEST(Health, DisagreeingFixRaisesTheAlarm) {
    auto odometry = std::make_shared<SetOdometry>();
    Robustness r;
    r.fix_gate_sigma = 5.0;
    loc::Localization service(odometry, quietConfig(200, 47), std::nullopt, loc::TickSource::kCaller, {}, r);
    service.tick();
    Observation wrong;
    wrong.pose = Pose{0.5f, 0.3f, 0.0f, 0.0f};  // 20 cm off
    wrong.sigma = {0.005, 0.005, 0.01};
    const Pose before = service.getPose();
    service.observe(wrong);
    EXPECT_EQ(service.getPose(), before);
    loc::LocalizationStatus status = service.status();
    EXPECT_EQ(status.fixes_gated, 1u);
    EXPECT_EQ(status.health, loc::Health::kLost);
    EXPECT_GT(status.covariance[0][0], 0.0);
    for (int i = 0; i < 101; ++i) {
        odometry->pose.x += 0.0001f;
        service.tick();
    }
    EXPECT_NE(service.status().health, loc::Health::kLost);
    service.observe(wrong, true);  // forced: taken
    EXPECT_NEAR(service.getPose().x, 0.5, 0.01);
    EXPECT_EQ(service.status().fixes_gated, 1u);
}

}  // namespace
