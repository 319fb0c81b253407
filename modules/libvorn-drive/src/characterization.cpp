/*
 * Excites the three body axes one after the other and fits a feedforward model, command = kS
 * sign(v) + kV v + kA a, to the response of each. CharacterizationRoutine::update is meant to run
 * once per control cycle: it files the period that has just ended under the command held during
 * it, advances the clock and returns the next set-point. record turns a sliding window of such
 * periods into samples, and fit passes these to fitFeedforward, which solves the least-squares
 * problem through solve3. The fit is therefore useful only after the routine has moved the axis.
 */
#include "libvorn/drive/characterization.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace libvorn::drive {
namespace {

void requirePositive(double value, const char* field) {
    if (!(std::isfinite(value) && value > 0.0)) {
        throw std::invalid_argument(std::string("CharacterizationConfig: ") + field + " must be finite and > 0");
    }
}

// Solves the 3x3 system m x = b by Gaussian elimination with partial
// pivoting; false when it is singular (relative to its scale).
bool solve3(double m[3][3], double b[3], double x[3]) {
    double scale = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            scale = std::max(scale, std::fabs(m[r][c]));
        }
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r) {
            pivot = std::fabs(m[r][col]) > std::fabs(m[pivot][col]) ? r : pivot;
        }
        // The threshold grows with the largest entry, so the test does not depend on the units of
        // the samples. Written as a negation, it also rejects a NaN pivot and an all-zero matrix,
        // where 0 > 0 is false.
        if (!(std::fabs(m[pivot][col]) > 1e-12 * scale)) {
            return false;
        }
        std::swap(m[pivot], m[col]);
        std::swap(b[pivot], b[col]);
        for (int r = col + 1; r < 3; ++r) {
            const double f = m[r][col] / m[col][col];
            for (int c = col; c < 3; ++c) {
                m[r][c] -= f * m[col][c];
            }
            b[r] -= f * b[col];
        }
    }
    // Back substitution runs from the last row up, because row r needs the x values of the columns
    // to its right.
    for (int r = 2; r >= 0; --r) {
        double sum = b[r];
        for (int c = r + 1; c < 3; ++c) {
            sum -= m[r][c] * x[c];
        }
        x[r] = sum / m[r][r];
    }
    return true;
}

}  // namespace

FeedforwardFit fitFeedforward(const std::vector<CharacterizationSample>& samples) {
    if (samples.size() < 3) {
        throw std::invalid_argument("fitFeedforward: at least 3 moving samples are needed");
    }
    // Normal equations of the least-squares fit: the sums of row times row and row times command
    // are all that solve3 needs.
    double normal[3][3] = {};
    double rhs[3] = {};
    double mean = 0.0;
    for (const CharacterizationSample& s : samples) {
        // The sign term lets kS oppose motion in both directions: a sample at -0.5 m/s without
        // acceleration gives the row {-1, -0.5, 0}.
        const double row[3] = {std::copysign(1.0, s.velocity), s.velocity, s.acceleration};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                normal[r][c] += row[r] * row[c];
            }
            rhs[r] += row[r] * s.command;
        }
        mean += s.command;
    }
    mean /= static_cast<double>(samples.size());
    double k[3] = {};
    // Singular means that the columns cannot be told apart. Samples that all have zero
    // acceleration, for example, leave the third column empty, so kA is undetermined.
    if (!solve3(normal, rhs, k)) {
        throw std::invalid_argument("fitFeedforward: the samples do not determine kS, kV and kA");
    }
    double residual = 0.0;
    double total = 0.0;
    for (const CharacterizationSample& s : samples) {
        const double predicted = k[0] * std::copysign(1.0, s.velocity) + k[1] * s.velocity + k[2] * s.acceleration;
        residual += (s.command - predicted) * (s.command - predicted);
        total += (s.command - mean) * (s.command - mean);
    }
    // The middle value is the coefficient of determination, 1 for a perfect fit. Equal commands
    // make total zero, and 0 is returned instead of dividing by it.
    return {{k[0], k[1], k[2]}, total > 0.0 ? 1.0 - residual / total : 0.0, samples.size()};
}

void CharacterizationConfig::validate() const {
    requirePositive(ramp_rate, "ramp_rate");
    requirePositive(ramp_s, "ramp_s");
    requirePositive(step, "step");
    requirePositive(step_s, "step_s");
    requirePositive(rest_s, "rest_s");
    requirePositive(yaw_scale, "yaw_scale");
    requirePositive(min_speed, "min_speed");
    // With a window of 0, record would go on with an empty deque, a zero span and no last period
    // to read.
    if (window < 1) {
        throw std::invalid_argument("CharacterizationConfig: window must be >= 1");
    }
}

