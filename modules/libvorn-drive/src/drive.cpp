#include "libvorn/drive/drive.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace libvorn::drive {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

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
    : kinematics(requireKinematics(std::move(kinematics))),
      configuration(vel_config),
      imu(imu),
      vx_controller(makeController(vel_config.vx)),
      vy_controller(makeController(vel_config.vy)),
      wz_controller(makeController(vel_config.wz)) {}

void Drive::setVelocity(const foundation::ChassisVelocity& v_body) { target = v_body; }

kinematics::MotorCommands Drive::update(double dt) {
    watchdog.feed();
    const foundation::ChassisVelocity measured = kinematics->estimateState();

    float rates[3] = {0.0f, 0.0f, 0.0f};  // rad/s about the sensor's x, y, z
    imu->readGyro(rates);
    last_yaw_rate = rates[hal::imu::yawRateIndex(imu->yaw_axis)] * imu->yaw_scale;  // float32 on purpose

    foundation::ChassisVelocity command;
    command.vx = vx_controller.compute(target.vx, 0.0, measured.vx, dt, kNoLimit);
    command.vy = vy_controller.compute(target.vy, 0.0, measured.vy, dt, kNoLimit);
    command.wz = wz_controller.compute(target.wz, 0.0, static_cast<double>(last_yaw_rate), dt, kNoLimit);
    return kinematics->applyCommand(command, dt);
}

foundation::ChassisVelocity Drive::estimateState() const {
    foundation::ChassisVelocity state = kinematics->estimateState();
    state.wz = static_cast<double>(last_yaw_rate);
    return state;
}

std::size_t Drive::wheelCount() const { return kinematics->wheelCount(); }

void Drive::softStop() { target = foundation::ChassisVelocity{}; }

void Drive::hardStop() {
    target = foundation::ChassisVelocity{};
    resetVelocityControllers();
    kinematics->hardStop();
}

void Drive::setVelocityControlConfig(const ChassisVelocityControlConfig& config) {
    configuration = config;
    vx_controller = makeController(configuration.vx);
    vy_controller = makeController(configuration.vy);
    wz_controller = makeController(configuration.wz);
}

const ChassisVelocityControlConfig& Drive::getVelocityControlConfig() const { return configuration; }

void Drive::resetVelocityControllers() {
    vx_controller.reset();
    vy_controller.reset();
    wz_controller.reset();
}

double Drive::getWheelRadius() const { return kinematics->getWheelRadius(); }

void Drive::applyPowerCommand(const foundation::ChassisVelocity& direction, int power_percent) {
    watchdog.feed();
    kinematics->applyPowerCommand(direction, power_percent);
}

bool Drive::supportsLateralMotion() const { return kinematics->supportsLateralMotion(); }

std::vector<hal::motor::Motor*> Drive::getMotors() const {
    std::vector<hal::motor::Motor*> motors;
    for (hal::motor::IMotor* motor : kinematics->getMotors()) {
        motors.push_back(dynamic_cast<hal::motor::Motor*>(motor));
    }
    return motors;
}

void Drive::enableWatchdog(double timeout_s, const MotorKeeper& keep_motors) {
    hal::mock::CommandWatchdog::checkTimeout(timeout_s);
    std::vector<hal::motor::IMotor*> motors = kinematics->getMotors();
    std::shared_ptr<const void> owner = keep_motors ? keep_motors(motors) : nullptr;
    if (!watchdog.instance) {
        watchdog.instance = std::make_unique<hal::mock::CommandWatchdog>();
    }
    watchdog.instance->enable(timeout_s, std::move(motors));
    // The previous motors are out of the watch now; their owners may go.
    watchdog.model = kinematics;
    watchdog.motors_owner = std::move(owner);
}

void Drive::disableWatchdog() {
    if (watchdog.instance) {
        watchdog.instance->disable();
    }
    watchdog.motors_owner.reset();
    watchdog.model.reset();
}

std::optional<double> Drive::watchdogTimeout() const {
    return watchdog.instance ? watchdog.instance->timeout() : std::nullopt;
}

std::uint64_t Drive::watchdogExpiries() const { return watchdog.instance ? watchdog.instance->expiries() : 0; }

Drive::WatchdogSlot& Drive::WatchdogSlot::operator=(const WatchdogSlot& other) {
    if (this != &other) {
        instance.reset();
        motors_owner.reset();
        model.reset();
    }
    return *this;
}

Drive::WatchdogSlot& Drive::WatchdogSlot::operator=(WatchdogSlot&& other) noexcept {
    instance = std::move(other.instance);  // the target's own watch ends first
    motors_owner = std::move(other.motors_owner);
    model = std::move(other.model);
    return *this;
}

}  // namespace libvorn::drive
