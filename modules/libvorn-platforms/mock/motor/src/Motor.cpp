/*
 * Turns motor commands into writes to the process-wide port registers and answers readings from
 * them, so motors on the same port share one state. Calibration, gains and the back-EMF simulation
 * belong to each object instead. Inversion is applied to a command's sign before it is recorded.
 */
#include "libvorn/hal/motor/Motor.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "libvorn/foundation/int_conversion.h"
#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/hardware_state.h"
#include "libvorn/hal/speed_mode.h"

namespace libvorn::hal::motor {
namespace {

using foundation::log::kInfo;
namespace detail = mock::detail;

// Keeps the divisor in getBemf above zero.
constexpr double kMinBemfTimeConstant_s = 1e-6;
constexpr double kNanosecondsPerSecond = 1e9;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Motor::Motor(int port, bool inverted, const MotorCalibration& calibration)
    : port_(port),
      inverted_(inverted),
      calibration_(calibration) {
    // Validation comes first because a throwing constructor runs no destructor, so a port claimed
    // earlier would stay claimed.
    calibration_.validate();
    detail::claimPort(port_);
}

Motor::~Motor() {
    // The port is stopped while it is still claimed.
    brake();
    detail::releasePort(port_);
}

void Motor::setSpeed(int percent) {
    if (percent < -kMaxSpeedPercent || percent > kMaxSpeedPercent) {
        throw std::out_of_range("speed -100 - 100");
    }
    // Zero percent keeps this off code. On an inverted motor, -30 gives forward with magnitude 30
    // x 4 = 120.
    std::uint8_t direction = mock::kDirectionOff;
    if (percent != 0) {
        const bool forward = inverted_ ? percent < 0 : percent > 0;
        direction = forward ? mock::kDirectionForward : mock::kDirectionReverse;
    }
    detail::setOutput(port_, direction, (percent < 0 ? -percent : percent) * mock::kSpeedMagnitudePerPercent,
                      mock::kCommandPercent);
}

void Motor::setVelocity(int velocity) {
    // Widened so that negating INT_MIN for an inverted motor stays defined.
    const std::int64_t signed_velocity = inverted_ ? -static_cast<std::int64_t>(velocity) : velocity;
    // An inverted INT_MIN arrives as 2147483648 and is recorded as 2147483647.
    detail::setVelocityRegister(port_, signed_velocity);
    // Each velocity command restarts the simulated response, even when the velocity is unchanged.
    if (bemf_simulation_) {
        velocity_command_time_ = steadyNowNs();
    }
}

void Motor::auxiliaryCommandA() {}

void Motor::auxiliaryCommandB() {}

int Motor::getPosition() {
    // In speed mode this throws before the register is read.
    ensureBemfAvailable("Motor::getPosition");
    return detail::readPosition(port_);
}

int Motor::getBemf() {
    if (bemf_simulation_) {
        const double elapsed_s = static_cast<double>(steadyNowNs() - velocity_command_time_) / kNanosecondsPerSecond;
        // Written so that a NaN time constant also takes the floor.
        const double tau_s =
            bemf_time_constant_ > kMinBemfTimeConstant_s ? bemf_time_constant_ : kMinBemfTimeConstant_s;
        // With target 1000 and a time constant of 0.5 s, the reading 0.5 s after the command is
        // 1000 x (1 - 1/e), which rounds to 632.
        const double reading = static_cast<double>(bemf_target_) * (1.0 - std::exp(-elapsed_s / tau_s));
        return foundation::roundToInt32(reading);
    }
    return foundation::saturatingToInt32(static_cast<double>(detail::readBemf(port_)));
}

bool Motor::auxiliaryQuery() { return true; }

void Motor::brake() {
    detail::setOutput(port_, mock::kDirectionOff, 0, mock::kCommandStop);
    VORN_LOG(kInfo, "Mock Motor port={} brake", port_);
}

void Motor::off() {
    // Records the same values as brake; only the log line differs.
    detail::setOutput(port_, mock::kDirectionOff, 0, mock::kCommandStop);
    VORN_LOG(kInfo, "Mock Motor port={} off", port_);
}

void Motor::auxiliaryCommandC() {}

const MotorCalibration& Motor::getCalibration() const { return calibration_; }

void Motor::setCalibration(const MotorCalibration& new_calibration) {
    // A throw here leaves the previous calibration and gains in place.
    new_calibration.validate();
    calibration_ = new_calibration;
    // Without gains in the new calibration, the stored ones stay as they were.
    if (calibration_.has_pid_gains) {
        setFirmwarePidGains(static_cast<float>(calibration_.kp), static_cast<float>(calibration_.ki),
                            static_cast<float>(calibration_.kd));
    }
    VORN_LOG(kInfo, "Mock Motor port={} setCalibration ticks_to_rad={}", port_, calibration_.ticks_to_rad);
}

int Motor::getPort() const { return port_; }

bool Motor::isInverted() const { return inverted_; }

// The gains are only kept for getFirmwarePidGains and change no register.
void Motor::setFirmwarePidGains(float kp, float ki, float kd) {
    firmware_kp_ = kp;
    firmware_ki_ = ki;
    firmware_kd_ = kd;
    VORN_LOG(kInfo, "Mock Motor port={} setFirmwarePidGains kp={} ki={} kd={}", port_, kp, ki, kd);
}

void Motor::getFirmwarePidGains(float& kp, float& ki, float& kd) const {
    kp = firmware_kp_;
    ki = firmware_ki_;
    kd = firmware_kd_;
}

void Motor::disableAll() {
    // Goes through the ports rather than motor objects, so it needs no instance and also covers
    // unclaimed ports.
    for (int p = 0; p < detail::kPortCount; ++p) {
        detail::setOutput(p, mock::kDirectionOff, 0, mock::kCommandStop);
    }
    VORN_LOG(kInfo, "Mock Motor disableAll executed");
}

void Motor::setBemfSimulation(bool enabled, std::int32_t target, double time_constant_s) {
    bemf_simulation_ = enabled;
    bemf_target_ = target;
    // Stored unchecked; getBemf applies the lower bound when it reads.
    bemf_time_constant_ = time_constant_s;
}

}  // namespace libvorn::hal::motor
