/*
 * Exposes four plain C++ value structs to Python, each in the same three steps: a class handle is
 * created, a constructor with zero defaults and read-write members are attached to it, and the
 * handle goes to defineRecord with a list of member names and pointers. Attribute access goes
 * straight to the C++ members, so no range or unit is checked. The four blocks do not refer to one
 * another and can stand in any order. Modules whose signatures use these types, such as the
 * kinematics module with ChassisVelocity, need this registration to have run before pybind11 can
 * convert the values.
 */
#include <pybind11/pybind11.h>

#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/record.h"
#include "libvorn/foundation/types.h"

namespace py = pybind11;
using namespace libvorn::foundation;
using vorn::bindings::defineRecord;
using vorn::bindings::field;

PYBIND11_MODULE(foundation, m) {
    vorn::bindings::initModule(m, "Shared value records: Pose, ChassisVelocity, PidGains, Feedforward.", {});

    py::class_<Pose> pose(m, "Pose",
                          "A pose on the table (table frame): position in m, heading in rad, counter-clockwise.");
    // The arguments go into the struct by position and share one type, so an order that differs
    // from the struct's would still compile and swap values silently. They pass as floats: 0.1
    // from Python reads back as 0.10000000149011612.
    pose.def(py::init([](float x, float y, float z, float heading) { return Pose{x, y, z, heading}; }),
             py::arg("x") = 0.0f, py::arg("y") = 0.0f, py::arg("z") = 0.0f, py::arg("heading") = 0.0f)
        .def_readwrite("x", &Pose::x, "Position along the table's x axis, m (table frame).")
        .def_readwrite("y", &Pose::y, "Position along the table's y axis, m (table frame).")
        .def_readwrite("z", &Pose::z, "Height, m; carried through unchanged.")
        .def_readwrite("heading", &Pose::heading,
                       "Heading, rad, counter-clockwise from the table's +x axis (table frame).");
    defineRecord(pose,
                 {field("x", &Pose::x), field("y", &Pose::y), field("z", &Pose::z), field("heading", &Pose::heading)});

    py::class_<ChassisVelocity> velocity(
        m, "ChassisVelocity", "A velocity of the robot in its own frame (body frame): vx, vy in m/s, wz in rad/s.");
    velocity
        .def(py::init([](double vx, double vy, double wz) { return ChassisVelocity{vx, vy, wz}; }), py::arg("vx") = 0.0,
             py::arg("vy") = 0.0, py::arg("wz") = 0.0)
        .def_readwrite("vx", &ChassisVelocity::vx, "Forward speed, m/s (body frame).")
        .def_readwrite("vy", &ChassisVelocity::vy, "Speed to the robot's left, m/s (body frame).")
        .def_readwrite("wz", &ChassisVelocity::wz, "Yaw rate, rad/s, counter-clockwise seen from above.");
    defineRecord(velocity, {field("vx", &ChassisVelocity::vx), field("vy", &ChassisVelocity::vy),
                            field("wz", &ChassisVelocity::wz)});

    py::class_<PidGains> gains(m, "PidGains",
                               "Gains of a PID controller; the output comes in the controlled axis's unit.");
    // Omitted gains stay 0.0, so PidGains(kp=2.0) gives a purely proportional set.
    gains
        .def(py::init([](double kp, double ki, double kd) { return PidGains{kp, ki, kd}; }), py::arg("kp") = 0.0,
             py::arg("ki") = 0.0, py::arg("kd") = 0.0)
        .def_readwrite("kp", &PidGains::kp, "Proportional gain, dimensionless (output per unit of error).")
        .def_readwrite("ki", &PidGains::ki, "Integral gain, 1/s.")
        .def_readwrite("kd", &PidGains::kd, "Derivative gain, s.");
    // This list repeats the member names by hand: a gain added to the struct has to be added here
    // as well as to the constructor and the accessors.
    defineRecord(gains, {field("kp", &PidGains::kp), field("ki", &PidGains::ki), field("kd", &PidGains::kd)});

    py::class_<Feedforward> feedforward(
        m, "Feedforward", "Feed-forward kS*sign(v) + kV*v + kA*a; the output comes in the controlled axis's unit.");
    feedforward
        .def(py::init([](double kS, double kV, double kA) { return Feedforward{kS, kV, kA}; }), py::arg("kS") = 0.0,
             py::arg("kV") = 0.0, py::arg("kA") = 0.0)
        .def_readwrite("kS", &Feedforward::kS, "Static term, in the axis's unit, signed as the reference.")
        .def_readwrite("kV", &Feedforward::kV, "Velocity term, dimensionless (output per unit of reference).")
        .def_readwrite("kA", &Feedforward::kA, "Acceleration term, s.");
    defineRecord(feedforward,
                 {field("kS", &Feedforward::kS), field("kV", &Feedforward::kV), field("kA", &Feedforward::kA)});

    vorn::bindings::addSetLogging(m);
}
