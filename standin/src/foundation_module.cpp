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

    py::class_<Pose> pose(m, "Pose");
    pose.def(py::init([](float x, float y, float z, float heading) { return Pose{x, y, z, heading}; }),
             py::arg("x") = 0.0f, py::arg("y") = 0.0f, py::arg("z") = 0.0f, py::arg("heading") = 0.0f)
        .def_readwrite("x", &Pose::x)
        .def_readwrite("y", &Pose::y)
        .def_readwrite("z", &Pose::z)
        .def_readwrite("heading", &Pose::heading);
    defineRecord(pose,
                 {field("x", &Pose::x), field("y", &Pose::y), field("z", &Pose::z), field("heading", &Pose::heading)});

    py::class_<ChassisVelocity> velocity(m, "ChassisVelocity");
    velocity
        .def(py::init([](double vx, double vy, double wz) { return ChassisVelocity{vx, vy, wz}; }), py::arg("vx") = 0.0,
             py::arg("vy") = 0.0, py::arg("wz") = 0.0)
        .def_readwrite("vx", &ChassisVelocity::vx)
        .def_readwrite("vy", &ChassisVelocity::vy)
        .def_readwrite("wz", &ChassisVelocity::wz);
    defineRecord(velocity, {field("vx", &ChassisVelocity::vx), field("vy", &ChassisVelocity::vy),
                            field("wz", &ChassisVelocity::wz)});

    py::class_<PidGains> gains(m, "PidGains");
    gains
        .def(py::init([](double kp, double ki, double kd) { return PidGains{kp, ki, kd}; }), py::arg("kp") = 0.0,
             py::arg("ki") = 0.0, py::arg("kd") = 0.0)
        .def_readwrite("kp", &PidGains::kp)
        .def_readwrite("ki", &PidGains::ki)
        .def_readwrite("kd", &PidGains::kd);
    defineRecord(gains, {field("kp", &PidGains::kp), field("ki", &PidGains::ki), field("kd", &PidGains::kd)});

    py::class_<Feedforward> feedforward(m, "Feedforward");
    feedforward
        .def(py::init([](double kS, double kV, double kA) { return Feedforward{kS, kV, kA}; }), py::arg("kS") = 0.0,
             py::arg("kV") = 0.0, py::arg("kA") = 0.0)
        .def_readwrite("kS", &Feedforward::kS)
        .def_readwrite("kV", &Feedforward::kV)
        .def_readwrite("kA", &Feedforward::kA);
    defineRecord(feedforward,
                 {field("kS", &Feedforward::kS), field("kV", &Feedforward::kV), field("kA", &Feedforward::kA)});

    vorn::bindings::addSetLogging(m);
}
