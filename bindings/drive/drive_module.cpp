#include <memory>
#include <stdexcept>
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

namespace {

namespace mock = libvorn::hal::mock;

// CPython keeps its own record of each signal's handler: when it finalises it
// puts the default action back on every signal whose record holds a Python
// handler, and asyncio replaces a SIGINT handler it takes for the interpreter's
// own. Where the guard's handler is installed, the record therefore reads
// SIG_DFL, which is what the guard gives the program: the process ends by the
// signal, with the motors off first. With `take_back` set, signals whose
// record still holds a Python handler return to the guard as well (at exit,
// where Python handlers run no more).
// Returns false, having changed nothing, off the main thread: only the main
// thread may change Python's handlers.
bool alignSignalRecords(bool take_back) {
    py::module_ signal = py::module_::import("signal");
    py::object get_handler = signal.attr("getsignal");
    py::object set_handler = signal.attr("signal");
    py::object default_action = signal.attr("SIG_DFL");
    const mock::GuardedSignalHold hold;  // no moment at the default action in between
    for (const int signal_number : mock::kGuardedSignals) {
        if (!PyCallable_Check(get_handler(signal_number).ptr())) {
            continue;  // SIG_DFL, SIG_IGN, or a handler not installed from Python
        }
        if (!take_back && !mock::guardHandles(signal_number)) {
            continue;  // the program's own handler
        }
        try {
            set_handler(signal_number, default_action);
        } catch (py::error_already_set& error) {
            if (!error.matches(PyExc_ValueError)) {
                throw;
            }
            return false;  // not the main thread
        }
        mock::reclaimSignal(signal_number);
    }
    return true;
}

// Runs on the main thread when `drive` was first imported from another one.
int alignSignalRecordsOnMainThread(void*) {
    try {
        alignSignalRecords(false);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("drive: handing signals to the shutdown guard");
    }
    return 0;
}

void armShutdownGuardForPython() {
    // Called at the very end of interpreter finalisation, also when CPython
    // then ends the process by SIGINT for an unhandled KeyboardInterrupt
    // (which skips the C exit handlers).
    static const bool finalisation_hook = [] {
        if (Py_AtExit(&mock::disableMotorsOnce) != 0) {
            throw std::runtime_error("cannot register the interpreter exit hook of the shutdown guard");
        }
        return true;
    }();
    (void)finalisation_hook;

    mock::armShutdownGuard();
    if (!alignSignalRecords(false) && Py_AddPendingCall(&alignSignalRecordsOnMainThread, nullptr) != 0) {
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "drive: the shutdown guard could not reach the main thread", 1) < 0) {
            throw py::error_already_set();
        }
    }
    // Python's atexit callbacks run before CPython resets the handlers it
    // owns; there, on the main thread, the guard takes those signals back.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { alignSignalRecords(true); }));
}

}  // namespace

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
    armShutdownGuardForPython();
}
