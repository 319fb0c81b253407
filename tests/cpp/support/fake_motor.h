#pragma once

#include <vector>

#include "libvorn/hal/motor/IMotor.h"

namespace vorn::testing {

// Records every command; the encoder either stays where it is put or, with
// integrate_steps set, advances as the commanded velocity would move it.
struct FakeMotor : libvorn::hal::motor::IMotor {
    explicit FakeMotor(int port = 0, bool inverted = false)
        : port(port),
          inverted(inverted) {
        calibration.vel_lpf_alpha = 1.0;
    }

    void setSpeed(int percent) override { speeds.push_back(percent); }
    void setVelocity(int velocity) override {
        velocities.push_back(velocity);
        position += static_cast<long long>(velocity) * integrate_steps;
    }
    void auxiliaryCommandA() override {}
    void auxiliaryCommandB() override {}
    int getPosition() override {
        ++position_reads;
        return static_cast<int>(position);
    }
    int getBemf() override { return 0; }
    bool auxiliaryQuery() override { return true; }
    void brake() override { ++brakes; }
    void off() override {}
    void auxiliaryCommandC() override {}
    const libvorn::hal::motor::MotorCalibration& getCalibration() const override { return calibration; }
    void setCalibration(const libvorn::hal::motor::MotorCalibration& c) override { calibration = c; }
    int getPort() const override { return port; }
    bool isInverted() const override { return inverted; }
    void setFirmwarePidGains(float, float, float) override {}
    void getFirmwarePidGains(float& kp, float& ki, float& kd) const override { kp = ki = kd = 0.0f; }

    int port;
    bool inverted;
    libvorn::hal::motor::MotorCalibration calibration;
    long long position = 0;         // encoder ticks
    long long integrate_steps = 0;  // 5 ms command periods the encoder advances per setVelocity
    int position_reads = 0;
    int brakes = 0;
    std::vector<int> speeds;
    std::vector<int> velocities;
};

}  // namespace vorn::testing
