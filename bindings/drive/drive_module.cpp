#include <memory>
#include <tuple>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "Motor.h"
#include "drive.h"
#include "libvorn/hal/imu/IMU.h"
#include "libvorn/kinematics/IKinematics.h"
#include "mock_hardware.h"
#include "module_init.h"
#include "motor_adapter.h"
#include "shutdown_guard.h"
#include "velocity_controller.h"

namespace py = pybind11;

using libvorn::drive::AxisVelocityControlConfig;
using libvorn::drive::ChassisVelocityControlConfig;
using libvorn::drive::Drive;
using libvorn::drive::MotorAdapter;
using libvorn::drive::VelocityController;
using libvorn::foundation::Feedforward;
using libvorn::foundation::PidGains;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::Motor;
using libvorn::kinematics::IKinematics;

VORN_PYTHON_MODULE(drive, m) {
    vorn::bindings::initModule(m, "Python bindings for libvorn-drive", {});

    py::class_<VelocityController>(m, "VelocityController")
        .def(py::init<const PidGains&, const Feedforward&>(), py::arg("g"), py::arg("ff"))
        .def("set_gains", &VelocityController::setGains, py::arg("g"))
        .def("set_ff", &VelocityController::setFeedforward, py::arg("ff"))
        .def("gains", py::overload_cast<>(&VelocityController::gains), py::return_value_policy::reference_internal)
        .def("ff", py::overload_cast<>(&VelocityController::ff), py::return_value_policy::reference_internal)
        .def(
            "compute",
            [](VelocityController& controller, double w_ref, double a_ref, double w_meas, double dt, double u_max) {
                bool saturated = false;
                const double command = controller.compute(w_ref, a_ref, w_meas, dt, u_max, &saturated);
                return std::make_tuple(command, saturated);
            },
            py::arg("w_ref"), py::arg("a_ref"), py::arg("w_meas"), py::arg("dt"), py::arg("u_max"))
        .def("reset", &VelocityController::reset);

    py::class_<MotorAdapter>(m, "MotorAdapter")
        .def(py::init<Motor*>(), py::arg("motor"), py::keep_alive<1, 2>())
        .def("set_velocity", &MotorAdapter::setVelocity, py::arg("w_ref"), py::arg("dt"))
        .def("get_velocity", &MotorAdapter::getVelocity)
        .def("brake", &MotorAdapter::brake)
        .def("update_encoder_velocity", &MotorAdapter::updateEncoderVelocity, py::arg("dt"));

    py::class_<AxisVelocityControlConfig>(m, "AxisVelocityControlConfig")
        .def(py::init<>())
        .def(py::init([](const PidGains& pid, const Feedforward& ff) { return AxisVelocityControlConfig{pid, ff}; }),
             py::arg("pid"), py::arg("ff"))
        .def_readwrite("pid", &AxisVelocityControlConfig::pid)
        .def_readwrite("ff", &AxisVelocityControlConfig::ff);

    py::class_<ChassisVelocityControlConfig>(m, "ChassisVelocityControlConfig")
        .def(py::init<>())
        .def_readwrite("vx", &ChassisVelocityControlConfig::vx)
        .def_readwrite("vy", &ChassisVelocityControlConfig::vy)
        .def_readwrite("wz", &ChassisVelocityControlConfig::wz);

    // The drive shares the model through its holder and borrows the IMU;
    // the keep-alives also keep a Python-side model's overrides reachable.
    py::class_<Drive>(m, "Drive")
        .def(py::init<std::shared_ptr<IKinematics>, const ChassisVelocityControlConfig&, IMU*>(),
             py::arg("kinematics"), py::arg("vel_config"), py::arg("imu").none(false), py::keep_alive<1, 2>(),
             py::keep_alive<1, 4>())
        .def("set_velocity", &Drive::setVelocity, py::arg("v_body"))
        .def(
            "update", [](Drive& drive, double dt) { drive.update(dt); }, py::arg("dt"))
        .def("estimate_state", &Drive::estimateState)
        .def("wheel_count", &Drive::wheelCount)
        .def("soft_stop", &Drive::softStop)
        .def("hard_stop", &Drive::hardStop)
        .def("set_velocity_control_config", &Drive::setVelocityControlConfig, py::arg("config"))
        .def("get_velocity_control_config", &Drive::getVelocityControlConfig, py::return_value_policy::copy,
             "Get the current velocity control config (copy)")
        .def("reset_velocity_controllers", &Drive::resetVelocityControllers)
        .def("get_wheel_radius", &Drive::getWheelRadius, "Get the wheel radius from kinematics in meters")
        .def("apply_power_command", &Drive::applyPowerCommand, py::arg("direction"), py::arg("power_percent"),
             "Command motors at raw open-loop power using kinematics for direction")
        .def("supports_lateral_motion", &Drive::supportsLateralMotion,
             "Query whether the drivetrain can strafe sideways (delegates to kinematics)")
        .def("get_motors", &Drive::getMotors, py::return_value_policy::reference,
             "Get all drive motors managed by the kinematics");

    vorn::bindings::addSetLogging(m, &libvorn::hal::mock::setPlatformLogging);
    libvorn::hal::mock::armShutdownGuard();
}
