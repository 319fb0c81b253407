#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"
#include "libvorn/hal/motor/IMotor.h"
#include "libvorn/kinematics/IKinematics.h"
#include "speed_mode.h"

namespace vorn::testing {

// Records every command; the encoder either stays where it is put or, with
// integrate_ms set, advances as the commanded velocity would move it.
struct FakeMotor : libvorn::hal::motor::IMotor {
    explicit FakeMotor(int port = 0, bool inverted = false) : port(port), inverted(inverted) {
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
    long long position = 0;        // encoder ticks
    long long integrate_steps = 0; // 5 ms command periods the encoder advances per setVelocity
    int position_reads = 0;
    int brakes = 0;
    std::vector<int> speeds;
    std::vector<int> velocities;
};

// Routes the facade of this executable into a string for the test's lifetime.
class LogCapture {
public:
    LogCapture() {
        previous_ = spdlog::default_logger();
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink->set_pattern("%l %v");
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
        libvorn::foundation::log::setEnabled(true);
    }
    ~LogCapture() {
        libvorn::foundation::log::setEnabled(false);
        spdlog::set_default_logger(previous_);
    }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

// Turns the process-wide speed mode on for a scope.
class SpeedModeOn {
public:
    SpeedModeOn() { libvorn::hal::speedModeFlag().store(true); }
    ~SpeedModeOn() { libvorn::hal::speedModeFlag().store(false); }
};

}  // namespace vorn::testing
