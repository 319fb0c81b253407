#include <pybind11/pybind11.h>

#include "localization_hooks.h"
#include "module_init.h"

// Native timing hooks for bench/*.py; built with the tests, not shipped with
// the production modules.
namespace py = pybind11;

VORN_PYTHON_MODULE(_vorn_bench, m) {
    vorn::bindings::initModule(m, "Native timing hooks for the benchmarks under bench/ (not part of the API).", {});

    m.def("localization_propagate", &libvorn::localization::bench::propagateSeconds, py::arg("n"), py::arg("reps"),
          "Seconds for `reps` propagations of an `n`-particle cloud.");
    m.def("localization_deviates", &libvorn::localization::bench::deviatesSeconds, py::arg("n"), py::arg("reps"),
          "Seconds for `reps` x `n` x 3 normal deviates (the propagation floor).");
}
