#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <vector>

#include "libvorn/drive/drive.h"
#include "libvorn/foundation/types.h"

namespace libvorn::drive {

// Least-squares fit of command = kS x sign(v) + kV x v + kA x a over samples
// of one axis (command and v in the unit of the drive's set-point, m/s or
// rad/s; a in that unit per second).
struct FeedforwardFit {
    foundation::Feedforward ff{0.0, 0.0, 0.0};
    double r_squared = 0.0;  // share of the command's variance the fit explains
    std::size_t samples = 0;
};

struct CharacterizationSample {
    double t = 0.0;             // s since the axis's tests began
    double command = 0.0;       // set-point held over the last period
    double velocity = 0.0;      // measured, mean over the last period
    double acceleration = 0.0;  // measured, over the last period
};

// \throw std::invalid_argument "fitFeedforward: at least 3 moving samples
// are needed" or "fitFeedforward: the samples do not determine kS, kV and
// kA" (a ramp and a step are needed: constant speed alone leaves kA open).
FeedforwardFit fitFeedforward(const std::vector<CharacterizationSample>& samples);

// Schedule of the tests, per axis (x, y, then rotation). Translation values
// in m/s; the rotation axis takes each value times yaw_scale (rad/m).
struct CharacterizationConfig {
    double ramp_rate = 0.05;   // m/s per s: the quasistatic ramp
    double ramp_s = 4.0;       // s
    double step = 0.2;         // m/s: the dynamic step
    double step_s = 1.5;       // s
    double rest_s = 0.6;       // s at rest after each test
    double yaw_scale = 5.0;    // rad/m
    double min_speed = 0.005;  // m/s (times yaw_scale for rotation): slower samples are left out
    // Periods per sample: each sample averages the command, the velocity and
    // the acceleration over this many periods, so that noise in the measured
    // velocity does not shrink kA (it would, differenced over one period).
    std::size_t window = 5;

    // \throw std::invalid_argument "CharacterizationConfig: <field> must be
    // finite and > 0" (window: "must be >= 1").
    void validate() const;

    bool operator==(const CharacterizationConfig&) const = default;
};

// Drive characterisation: a quasistatic ramp and a dynamic step per body
// axis, run open loop through a Drive whose controllers pass the set-point
// through (the default ChassisVelocityControlConfig), then kS, kV, kA per
// axis by least squares. The program calls update() once per cycle with the
// measured body velocity (Drive::estimateState on the robot; the true
// velocity on a simulation) and sends the returned set-point.
class CharacterizationRoutine {
public:
    // \throw std::invalid_argument from CharacterizationConfig::validate.
    explicit CharacterizationRoutine(const CharacterizationConfig& config = {});

    // dt: seconds since the previous update (> 0, else the cycle is not
    // recorded). Returns the body-frame set-point for the next period; zero
    // once finished.
    foundation::ChassisVelocity update(const foundation::ChassisVelocity& measured, double dt);
    bool finished() const;
    double duration() const;  // s, all three axes

    // 0: vx, 1: vy, 2: wz.
    const std::vector<CharacterizationSample>& samples(std::size_t axis) const;
    // \throw std::invalid_argument "CharacterizationRoutine: axis must be 0, 1 or 2", or from fitFeedforward.
    FeedforwardFit fit(std::size_t axis) const;
    // `config` with each axis's feed-forward replaced by its fit; PID gains kept.
    ChassisVelocityControlConfig applyTo(ChassisVelocityControlConfig config) const;

private:
    double axisDuration() const;
    double setPoint(double t_in_axis) const;  // m/s, before yaw_scale

    CharacterizationConfig config_;
    double time_ = 0.0;  // s since the start
    struct Period {
        double command;         // held over the period
        double start_velocity;  // measured at its start
        double end_velocity;    // and at its end
        double dt;              // s
    };
    void record(std::size_t axis, const Period& period, double min_speed);

    double previous_velocity_[3] = {0.0, 0.0, 0.0};
    std::array<std::deque<Period>, 3> recent_;  // the last `window` periods per axis
    foundation::ChassisVelocity command_{};     // held over the coming period
    std::array<std::vector<CharacterizationSample>, 3> samples_;
};

}  // namespace libvorn::drive
