#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "libvorn/foundation/types.h"
#include "module_init.h"
#include "repr_util.h"

namespace py = pybind11;
using namespace libvorn::foundation;
using velkor::detail::pyFloat;

VORN_PYTHON_MODULE(foundation, m) {
    vorn::bindings::initModule(m, "Shared value records: Pose, ChassisVelocity, PidGains, Feedforward.", {});

    py::class_<Pose>(m, "Pose")
        .def(py::init([](float x, float y, float z, float heading) { return Pose{x, y, z, heading}; }),
             py::arg("x") = 0.0f, py::arg("y") = 0.0f, py::arg("z") = 0.0f, py::arg("heading") = 0.0f)
        .def_readwrite("x", &Pose::x)
        .def_readwrite("y", &Pose::y)
        .def_readwrite("z", &Pose::z)
        .def_readwrite("heading", &Pose::heading)
        .def("__eq__",
             [](const Pose& a, const Pose& b) {
                 return a.x == b.x && a.y == b.y && a.z == b.z && a.heading == b.heading;
             }, py::is_operator())
        .def("__repr__", [](const Pose& p) {
            return fmt::format("Pose(x={}, y={}, z={}, heading={})", pyFloat(p.x), pyFloat(p.y), pyFloat(p.z),
                               pyFloat(p.heading));
        });

    py::class_<ChassisVelocity>(m, "ChassisVelocity")
        .def(py::init([](double vx, double vy, double wz) { return ChassisVelocity{vx, vy, wz}; }),
             py::arg("vx") = 0.0, py::arg("vy") = 0.0, py::arg("wz") = 0.0)
        .def_readwrite("vx", &ChassisVelocity::vx)
        .def_readwrite("vy", &ChassisVelocity::vy)
        .def_readwrite("wz", &ChassisVelocity::wz)
        .def("__eq__",
             [](const ChassisVelocity& a, const ChassisVelocity& b) {
                 return a.vx == b.vx && a.vy == b.vy && a.wz == b.wz;
             }, py::is_operator())
        .def("__repr__", [](const ChassisVelocity& v) {
            return fmt::format("ChassisVelocity(vx={}, vy={}, wz={})", pyFloat(v.vx), pyFloat(v.vy), pyFloat(v.wz));
        });

    py::class_<PidGains>(m, "PidGains")
        .def(py::init([](double kp, double ki, double kd) { return PidGains{kp, ki, kd}; }), py::arg("kp") = 0.0,
             py::arg("ki") = 0.0, py::arg("kd") = 0.0)
        .def_readwrite("kp", &PidGains::kp)
        .def_readwrite("ki", &PidGains::ki)
        .def_readwrite("kd", &PidGains::kd)
        .def("__eq__",
             [](const PidGains& a, const PidGains& b) { return a.kp == b.kp && a.ki == b.ki && a.kd == b.kd; }, py::is_operator())
        .def("__repr__", [](const PidGains& g) {
            return fmt::format("PidGains(kp={}, ki={}, kd={})", pyFloat(g.kp), pyFloat(g.ki), pyFloat(g.kd));
        });

    py::class_<Feedforward>(m, "Feedforward")
        .def(py::init([](double kS, double kV, double kA) { return Feedforward{kS, kV, kA}; }), py::arg("kS") = 0.0,
             py::arg("kV") = 0.0, py::arg("kA") = 0.0)
        .def_readwrite("kS", &Feedforward::kS)
        .def_readwrite("kV", &Feedforward::kV)
        .def_readwrite("kA", &Feedforward::kA)
        .def("__eq__",
             [](const Feedforward& a, const Feedforward& b) { return a.kS == b.kS && a.kV == b.kV && a.kA == b.kA; }, py::is_operator())
        .def("__repr__", [](const Feedforward& f) {
            return fmt::format("Feedforward(kS={}, kV={}, kA={})", pyFloat(f.kS), pyFloat(f.kV), pyFloat(f.kA));
        });

    vorn::bindings::addSetLogging(m);
}
