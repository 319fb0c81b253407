#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "libvorn/kinematics/IKinematics.h"
#include "module_init.h"
#include "repr_util.h"

namespace py = pybind11;
using libvorn::foundation::ChassisVelocity;
using libvorn::hal::motor::IMotor;
using libvorn::kinematics::IKinematics;
using libvorn::kinematics::KinematicsMatrices;
using libvorn::kinematics::MotorCommands;
using velkor::detail::pyBool;
using velkor::detail::pyFloat;

namespace {

// Lets Python classes implement IKinematics; native callers reach the Python
// methods through the usual virtual calls.
class PyKinematics : public IKinematics {
public:
    std::size_t wheelCount() const override {
        PYBIND11_OVERRIDE_PURE_NAME(std::size_t, IKinematics, "wheel_count", wheelCount, );
    }
    MotorCommands applyCommand(const ChassisVelocity& cmd, double dt) override {
        PYBIND11_OVERRIDE_PURE_NAME(MotorCommands, IKinematics, "apply_command", applyCommand, cmd, dt);
    }
    ChassisVelocity estimateState() const override {
        PYBIND11_OVERRIDE_PURE_NAME(ChassisVelocity, IKinematics, "estimate_state", estimateState, );
    }
    void hardStop() override { PYBIND11_OVERRIDE_PURE_NAME(void, IKinematics, "hard_stop", hardStop, ); }
    bool supportsLateralMotion() const override {
        PYBIND11_OVERRIDE_PURE_NAME(bool, IKinematics, "supports_lateral_motion", supportsLateralMotion, );
    }
    void resetEncoders() override { PYBIND11_OVERRIDE_PURE_NAME(void, IKinematics, "reset_encoders", resetEncoders, ); }
    double getWheelRadius() const override {
        PYBIND11_OVERRIDE_PURE_NAME(double, IKinematics, "get_wheel_radius", getWheelRadius, );
    }
    std::vector<IMotor*> getMotors() const override {
        PYBIND11_OVERRIDE_PURE_NAME(std::vector<IMotor*>, IKinematics, "get_motors", getMotors, );
    }
    // Not exposed to Python; a Python model has no matrices to offer.
    KinematicsMatrices getKinematicsMatrices() const override { return KinematicsMatrices{}; }
    void applyPowerCommand(const ChassisVelocity& direction, int power_percent) override {
        PYBIND11_OVERRIDE_PURE_NAME(void, IKinematics, "apply_power_command", applyPowerCommand, direction,
                                    power_percent);
    }
};

}  // namespace

VORN_PYTHON_MODULE(kinematics, m) {
    vorn::bindings::initModule(m, "Drive-train models: MotorCommands and the IKinematics interface.",
                               {"velkor.foundation", "velkor.hal"});

    py::class_<MotorCommands>(m, "MotorCommands")
        .def(py::init([](std::vector<double> wheel_velocities, bool saturated, std::int32_t aux) {
                 return MotorCommands{std::move(wheel_velocities), saturated, aux};
             }),
             py::arg("wheel_velocities") = std::vector<double>{}, py::arg("saturated") = false, py::arg("aux") = 0)
        .def_readwrite("wheel_velocities", &MotorCommands::wheel_velocities)
        .def_readwrite("saturated", &MotorCommands::saturated)
        .def_readwrite("aux", &MotorCommands::aux)
        .def(
            "__eq__",
            [](const MotorCommands& a, const MotorCommands& b) {
                return a.wheel_velocities == b.wheel_velocities && a.saturated == b.saturated && a.aux == b.aux;
            },
            py::is_operator())
        .def("__repr__", [](const MotorCommands& c) {
            std::vector<std::string> wheels;
            for (double w : c.wheel_velocities) {
                wheels.push_back(pyFloat(w));
            }
            return fmt::format("MotorCommands(wheel_velocities=[{}], saturated={}, aux={})",
                               fmt::join(wheels, ", "), pyBool(c.saturated), c.aux);
        });

    py::class_<IKinematics, PyKinematics, std::shared_ptr<IKinematics>>(m, "IKinematics")
        .def(py::init<>())
        .def("wheel_count", &IKinematics::wheelCount)
        .def("apply_command", &IKinematics::applyCommand, py::arg("cmd"), py::arg("dt"))
        .def("estimate_state", &IKinematics::estimateState)
        .def("hard_stop", &IKinematics::hardStop)
        .def("supports_lateral_motion", &IKinematics::supportsLateralMotion)
        .def("reset_encoders", &IKinematics::resetEncoders)
        .def("get_wheel_radius", &IKinematics::getWheelRadius)
        .def("apply_power_command", &IKinematics::applyPowerCommand, py::arg("direction"), py::arg("power_percent"))
        .def_property_readonly("motors", &IKinematics::getMotors, py::return_value_policy::reference_internal,
                               "The model's motors in wheel order.");

    vorn::bindings::addSetLogging(m);
}
