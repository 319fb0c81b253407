/*
 * Gives Python a stateless class with an empty method, so that timing calls to it shows only the
 * cost of dispatch and argument conversion.
 */
#include "binding_floor.h"

namespace py = pybind11;

namespace vorn::bench {
namespace {

struct BindingFloor {
    // The unused parameter stays because converting it is part of the measured cost.
    void call(double /*dt*/) {}
};

}  // namespace

void bindBindingFloor(py::module_& m) {
    py::class_<BindingFloor>(m, "BindingFloor",
                             "A bound class whose call(dt) does nothing: the cost of one pybind11 method call "
                             "taking one float, the floor that Drive.update is measured against.")
        .def(py::init<>())
        .def("call", &BindingFloor::call, py::arg("dt"));
}

}  // namespace vorn::bench
