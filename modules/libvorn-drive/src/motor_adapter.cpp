#include "libvorn/drive/motor_adapter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "libvorn/foundation/int_conversion.h"
#include "libvorn/foundation/log.h"
#include "libvorn/hal/speed_mode.h"

namespace libvorn::drive {
namespace {

using foundation::log::kWarn;
using hal::motor::kVelocityCommandRateHz;

constexpr double kPlausibleAngleRad = 10.0 * std::numbers::pi;  // five wheel revolutions
constexpr std::int64_t kFallbackBoundTicks = 500000;
// A positive step below the normal range (subnormal) is too small to divide by.
constexpr double kSmallestDivisibleStep = std::numeric_limits<double>::min();  // seconds

// Largest encoder change accepted between two updates, in ticks.
std::int64_t plausibilityBound(double ticks_to_rad) {
    if (!(ticks_to_rad > 0.0)) {
        return kFallbackBoundTicks;
    }
    const double bound = kPlausibleAngleRad / ticks_to_rad;
    // A tiny factor would overflow the cast; no int32 encoder delta can reach this anyway.
    if (bound >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(bound);  // truncation toward zero
}

}  // namespace

MotorAdapter::MotorAdapter(hal::motor::IMotor* motor)
    : motor_(motor) {
    if (motor == nullptr) {
        VORN_LOG(kWarn, "MotorAdapter constructed with null motor pointer");
    }
}

void MotorAdapter::setVelocity(double w_ref, double dt) {
    if (motor_ == nullptr) {
        return;
    }
    const double ticks_to_rad = motor_->getCalibration().ticks_to_rad;
    const std::int32_t command =
        ticks_to_rad > 0.0 ? foundation::roundToInt32(w_ref / (ticks_to_rad * kVelocityCommandRateHz)) : 0;
    motor_->setVelocity(command);
    // In speed mode the encoder must not be read at all.
    if (!hal::isSpeedModeActive()) {
        updateEncoderVelocity(dt);
    }
}

double MotorAdapter::getVelocity() const { return velocity_; }

void MotorAdapter::brake() {
    if (motor_ != nullptr) {
        motor_->brake();
    }
}

void MotorAdapter::updateEncoderVelocity(double dt) {
    if (motor_ == nullptr || !(dt > 0.0)) {
        return;
    }
    const std::int64_t cur = motor_->getPosition();
    if (!baseline_valid_) {
        baseline_ = cur;
        baseline_valid_ = true;
        return;
    }
    const std::int64_t delta = cur - baseline_;
    const hal::motor::MotorCalibration& calibration = motor_->getCalibration();
    const double ticks_to_rad = calibration.ticks_to_rad;
    const std::int64_t bound = plausibilityBound(ticks_to_rad);
    if ((delta < 0 ? -delta : delta) > bound) {
        const int port = motor_->getPort();
        VORN_LOG(kWarn,
                 "MotorAdapter::updateEncoderVelocity port={} implausible delta {} ticks (prev={}, cur={}) — "
                 "resyncing baseline",
                 port, delta, baseline_, cur);
        baseline_ = cur;
        velocity_ = 0.0;
        return;
    }
    baseline_ = cur;
    const double alpha = std::clamp(calibration.vel_lpf_alpha, 0.0, 1.0);
    const double raw = (static_cast<double>(delta) * ticks_to_rad) / dt;  // rad/s
    const double next = raw * alpha + (1.0 - alpha) * velocity_;
    // A non-finite estimate would stay so for good (0 x inf on a still wheel):
    // keep the previous one; the moved baseline makes the next update fresh.
    if (!std::isfinite(next) || dt < kSmallestDivisibleStep) {
        VORN_LOG(kWarn,
                 "MotorAdapter::updateEncoderVelocity port={} unusable sample ({} ticks over {} s) — estimate kept",
                 motor_->getPort(), delta, dt);
        return;
    }
    velocity_ = next;
}

void MotorAdapter::resetEncoderTracking() {
    baseline_valid_ = false;
    velocity_ = 0.0;
}

hal::motor::IMotor* MotorAdapter::getMotor() const { return motor_; }

}  // namespace libvorn::drive
