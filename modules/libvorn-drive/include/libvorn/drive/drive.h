#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "libvorn/drive/velocity_controller.h"
#include "libvorn/foundation/types.h"
#include "libvorn/hal/imu/IMU.h"
#include "libvorn/hal/motor/IMotor.h"
#include "libvorn/kinematics/IKinematics.h"
#include "libvorn/safety/command_watchdog.h"

namespace libvorn::drive {

// Control settings of one body axis. The defaults pass the set-point through.
struct AxisVelocityControlConfig {
    foundation::PidGains pid{};
    foundation::Feedforward ff{0.0, 1.0, 0.0};  // kS, kV, kA

    bool operator==(const AxisVelocityControlConfig&) const = default;
};

struct ChassisVelocityControlConfig {
    AxisVelocityControlConfig vx{};  // m/s
    AxisVelocityControlConfig vy{};  // m/s
    AxisVelocityControlConfig wz{};  // rad/s

    bool operator==(const ChassisVelocityControlConfig&) const = default;
};

// Chassis velocity loop: one controller per body axis, yaw measured by the
// IMU, everything wheel-specific delegated to the kinematics model.
class Drive {
public:
    // \throw std::invalid_argument "Kinematics pointer cannot be null".
    // imu is not owned and must outlive the drive.
    Drive(std::shared_ptr<kinematics::IKinematics> kinematics, const ChassisVelocityControlConfig& vel_config,
          hal::imu::IMU* imu);

    void setVelocity(const foundation::ChassisVelocity& v_body);
    // One control cycle; dt in seconds since the previous one.
    kinematics::MotorCommands update(double dt);
    // The model's estimate with wz replaced by the last measured yaw rate.
    foundation::ChassisVelocity estimateState() const;
    std::size_t wheelCount() const;
    void softStop();  // set-point to zero; controllers and motors untouched
    void hardStop();  // set-point to zero, controllers reset, motors braked
    // Rebuilds every controller, so all controller state is cleared.
    void setVelocityControlConfig(const ChassisVelocityControlConfig& config);
    const ChassisVelocityControlConfig& getVelocityControlConfig() const;
    void resetVelocityControllers();
    double getWheelRadius() const;  // metres
    void applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent);
    bool supportsLateralMotion() const;
    // The model's motors, in its order. (A binding shows each as the most
    // derived type its platform registered.)
    std::vector<hal::motor::IMotor*> getMotors() const;

    // Motor watchdog, off until enabled. While on, every call of update() or
    // applyPowerCommand() feeds it (whether or not the call succeeds); when
    // neither comes for longer than timeout_s seconds, every motor of the
    // kinematics model is braked, once per stall, with a warning log line, from
    // the shutdown guard's watcher thread (libvorn/safety/command_watchdog.h), even while this
    // drive's thread is stuck. The next update() commands the motors from the
    // target again. hardStop() does not feed it: a drive left idle with the
    // watchdog on expires once more.
    // The motors are read from the model here, on the calling thread: the
    // watcher never calls the model (which may be written in Python), only the
    // motors' brake(). Enabling again replaces the timeout and reads the motors
    // again. The watch keeps the model alive; keep_motors, when given, receives
    // the motors and returns a handle that the drive holds for as long as it
    // watches them (a binding keeps their objects alive with it). Motors that
    // neither the model nor that handle keeps must outlive the watch.
    // Enabling, disabling and destroying a watched drive take the platform's
    // watchdog registry mutex for a moment; update() takes no lock.
    // \throw std::invalid_argument "Watchdog timeout must be a finite number of
    // seconds >= 0.001" (checked before the model is asked), or "Watchdog
    // motors cannot be null"; the watchdog is then left as it was.
    using MotorKeeper = std::function<std::shared_ptr<const void>(const std::vector<hal::motor::IMotor*>& motors)>;
    void enableWatchdog(double timeout_s = safety::kDefaultWatchdogTimeout_s, const MotorKeeper& keep_motors = {});
    // Once it returns, the watcher no longer touches this drive's motors.
    void disableWatchdog();
    std::optional<double> getWatchdogTimeout() const;  // seconds; empty while off
    std::uint64_t getWatchdogExpiries() const;         // stalls caught, counted over every enable

private:
    // The watchdog stays with its object: a copy of a drive starts without
    // one, assigning to a drive switches the target's off, a move takes it along.
    struct WatchdogSlot {
        WatchdogSlot() = default;
        WatchdogSlot(const WatchdogSlot&) noexcept {}
        WatchdogSlot(WatchdogSlot&&) noexcept = default;
        WatchdogSlot& operator=(const WatchdogSlot& other);
        WatchdogSlot& operator=(WatchdogSlot&& other) noexcept;
        ~WatchdogSlot() = default;

        void feed() noexcept {
            if (instance) {
                instance->feed();
            }
        }

        // Declared before the watchdog so that they go after it: the watch ends
        // before the motors may.
        std::shared_ptr<const kinematics::IKinematics> model;
        std::shared_ptr<const void> motors_owner;
        std::unique_ptr<safety::CommandWatchdog> instance;  // built on first enable
    };

    std::shared_ptr<kinematics::IKinematics> kinematics_;
    foundation::ChassisVelocity target_{};
    ChassisVelocityControlConfig configuration_;
    hal::imu::IMU* imu_;  // not owned
    VelocityController vx_controller_;
    VelocityController vy_controller_;
    VelocityController wz_controller_;
    float last_yaw_rate_ = 0.0f;  // rad/s
    WatchdogSlot watchdog_;
};

}  // namespace libvorn::drive
