/*
 * Exposes the native mecanum kinematics model to Python as one class whose methods are bound
 * straight to the C++ ones. The bindings release no interpreter lock, so a call holds it until the
 * native method returns. A script builds the model from four motors and three lengths, sends its
 * commands through it and reads the state estimate back from it. The shared_ptr holder lets native
 * code share ownership of a model made in Python.
 */
#include <memory>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/log_switch.h"
#include "common/module_init.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/kinematics/IKinematics.h"
#include "libvorn/kinematics/mecanum/mecanum_kinematics.h"

namespace py = pybind11;

using libvorn::hal::motor::Motor;
using libvorn::kinematics::IKinematics;
using libvorn::kinematics::mecanum::MecanumKinematics;

// In the keep-alives below, 1 is the model under construction and 2 to 5 are the motor arguments
// in order. After `del back_left`, that motor lives on until the model goes.
PYBIND11_MODULE(holonomic, m) {
    // pybind11 needs a base class registered before a class deriving from it. IKinematics is not
    // registered here, so a module that does it must be loaded before the class_ call, or the
    // import fails.
    vorn::bindings::initModule(m, "Python bindings for libvorn-holonomic", {"velkor.kinematics", "velkor.hal"});

    // The model holds its motors through plain pointers: one keep-alive per motor.
    py::class_<MecanumKinematics, IKinematics, std::shared_ptr<MecanumKinematics>>(
        m, "MecanumKinematics",
        "A mecanum base over four motors (front-left, front-right, back-left, back-right): chassis velocities in "
        "the body frame (m/s, rad/s) to wheel velocities in rad/s and back; wheelbase, track_width and "
        "wheel_radius in m.")
        .def(py::init<Motor*, Motor*, Motor*, Motor*, double, double, double>(), py::arg("front_left_motor"),
             py::arg("front_right_motor"), py::arg("back_left_motor"), py::arg("back_right_motor"),
             py::arg("wheelbase"), py::arg("track_width"), py::arg("wheel_radius"), py::keep_alive<1, 2>(),
             py::keep_alive<1, 3>(), py::keep_alive<1, 4>(), py::keep_alive<1, 5>())
        .def("wheel_count", &MecanumKinematics::wheelCount)
        .def("apply_command", &MecanumKinematics::applyCommand, py::arg("cmd"), py::arg("dt"))
        .def("estimate_state", &MecanumKinematics::estimateState)
        .def("hard_stop", &MecanumKinematics::hardStop)
        .def("reset_encoders", &MecanumKinematics::resetEncoders,
             "Reset encoder tracking to prevent stale deltas after odometry reset")
        .def("supports_lateral_motion", &MecanumKinematics::supportsLateralMotion,
             "Returns True since mecanum drives can strafe")
        .def("get_wheel_radius", &MecanumKinematics::getWheelRadius, "Get the wheel radius in meters")
        .def("set_max_wheel_speed", &MecanumKinematics::setMaxWheelSpeed, py::arg("max_wheel_speed"),
             "Set max wheel speed (rad/s) for desaturation. 0 = disabled.")
        .def("get_max_wheel_speed", &MecanumKinematics::getMaxWheelSpeed,
             "Get the max wheel speed limit (rad/s). 0 = disabled.")
        .def("apply_power_command", &MecanumKinematics::applyPowerCommand, py::arg("direction"),
             py::arg("power_percent"), "Command motors at raw open-loop power using kinematics for direction")
        .def_property_readonly("motors", &MecanumKinematics::getMotors, py::return_value_policy::reference_internal,
                               "List of motors managed by this kinematics model");

    vorn::bindings::addSetLogging(m);
}
