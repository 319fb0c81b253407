#include "libvorn/drive/velocity_controller.h"

#include <cmath>
#include <limits>

#include "libvorn/foundation/log.h"

namespace libvorn::drive {
namespace {

using foundation::log::kWarn;

// A positive step below the normal range (subnormal) is too small to divide by:
// the quotient overflows or is meaningless.
constexpr double kSmallestDivisibleStep = std::numeric_limits<double>::min();  // seconds

}  // namespace

VelocityController::VelocityController(const foundation::PidGains& gains, const foundation::Feedforward& ff)
    : gains_(gains),
      ff_(ff) {}

void VelocityController::setGains(const foundation::PidGains& gains) { gains_ = gains; }
void VelocityController::setFeedforward(const foundation::Feedforward& ff) { ff_ = ff; }
foundation::PidGains& VelocityController::gains() { return gains_; }
const foundation::PidGains& VelocityController::gains() const { return gains_; }
foundation::Feedforward& VelocityController::ff() { return ff_; }
const foundation::Feedforward& VelocityController::ff() const { return ff_; }

double VelocityController::compute(double w_ref, double a_ref, double w_meas, double dt, double u_max,
                                   bool* saturated) {
    const double error = w_ref - w_meas;

    // The state must stay finite: a NaN or infinity stored here would poison
    // every later command. A sample that cannot be used leaves its part of the
    // state as it was, and the next good sample carries on from there.
    bool skipped = false;
    const double raw_derivative = dt > 0.0 ? (w_meas - previous_measurement_) / dt : 0.0;
    const double next_filtered = (raw_derivative - filtered_derivative_) * derivative_alpha_ + filtered_derivative_;
    if (std::isfinite(next_filtered) && !(dt > 0.0 && dt < kSmallestDivisibleStep)) {
        filtered_derivative_ = next_filtered;
    } else {
        skipped = true;
    }
    if (std::isfinite(w_meas)) {
        previous_measurement_ = w_meas;
    } else {
        skipped = true;
    }

    // -0.0 compares equal to 0 and gets no static term; NaN takes the signed branch.
    const double static_term = w_ref == 0.0 ? 0.0 : ff_.kS * std::copysign(1.0, w_ref);

    // Summation order is part of the contract (it fixes the rounding).
    double u = ff_.kV * w_ref;
    u += static_term;
    u += ff_.kA * a_ref;
    u += gains_.kp * error;
    u += gains_.ki * integral_;
    u += (-gains_.kd) * filtered_derivative_;

    // NaN u or NaN limit falls through both tests and leaves u unchanged.
    const double limit = std::fabs(u_max);
    double clamped = u;
    if (u < -limit) {
        clamped = -limit;
    } else if (u > limit) {
        clamped = limit;
    }
    if (saturated != nullptr) {
        *saturated = clamped != u;
    }

    if (gains_.ki > 0.0 && dt > 0.0) {
        const double excess = clamped - u;
        // While clamped, integrate only when the error pulls the output back inside.
        if (clamped == u || excess * error > 0.0) {
            const double next_integral = integral_ + (error + back_calculation_gain_ * excess) * dt;
            if (std::isfinite(next_integral)) {
                integral_ = next_integral;
            } else {
                skipped = true;
            }
        }
    }
    if (skipped) {
        VORN_LOG(kWarn, "VelocityController::compute skipped an unusable sample (w_ref={}, w_meas={}, dt={})", w_ref,
                 w_meas, dt);
    }
    return clamped;
}

void VelocityController::reset() {
    integral_ = 0.0;
    previous_measurement_ = 0.0;
    filtered_derivative_ = 0.0;
}

}  // namespace libvorn::drive
