#pragma once

#include <cstdint>

#include "libvorn/hal/mock/platform_export.h"
#include "libvorn/hal/motor/IMotor.h"

namespace libvorn::hal::motor {

// Mock motor: commands are range-checked and recorded in the process-wide
// mock hardware registers; the simulated encoder only moves when something
// writes the position register (see mock_hardware.h).
class VORN_PLATFORM_API Motor : public IMotor {
public:
    // Claims the port in the port registry. Any port number is accepted; one
    // outside 0..3 drives nothing and reads 0.
    // \throw std::invalid_argument when the calibration fails validate().
    explicit Motor(int port, bool inverted = false, const MotorCalibration& calibration = MotorCalibration{});
    Motor(const Motor&) = default;  // a copy drives the same port
    Motor& operator=(const Motor&) = default;

    ~Motor() override;  // brakes, then frees the port
    void setSpeed(int percent) override;
    void setVelocity(int velocity) override;
    void auxiliaryCommandA() override;
    void auxiliaryCommandB() override;
    int getPosition() override;
    int getBemf() override;
    bool auxiliaryQuery() override;
    void brake() override;
    void off() override;
    void auxiliaryCommandC() override;
    const MotorCalibration& getCalibration() const override;
    void setCalibration(const MotorCalibration& calibration) override;
    int getPort() const override;
    bool isInverted() const override;
    void setFirmwarePidGains(float kp, float ki, float kd) override;
    void getFirmwarePidGains(float& kp, float& ki, float& kd) const override;

    // Switches every port off.
    static void disableAll();

    // getBemf answers a first-order response to the last setVelocity.
    void setBemfSimulation(bool enabled, std::int32_t target = 0, double time_constant_s = 0.0);

private:
    std::int32_t port_;
    bool inverted_;
    MotorCalibration calibration_;
    bool bemf_simulation_ = false;
    std::int32_t bemf_target_ = 0;
    double bemf_time_constant_ = 0.0;         // seconds
    std::int64_t velocity_command_time_ = 0;  // steady-clock nanoseconds
    float firmware_kp_ = 0.0f;
    float firmware_ki_ = 0.0f;
    float firmware_kd_ = 0.0f;
};

}  // namespace libvorn::hal::motor
