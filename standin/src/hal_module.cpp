/*
 * Exposes motors, an IMU and the mock registers beneath them to Python, so that a script can issue
 * commands and then inspect what reached a port. Commands go in through the IMotor methods, which
 * Motor inherits; port_registers gives back the state of a port, while set_encoder_position and
 * set_bemf_register write the readings. Ports and the speed mode are reached through free
 * functions and belong to the process, not to a Python object. Registration order matters:
 * MotorCalibration and IMotor come before Motor, which needs one for a default argument and the
 * other as its base.
 */
#include <cstdint>
#include <tuple>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/record.h"
#include "libvorn/hal/imu/IMU.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/motor/IMotor.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/hal/speed_mode.h"

namespace py = pybind11;
using libvorn::hal::imu::IMU;
using libvorn::hal::mock::CommandKind;
using libvorn::hal::mock::Direction;
using libvorn::hal::mock::PortRegisters;
using libvorn::hal::motor::IMotor;
using libvorn::hal::motor::Motor;
using libvorn::hal::motor::MotorCalibration;
using vorn::bindings::callRepr;
using vorn::bindings::defineRecord;
using vorn::bindings::field;

PYBIND11_MODULE(hal, m) {
    vorn::bindings::initModule(m, "Hardware layer: motor calibration, the mock motor and its registers, the IMU.", {});

    // One default-constructed calibration supplies the keyword defaults below, so the Python
    // signature follows the struct's own defaults and no number is repeated here. pybind11
    // converts each default to a Python object while the constructor is being defined, so this
    // local need not outlive the import.
    const MotorCalibration defaults{};
    py::class_<MotorCalibration> calibration(
        m, "MotorCalibration", "A motor's encoder scale, velocity filter and optional firmware PID gains.");
    calibration
        .def(py::init(
                 [](double ticks_to_rad, double vel_lpf_alpha, double kp, double ki, double kd, bool has_pid_gains) {
                     // Five doubles in a row are matched by position, so their order must follow
                     // the struct. The lambda does not call validate; checking the values is a
                     // separate step for the caller.
                     return MotorCalibration{ticks_to_rad, vel_lpf_alpha, kp, ki, kd, has_pid_gains};
                 }),
             py::arg("ticks_to_rad") = defaults.ticks_to_rad, py::arg("vel_lpf_alpha") = defaults.vel_lpf_alpha,
             py::arg("kp") = defaults.kp, py::arg("ki") = defaults.ki, py::arg("kd") = defaults.kd,
             py::arg("has_pid_gains") = defaults.has_pid_gains)
        .def_readwrite("ticks_to_rad", &MotorCalibration::ticks_to_rad,
                       "Wheel rotation per encoder tick, rad per tick; must be > 0.")
        .def_readwrite("vel_lpf_alpha", &MotorCalibration::vel_lpf_alpha,
                       "Weight of the newest sample in the encoder-velocity low-pass filter, 0 to 1.")
        .def_readwrite("kp", &MotorCalibration::kp, "Firmware PID proportional gain (firmware units).")
        .def_readwrite("ki", &MotorCalibration::ki, "Firmware PID integral gain (firmware units).")
        .def_readwrite("kd", &MotorCalibration::kd, "Firmware PID derivative gain (firmware units).")
        .def_readwrite("has_pid_gains", &MotorCalibration::has_pid_gains,
                       "Whether kp, ki, kd are given to the motor's firmware.")
        .def("validate", &MotorCalibration::validate, "Raise ValueError naming the first invalid field.");
    defineRecord(calibration,
                 {field("ticks_to_rad", &MotorCalibration::ticks_to_rad),
                  field("vel_lpf_alpha", &MotorCalibration::vel_lpf_alpha), field("kp", &MotorCalibration::kp),
                  field("ki", &MotorCalibration::ki), field("kd", &MotorCalibration::kd),
                  field("has_pid_gains", &MotorCalibration::has_pid_gains)});

    // Interface only: instances come from concrete motor classes.
    py::class_<IMotor>(m, "IMotor", "A wheel motor with an encoder (the interface every motor class implements).")
        .def("set_speed", &IMotor::setSpeed, py::arg("percent"),
             "Open-loop power, percent of full power, -100 to 100 (IndexError beyond).")
        .def("set_velocity", &IMotor::setVelocity, py::arg("velocity"),
             "Closed-loop velocity command, encoder ticks per 5 ms (VELOCITY_COMMAND_RATE_HZ = 200).")
        .def("get_position", &IMotor::getPosition, "The encoder position, ticks.")
        .def("get_bemf", &IMotor::getBemf, "The back-EMF velocity reading (the controller's units).")
        .def("brake", &IMotor::brake, "Stop the wheel actively (short brake).")
        .def("off", &IMotor::off, "Switch the motor off (coast).")
        .def(
            "get_calibration", [](const IMotor& motor) { return motor.getCalibration(); },
            "A copy of the motor's calibration.")
        .def("set_calibration", &IMotor::setCalibration, py::arg("calibration"),
             "Replace the motor's calibration (a copy); read at the next encoder update.")
        .def("get_port", &IMotor::getPort, "The motor's port, 0 to 3.")
        .def("is_inverted", &IMotor::isInverted,
             "True when the motor is mounted mirrored: commands and encoder are reversed.")
        .def("set_firmware_pid_gains", &IMotor::setFirmwarePidGains, py::arg("kp"), py::arg("ki"), py::arg("kd"),
             "Store the firmware PID gains (firmware units).")
        .def(
            "get_firmware_pid_gains",
            [](const IMotor& motor) {
                // The C++ getter hands its three results back through its arguments, which a
                // Python float cannot receive, so the lambda gives it locals and returns their
                // values. Starting them at zero keeps the result defined even if the call leaves
                // one unwritten.
                float kp = 0.0f;
                float ki = 0.0f;
                float kd = 0.0f;
                motor.getFirmwarePidGains(kp, ki, kd);
                return std::tuple<float, float, float>{kp, ki, kd};
            },
            "The stored firmware gains as a (kp, ki, kd) tuple.");

    // Naming IMotor as the base gives Motor its methods without binding them again, and requires
    // IMotor to be registered first, or the import fails. No holder type is named, so pybind11
    // uses its default, a unique_ptr: the Python object owns the motor, and an IMotor pointer kept
    // by native code is valid only while that object lives.
    py::class_<Motor, IMotor>(m, "Motor", "The mock platform's motor on a port, 0 to 3.")
        .def(py::init<int, bool, const MotorCalibration&>(), py::arg("port"), py::arg("inverted") = false,
             py::arg("calibration") = MotorCalibration{},
             "Claim a port, 0 to 3; inverted=True for a motor mounted mirrored (usually the right-hand side).")
        .def_static("disable_all", &Motor::disableAll, "Switch every port off.")
        .def("set_bemf_simulation", &Motor::setBemfSimulation, py::arg("enabled"), py::arg("target") = 0,
             py::arg("time_constant") = 0.0,
             "Make get_bemf answer a first-order response (time_constant in seconds) to the last set_velocity.")
        .def("__repr__", [](const Motor& motor) {
            // The calibration is left out, so two motors that differ in it alone print the same.
            // The name is a fixed string, so a Python subclass passes Motor here too.
            return callRepr(py::str("Motor"),
                            {{"port", py::int_(motor.getPort())}, {"inverted", py::bool_(motor.isInverted())}});
        });

    // Facts of the motor interface that a program or a simulation computes with.
    m.attr("VELOCITY_COMMAND_RATE_HZ") = libvorn::hal::motor::kVelocityCommandRateHz;
    m.attr("SPEED_MAGNITUDE_PER_PERCENT") = libvorn::hal::mock::kSpeedMagnitudePerPercent;

    // Arithmetic enums: they compare equal to the plain ints the registers hold.
    py::enum_<Direction>(m, "Direction", py::arithmetic(), "Codes of a port's direction register.")
        .value("OFF", libvorn::hal::mock::kDirectionOff, "no power")
        .value("REVERSE", libvorn::hal::mock::kDirectionReverse, "driving backwards")
        .value("FORWARD", libvorn::hal::mock::kDirectionForward, "driving forwards");
    py::enum_<CommandKind>(m, "CommandKind", py::arithmetic(), "The kind of command a port last received.")
        .value("STOP", libvorn::hal::mock::kCommandStop, "nothing yet, or brake / off / disable_all")
        .value("PERCENT", libvorn::hal::mock::kCommandPercent, "set_speed")
        .value("VELOCITY", libvorn::hal::mock::kCommandVelocity, "set_velocity");

    // A snapshot: read-only fields; the keyword constructor makes one to compare against.
    py::class_<PortRegisters> registers(m, "PortRegisters", "A snapshot of a mock port's registers.");
    // pybind11 checks the range of the two byte arguments before the lambda runs: direction=255 is
    // accepted, while 256 or -1 raises TypeError instead of wrapping. The position argument is a
    // single-precision float, so whole ticks are all exact only up to 16777216; 16777217 is stored
    // as 16777216.
    registers
        .def(py::init([](std::uint8_t direction, std::int32_t magnitude, float position, float bemf,
                         std::uint8_t command_kind) {
                 return PortRegisters{direction, magnitude, position, bemf, command_kind};
             }),
             py::arg("direction") = 0, py::arg("magnitude") = 0, py::arg("position") = 0.0f, py::arg("bemf") = 0.0f,
             py::arg("command_kind") = 0)
        .def_readonly("direction", &PortRegisters::direction, "A Direction code.")
        .def_readonly("magnitude", &PortRegisters::magnitude,
                      "|percent| x SPEED_MAGNITUDE_PER_PERCENT after set_speed, |velocity| after set_velocity.")
        .def_readonly("position", &PortRegisters::position, "The encoder position, ticks.")
        .def_readonly("bemf", &PortRegisters::bemf, "The back-EMF register (the controller's units).")
        .def_readonly("command_kind", &PortRegisters::command_kind, "The CommandKind of the last command received.");
    defineRecord(registers, {field("direction", &PortRegisters::direction),
                             field("magnitude", &PortRegisters::magnitude), field("position", &PortRegisters::position),
                             field("bemf", &PortRegisters::bemf), field("command_kind", &PortRegisters::command_kind)});

    // These functions address a port by number and need no Motor object. To see what a command
    // changed, a script takes one snapshot before it and another after it, since the first does
    // not follow later changes.
    m.def("port_registers", &libvorn::hal::mock::portRegisters, py::arg("port"),
          "A snapshot of a port's registers (all zero for a port outside 0..3).");
    m.def("set_encoder_position", &libvorn::hal::mock::setEncoderPosition, py::arg("port"), py::arg("ticks"),
          "Write a port's encoder position register, in ticks.");
    m.def("set_bemf_register", &libvorn::hal::mock::setBemfRegister, py::arg("port"), py::arg("value"),
          "Write a port's back-EMF register.");
    // The flag lives in the library, not in this module or a motor, and keeps the last stored
    // value. A script that switches it on for one part of its work therefore has to switch it off
    // again.
    m.def(
        "set_speed_mode", [](bool active) { libvorn::hal::speedModeFlag().store(active); }, py::arg("active"),
        "Switch the process-wide speed mode on or off.");
    m.def("is_speed_mode_active", &libvorn::hal::isSpeedModeActive, "Whether the process-wide speed mode is on.");
    m.def("claimed_ports", &libvorn::hal::mock::claimedPorts, "Ports currently claimed by motors, ascending.");

    py::class_<IMU>(m, "IMU", "The mock gyro: rates about x, y, z in rad/s; yaw_axis and yaw_scale pick the yaw rate.")
        .def(py::init<std::int32_t, float>(), py::arg("yaw_axis") = 0, py::arg("yaw_scale") = 1.0f,
             "yaw_axis: 1 selects x, 2 selects y, anything else z; yaw_scale multiplies that rate (-1.0 upside down).")
        .def_readwrite("yaw_axis", &IMU::yaw_axis,
                       "Which rate is the yaw rate: 1 x, 2 y, anything else (0 included) z.")
        .def_readwrite("yaw_scale", &IMU::yaw_scale,
                       "Factor on the selected rate, so that counter-clockwise is positive (-1.0 upside down).")
        .def("set_rates", &IMU::setRates, py::arg("x"), py::arg("y"), py::arg("z"),
             "Set the angular rates about x, y, z in rad/s.")
        .def(
            "read_gyro",
            [](IMU& imu) {
                // readGyro fills an array supplied by the caller, in the order x, y, z. The lambda
                // applies neither yaw_axis nor yaw_scale to the values, and copies them into a
                // tuple because the array ends with the call.
                float rates[3] = {0.0f, 0.0f, 0.0f};
                imu.readGyro(rates);
                return std::tuple<float, float, float>{rates[0], rates[1], rates[2]};
            },
            "The angular rates about x, y, z in rad/s.")
        .def("__repr__", [](const IMU& imu) {
            return callRepr(py::str("IMU"),
                            {{"yaw_axis", py::int_(imu.yaw_axis)}, {"yaw_scale", py::float_(imu.yaw_scale)}});
        });

    // Unlike the other modules, which pass only the module handle, this one also hands over the
    // mock platform's own logging function.
    vorn::bindings::addSetLogging(m, &libvorn::hal::mock::setPlatformLogging);
}
