/*
 * Runs the chassis velocity loop: setVelocity stores a target, and each update measures the
 * motion, runs one controller per body axis and hands the resulting command to the kinematics
 * model. The yaw rate comes from the gyro and is kept for estimateState. applyPowerCommand goes to
 * the model directly, past the controllers. An optional watchdog is fed by these two command
 * paths, and its slot also holds the owners that keep the watched motors alive.
 */
#include "libvorn/drive/drive.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace libvorn::drive {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// Returns its argument so that the constructor can make the check inside its initializer list.
std::shared_ptr<kinematics::IKinematics> requireKinematics(std::shared_ptr<kinematics::IKinematics> kinematics) {
    if (!kinematics) {
        throw std::invalid_argument("Kinematics pointer cannot be null");
    }
    return kinematics;
}

VelocityController makeController(const AxisVelocityControlConfig& axis) {
    return VelocityController(axis.pid, axis.ff);
}

}  // namespace

Drive::Drive(std::shared_ptr<kinematics::IKinematics> kinematics, const ChassisVelocityControlConfig& vel_config,
             hal::imu::IMU* imu)
    : kinematics_(requireKinematics(std::move(kinematics))),
      configuration_(vel_config),
      imu_(imu),
      vx_controller_(makeController(vel_config.vx)),
      vy_controller_(makeController(vel_config.vy)),
      wz_controller_(makeController(vel_config.wz)) {}

// Only stores the target: nothing reaches the motors before the next update, and the watchdog is
// not fed here.
void Drive::setVelocity(const foundation::ChassisVelocity& v_body) { target_ = v_body; }

kinematics::MotorCommands Drive::update(double dt) {
    watchdog_.feed();
    const foundation::ChassisVelocity measured = kinematics_->estimateState();

    float rates[3] = {0.0f, 0.0f, 0.0f};  // rad/s about the sensor's x, y, z
    imu_->readGyro(rates);
    // Picks the sensor axis that points along the chassis yaw and scales it. The result is stored
    // so that estimateState reports the same rate without reading the sensor again.
    last_yaw_rate_ = rates[hal::imu::yawRateIndex(imu_->yaw_axis)] * imu_->yaw_scale;  // float32 on purpose

    foundation::ChassisVelocity command;
    command.vx = vx_controller_.compute(target_.vx, 0.0, measured.vx, dt, kNoLimit);
    command.vy = vy_controller_.compute(target_.vy, 0.0, measured.vy, dt, kNoLimit);
    command.wz = wz_controller_.compute(target_.wz, 0.0, static_cast<double>(last_yaw_rate_), dt, kNoLimit);
    return kinematics_->applyCommand(command, dt);
}

foundation::ChassisVelocity Drive::estimateState() const {
    foundation::ChassisVelocity state = kinematics_->estimateState();
    state.wz = static_cast<double>(last_yaw_rate_);
    return state;
}

std::size_t Drive::wheelCount() const { return kinematics_->wheelCount(); }

void Drive::softStop() { target_ = foundation::ChassisVelocity{}; }

// The target is cleared as well, otherwise the next update would drive back toward the old
// velocity.
void Drive::hardStop() {
    target_ = foundation::ChassisVelocity{};
    resetVelocityControllers();
    kinematics_->hardStop();
}

void Drive::setVelocityControlConfig(const ChassisVelocityControlConfig& config) {
    configuration_ = config;
    vx_controller_ = makeController(configuration_.vx);
    vy_controller_ = makeController(configuration_.vy);
    wz_controller_ = makeController(configuration_.wz);
}

const ChassisVelocityControlConfig& Drive::getVelocityControlConfig() const { return configuration_; }

void Drive::resetVelocityControllers() {
    vx_controller_.reset();
    vy_controller_.reset();
    wz_controller_.reset();
}

double Drive::getWheelRadius() const { return kinematics_->getWheelRadius(); }

// Leaves target_ and the controllers as they are, so a later update returns to the last velocity
// target.
void Drive::applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent) {
    watchdog_.feed();
    kinematics_->applyPowerCommand(direction, power_percent);
}

bool Drive::supportsLateralMotion() const { return kinematics_->supportsLateralMotion(); }

std::vector<hal::motor::IMotor*> Drive::getMotors() const { return kinematics_->getMotors(); }

// The timeout check and keep_motors come before any change to the slot, so an exception from
// either leaves a running watch as it was. Calling this again replaces the timeout and the watched
// motors on the same instance.
void Drive::enableWatchdog(double timeout_s, const MotorKeeper& keep_motors) {
    safety::CommandWatchdog::checkTimeout(timeout_s);
    std::vector<hal::motor::IMotor*> motors = kinematics_->getMotors();
    std::shared_ptr<const void> owner = keep_motors ? keep_motors(motors) : nullptr;
    if (!watchdog_.instance) {
        watchdog_.instance = std::make_unique<safety::CommandWatchdog>();
    }
    watchdog_.instance->enable(timeout_s, std::move(motors));
    // The previous motors are out of the watch now; their owners may go.
    watchdog_.model = kinematics_;
    watchdog_.motors_owner = std::move(owner);
}

void Drive::disableWatchdog() {
    if (watchdog_.instance) {
        // The watch ends before the owners are released, since it works on raw motor pointers. The
        // instance itself stays, so getWatchdogExpiries can still ask it.
        watchdog_.instance->disable();
    }
    watchdog_.motors_owner.reset();
    watchdog_.model.reset();
}

std::optional<double> Drive::getWatchdogTimeout() const {
    return watchdog_.instance ? watchdog_.instance->timeout() : std::nullopt;
}

std::uint64_t Drive::getWatchdogExpiries() const { return watchdog_.instance ? watchdog_.instance->expiries() : 0; }

// A watch is not copied: the assigned drive ends up without one and the source keeps its own. The
// instance goes first, while the owners still hold its motors; self-assignment changes nothing.
Drive::WatchdogSlot& Drive::WatchdogSlot::operator=(const WatchdogSlot& other) {
    if (this != &other) {
        instance.reset();
        motors_owner.reset();
        model.reset();
    }
    return *this;
}

// The watch moves together with the owners of its motors, so the raw pointers inside it stay valid
// in the new slot.
Drive::WatchdogSlot& Drive::WatchdogSlot::operator=(WatchdogSlot&& other) noexcept {
    instance = std::move(other.instance);  // the target's own watch ends first
    motors_owner = std::move(other.motors_owner);
    model = std::move(other.model);
    return *this;
}

}  // namespace libvorn::drive
