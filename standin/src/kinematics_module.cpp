#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/python_override.h"
#include "common/record.h"
#include "libvorn/kinematics/IKinematics.h"

namespace py = pybind11;
using libvorn::foundation::ChassisVelocity;
using libvorn::hal::motor::IMotor;
using libvorn::kinematics::IKinematics;
using libvorn::kinematics::KinematicsMatrices;
using libvorn::kinematics::MotorCommands;
using vorn::bindings::field;
using vorn::bindings::interfaceMethod;

namespace {

// Lets Python classes implement IKinematics; native callers reach the Python
// methods through the usual virtual calls.
class PyKinematics : public IKinematics {
public:
    // Normally runs while the Python object is deallocated, with the
    // interpreter lock held. Without the lock it must not take it here (a thread
    // may be ended while it waits at exit): the reference is handed to the
    // interpreter to drop on its own thread, or left alone once the
    // interpreter is finalising or gone.
    ~PyKinematics() override {
        PyObject* held = returned_motors_.release().ptr();
        if (held == nullptr || !Py_IsInitialized()) {
            return;
        }
        if (PyGILState_Check()) {
            Py_DECREF(held);
        } else if (!_Py_IsFinalizing()) {
            Py_AddPendingCall(dropReference, held);  // on failure the reference is kept: a leak, not a crash
        }
    }

    std::size_t wheelCount() const override { return call<std::size_t>("wheel_count"); }
    MotorCommands applyCommand(const ChassisVelocity& cmd, double dt) override {
        return call<MotorCommands>("apply_command", cmd, dt);
    }
    ChassisVelocity estimateState() const override { return call<ChassisVelocity>("estimate_state"); }
    void hardStop() override { call<void>("hard_stop"); }
    bool supportsLateralMotion() const override { return call<bool>("supports_lateral_motion"); }
    void resetEncoders() override { call<void>("reset_encoders"); }
    double getWheelRadius() const override { return call<double>("get_wheel_radius"); }
    // Native callers keep the returned raw pointers, so the Python objects they
    // point at must outlive the returned sequence: the trampoline holds a
    // snapshot of its elements until the next call or its own destruction.
    std::vector<IMotor*> getMotors() const override {
        return vorn::bindings::callPythonOverrideWith<std::vector<IMotor*>>(
            static_cast<const IKinematics*>(this), "get_motors", qualified("get_motors").c_str(),
            [this](PyObject* returned) {
                // A tuple of the very elements: neither a list changed later nor a
                // sequence that makes its items on demand can free what was handed
                // out. A str or a non-sequence goes to the cast as is, for its usual
                // error. Raw references while Python code may run (see callPythonOverrideWith).
                PyObject* const elements = PySequence_Check(returned) != 0 && PyUnicode_Check(returned) == 0
                                               ? PySequence_Tuple(returned)
                                               : Py_NewRef(returned);
                if (elements == nullptr) {
                    throw py::error_already_set();
                }
                std::vector<IMotor*> motors;
                try {
                    motors = py::handle(elements).cast<std::vector<IMotor*>>();
                } catch (...) {
                    Py_DECREF(elements);
                    throw;
                }
                returned_motors_ = py::reinterpret_steal<py::object>(elements);
                return motors;
            });
    }
    // Not exposed to Python; a Python model has no matrices to offer.
    KinematicsMatrices getKinematicsMatrices() const override { return KinematicsMatrices{}; }
    void applyPowerCommand(const ChassisVelocity& direction, int power_percent) override {
        call<void>("apply_power_command", direction, power_percent);
    }

private:
    static std::string qualified(const char* name) { return std::string("IKinematics::") + name; }
    template <class Result, class... Args>
    Result call(const char* name, const Args&... args) const {
        return vorn::bindings::callPythonOverride<Result>(static_cast<const IKinematics*>(this), name,
                                                          qualified(name).c_str(), args...);
    }

    static int dropReference(void* object) {
        Py_DECREF(static_cast<PyObject*>(object));
        return 0;
    }

    mutable py::object returned_motors_;  // elements of the last get_motors result; touched under the lock only
};

}  // namespace

PYBIND11_MODULE(kinematics, m) {
    vorn::bindings::initModule(m, "Drive-train models: MotorCommands and the IKinematics interface.",
                               {"velkor.foundation", "velkor.hal"});

    py::class_<MotorCommands> commands(m, "MotorCommands", "The wheel commands a drive-train model computed.");
    commands
        .def(py::init([](std::vector<double> wheel_velocities, bool saturated, std::int32_t aux) {
                 return MotorCommands{std::move(wheel_velocities), saturated, aux};
             }),
             py::arg("wheel_velocities") = std::vector<double>{}, py::arg("saturated") = false, py::arg("aux") = 0)
        .def_readwrite("wheel_velocities", &MotorCommands::wheel_velocities,
                       "Wheel angular velocities, rad/s, positive rolling the robot forward, in the wheel order "
                       "front-left, front-right, back-left, back-right.")
        .def_readwrite("saturated", &MotorCommands::saturated,
                       "True when the command was scaled down to the wheel speed limit.")
        .def_readwrite("aux", &MotorCommands::aux, "A model's own extra code (0 when unused).");
    vorn::bindings::defineRecord(commands,
                                 {field("wheel_velocities", &MotorCommands::wheel_velocities),
                                  field("saturated", &MotorCommands::saturated), field("aux", &MotorCommands::aux)});

    py::class_<IKinematics, PyKinematics, std::shared_ptr<IKinematics>>(
        m, "IKinematics", "A drive-train model: chassis velocities to wheel commands and back; subclass it in Python.")
        .def(py::init<>(), "For a subclass: a model written in Python.")
        .def("wheel_count", interfaceMethod(&IKinematics::wheelCount), "The number of wheels.")
        .def("apply_command", interfaceMethod(&IKinematics::applyCommand), py::arg("cmd"), py::arg("dt"),
             "Command the wheels for a chassis velocity (body frame: m/s, rad/s) over dt seconds.")
        .def("estimate_state", interfaceMethod(&IKinematics::estimateState),
             "The chassis velocity the wheel encoders show (body frame: m/s, rad/s).")
        .def("hard_stop", interfaceMethod(&IKinematics::hardStop), "Brake every wheel now.")
        .def("supports_lateral_motion", interfaceMethod(&IKinematics::supportsLateralMotion),
             "True when the drive train can move sideways.")
        .def("reset_encoders", interfaceMethod(&IKinematics::resetEncoders),
             "Forget the last encoder readings, so that the next update measures no jump.")
        .def("get_wheel_radius", interfaceMethod(&IKinematics::getWheelRadius), "The wheel radius, m.")
        .def("apply_power_command", interfaceMethod(&IKinematics::applyPowerCommand), py::arg("direction"),
             py::arg("power_percent"),
             "Open-loop power in a direction (body frame, only its proportions count), percent -100 to 100.")
        .def_property_readonly("motors", interfaceMethod(&IKinematics::getMotors),
                               py::return_value_policy::reference_internal, "The model's motors in wheel order.");

    vorn::bindings::addSetLogging(m);
}
