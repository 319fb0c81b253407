#pragma once

namespace libvorn::hal::motor {

// setVelocity's unit is encoder ticks per command period of the motor
// controller: 1/200 s (5 ms).
inline constexpr int kVelocityCommandRateHz = 200;
// setSpeed accepts -kMaxSpeedPercent..kMaxSpeedPercent; the ends are full power.
inline constexpr int kMaxSpeedPercent = 100;

// Per-motor calibration. Plain record: nothing is checked until validate().
struct MotorCalibration {
    double ticks_to_rad = 0.006283185307179587;  // rad of wheel rotation per encoder tick (1000 ticks/rev); > 0, finite
    double vel_lpf_alpha = 0.5;                  // weight of the newest sample in the velocity filter; [0, 1]
    double kp = 0.0;                             // firmware velocity-loop gains,
    double ki = 0.0;                             // meaningful only when has_pid_gains
    double kd = 0.0;
    bool has_pid_gains = false;

    // \throw std::invalid_argument with the first failing check's message.
    void validate() const;

    bool operator==(const MotorCalibration&) const = default;
};

// One motor port of the robot controller. The order of the virtual operations
// is binding: motors cross module boundaries and are called through the vtable.
struct IMotor {
    virtual ~IMotor() = default;
    virtual void setSpeed(int percent) = 0;      // open-loop power, -kMaxSpeedPercent..kMaxSpeedPercent
    virtual void setVelocity(int velocity) = 0;  // encoder ticks per 1/kVelocityCommandRateHz s
    virtual void auxiliaryCommandA() = 0;
    virtual void auxiliaryCommandB() = 0;
    virtual int getPosition() = 0;  // cumulative encoder ticks
    virtual int getBemf() = 0;      // back-EMF velocity reading
    virtual bool auxiliaryQuery() = 0;
    virtual void brake() = 0;
    virtual void off() = 0;
    virtual void auxiliaryCommandC() = 0;
    virtual const MotorCalibration& getCalibration() const = 0;
    virtual void setCalibration(const MotorCalibration& calibration) = 0;
    virtual int getPort() const = 0;  // 0..3
    virtual bool isInverted() const = 0;
    virtual void setFirmwarePidGains(float kp, float ki, float kd) = 0;
    virtual void getFirmwarePidGains(float& kp, float& ki, float& kd) const = 0;
};

}  // namespace libvorn::hal::motor
