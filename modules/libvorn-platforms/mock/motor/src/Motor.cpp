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

constexpr double kMinBemfTimeConstant_s = 1e-6;
constexpr double kNanosecondsPerSecond = 1e9;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Motor::Motor(int port, bool inverted, const MotorCalibration& calibration)
    : port(port),
      inverted(inverted),
      calibration(calibration) {
    calibration.validate();
    detail::claimPort(port);
}

Motor::~Motor() {
    brake();
    detail::releasePort(port);
}

void Motor::setSpeed(int percent) {
    if (percent < -kMaxSpeedPercent || percent > kMaxSpeedPercent) {
        throw std::out_of_range("speed -100 - 100");
    }
    std::uint8_t direction = mock::kDirectionOff;
    if (percent != 0) {
        const bool forward = inverted ? percent < 0 : percent > 0;
        direction = forward ? mock::kDirectionForward : mock::kDirectionReverse;
    }
    detail::setOutput(port, direction, (percent < 0 ? -percent : percent) * mock::kSpeedMagnitudePerPercent,
                      mock::kCommandPercent);
}

void Motor::setVelocity(int velocity) {
    // Widened so that negating INT_MIN for an inverted motor stays defined.
    const std::int64_t signed_velocity = inverted ? -static_cast<std::int64_t>(velocity) : velocity;
    detail::setVelocityRegister(port, signed_velocity);
    if (bemf_simulation) {
        velocity_command_time = steadyNowNs();
    }
}

void Motor::auxiliaryCommandA() {}

void Motor::auxiliaryCommandB() {}

int Motor::getPosition() {
    ensureBemfAvailable("Motor::getPosition");
    return detail::readPosition(port);
}

int Motor::getBemf() {
    if (bemf_simulation) {
        const double elapsed_s = static_cast<double>(steadyNowNs() - velocity_command_time) / kNanosecondsPerSecond;
        // Written so that a NaN time constant also takes the floor.
        const double tau_s = bemf_time_constant > kMinBemfTimeConstant_s ? bemf_time_constant : kMinBemfTimeConstant_s;
        const double reading = static_cast<double>(bemf_target) * (1.0 - std::exp(-elapsed_s / tau_s));
        return foundation::roundToInt32(reading);
    }
    return foundation::saturatingToInt32(static_cast<double>(detail::readBemf(port)));
}

bool Motor::auxiliaryQuery() { return true; }

void Motor::brake() {
    detail::setOutput(port, mock::kDirectionOff, 0, mock::kCommandStop);
    VORN_LOG(kInfo, "Mock Motor port={} brake", port);
}

void Motor::off() {
    detail::setOutput(port, mock::kDirectionOff, 0, mock::kCommandStop);
    VORN_LOG(kInfo, "Mock Motor port={} off", port);
}

void Motor::auxiliaryCommandC() {}

const MotorCalibration& Motor::getCalibration() const { return calibration; }

void Motor::setCalibration(const MotorCalibration& new_calibration) {
    new_calibration.validate();
    calibration = new_calibration;
    if (calibration.has_pid_gains) {
        setFirmwarePidGains(static_cast<float>(calibration.kp), static_cast<float>(calibration.ki),
                            static_cast<float>(calibration.kd));
    }
    VORN_LOG(kInfo, "Mock Motor port={} setCalibration ticks_to_rad={}", port, calibration.ticks_to_rad);
}

int Motor::getPort() const { return port; }

bool Motor::isInverted() const { return inverted; }

void Motor::setFirmwarePidGains(float kp, float ki, float kd) {
    firmware_kp = kp;
    firmware_ki = ki;
    firmware_kd = kd;
    VORN_LOG(kInfo, "Mock Motor port={} setFirmwarePidGains kp={} ki={} kd={}", port, kp, ki, kd);
}

void Motor::getFirmwarePidGains(float& kp, float& ki, float& kd) const {
    kp = firmware_kp;
    ki = firmware_ki;
    kd = firmware_kd;
}

void Motor::disableAll() {
    for (int p = 0; p < detail::kPortCount; ++p) {
        detail::setOutput(p, mock::kDirectionOff, 0, mock::kCommandStop);
    }
    VORN_LOG(kInfo, "Mock Motor disableAll executed");
}

void Motor::setBemfSimulation(bool enabled, std::int32_t target, double time_constant_s) {
    bemf_simulation = enabled;
    bemf_target = target;
    bemf_time_constant = time_constant_s;
}

}  // namespace libvorn::hal::motor