CharacterizationRoutine::CharacterizationRoutine(const CharacterizationConfig& config)
    : config_(config) {
    config_.validate();
}

double CharacterizationRoutine::axisDuration() const {
    return config_.ramp_s + config_.rest_s + config_.step_s + config_.rest_s;
}

double CharacterizationRoutine::duration() const { return 3.0 * axisDuration(); }

bool CharacterizationRoutine::finished() const { return time_ >= duration(); }

// t counts from the start of the axis. With ramp_s 4, rest_s 1 and step_s 2, t = 4.5 shifts to
// -0.5 and gives 0, 5.5 shifts to 0.5 and gives the step, and 7.2 shifts to 2.2 and gives 0 again.
double CharacterizationRoutine::setPoint(double t) const {
    if (t < config_.ramp_s) {
        return config_.ramp_rate * t;
    }
    t -= config_.ramp_s + config_.rest_s;
    return t >= 0.0 && t < config_.step_s ? config_.step : 0.0;
}

foundation::ChassisVelocity CharacterizationRoutine::update(const foundation::ChassisVelocity& measured, double dt) {
    const double velocity[3] = {measured.vx, measured.vy, measured.wz};
    // The command returned by the previous call acted during the period that ends now, so it is
    // read before command_ is overwritten below.
    const double held[3] = {command_.vx, command_.vy, command_.wz};
    if (dt > 0.0 && std::isfinite(dt) && !finished()) {
        const auto axis = static_cast<std::size_t>(time_ / axisDuration());
        const double scale = axis == 2 ? config_.yaw_scale : 1.0;
        // The axis was chosen from the time before this step, so a period that crosses into the
        // next axis still counts for the one it started in.
        time_ += dt;
        if (std::isfinite(velocity[axis])) {
            record(axis, {held[axis], previous_velocity_[axis], velocity[axis], dt}, config_.min_speed * scale);
        }
    }
    for (int i = 0; i < 3; ++i) {
        previous_velocity_[i] = velocity[i];
    }
    // Clearing first keeps the two idle axes at zero and leaves a full stop once the routine has
    // finished.
    command_ = {};
    if (!finished()) {
        const auto axis = static_cast<std::size_t>(time_ / axisDuration());
        const double value = setPoint(time_ - static_cast<double>(axis) * axisDuration());
        (axis == 0   ? command_.vx
         : axis == 1 ? command_.vy
                     : command_.wz) = axis == 2 ? value * config_.yaw_scale : value;
    }
    return command_;
}

void CharacterizationRoutine::record(std::size_t axis, const Period& period, double min_speed) {
    std::deque<Period>& recent = recent_[axis];
    recent.push_back(period);
    if (recent.size() > config_.window) {
        recent.pop_front();
    }
    if (recent.size() < config_.window) {
        return;
    }
    // Averages over the window: mean(command) = kS + kV mean(v) + kA mean(a),
    // with mean(a) the velocity change over the window's time.
    double span = 0.0;
    double command = 0.0;
    double velocity = 0.0;
    // Weighting by dt lets uneven cycles count by their length: commands 1 and 2 held for 0.01 s
    // and 0.03 s average 0.07 / 0.04 = 1.75.
    for (const Period& p : recent) {
        span += p.dt;
        command += p.command * p.dt;
        velocity += 0.5 * (p.start_velocity + p.end_velocity) * p.dt;
    }
    if (std::fabs(velocity / span) < min_speed) {
        return;  // at rest or nearly: static friction and quantisation, not the model
    }
    const double t = time_ - static_cast<double>(axis) * axisDuration();
    samples_[axis].push_back(
        {t, command / span, velocity / span, (recent.back().end_velocity - recent.front().start_velocity) / span});
}

const std::vector<CharacterizationSample>& CharacterizationRoutine::samples(std::size_t axis) const {
    if (axis > 2) {
        throw std::invalid_argument("CharacterizationRoutine: axis must be 0, 1 or 2");
    }
    return samples_[axis];
}

FeedforwardFit CharacterizationRoutine::fit(std::size_t axis) const { return fitFeedforward(samples(axis)); }

// Replaces only the feedforward gains in its own copy. Each axis needs a solvable set of samples;
// if one fit throws, the caller's settings are unchanged.
ChassisVelocityControlConfig CharacterizationRoutine::applyTo(ChassisVelocityControlConfig config) const {
    config.vx.ff = fit(0).ff;
    config.vy.ff = fit(1).ff;
    config.wz.ff = fit(2).ff;
    return config;
}

}  // namespace libvorn::drive
