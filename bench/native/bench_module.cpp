/*
 * Exposes the C++ timing hooks to Python as one extension module. Most entries bind a hook's
 * address directly: pybind11 converts the arguments, the hook runs its own loop and reads its own
 * clock, and a plain number comes back, so the crossing from Python stays outside the timed
 * region. BindingFloor is the opposite case, since there the crossing itself is what a script
 * times.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "binding_floor.h"
#include "common/module_init.h"
#include "localization_hooks.h"

// Native timing hooks for bench/*.py; built with the tests, not shipped with
// the production modules.
namespace py = pybind11;

PYBIND11_MODULE(_vorn_bench, m) {
    vorn::bindings::initModule(m, "Native timing hooks for the benchmarks under bench/ (not part of the API).", {});

    namespace hooks = libvorn::localization::bench;
    m.def("localization_propagate", &hooks::propagateSeconds, py::arg("n"), py::arg("reps"),
          "CPU seconds for `reps` propagations of an `n`-particle cloud.");
    m.def("localization_deviates", &hooks::deviatesSeconds, py::arg("n"), py::arg("reps"),
          "CPU seconds for `reps` x `n` x 3 normal deviates (the propagation floor).");
    // A function pointer carries no default arguments, so the header's 0.0 is repeated here and
    // the two must stay equal; the same holds for robot_frame below.
    m.def("localization_observe", &hooks::observeSeconds, py::arg("segments"), py::arg("readings"), py::arg("n"),
          py::arg("reps"), py::arg("false_reading_probability") = 0.0,
          "CPU seconds for `reps` updates of an `n`-particle cloud by an observation with `readings` surface "
          "readings on a table map of `segments` segments (scored with the false-reading mixture when its "
          "probability is above 0).");
    m.def("localization_tick", &hooks::tickSeconds, py::arg("n"), py::arg("reps"), py::arg("robot_frame") = false,
          "CPU seconds for `reps` caller-run ticks of a service with a still native odometry at `n` particles "
          "(robot_frame: MotionFrame.ROBOT).");
    // None arrives in the hook as an empty std::optional, a conversion that needs pybind11/stl.h.
    m.def("localization_tick_wall", &hooks::tickWallSeconds, py::arg("n"), py::arg("reps"),
          py::arg("record_path") = py::none(),
          "Wall seconds for `reps` such ticks back to back, recorded to record_path when given.");
    // IndexCost is not registered with pybind11, so it is unpacked into a tuple whose order,
    // seconds then bytes, callers rely on.
    m.def(
        "localization_index",
        [](int segments) {
            const hooks::IndexCost cost = hooks::indexCost(segments);
            return py::make_tuple(cost.build_s, cost.bytes);
        },
        py::arg("segments"), "(CPU seconds, heap bytes) of indexing the table map of `segments` segments.");
    m.def("localization_bytes_per_particle", &hooks::filterBytesPerParticle, py::arg("n"),
          "Heap bytes per particle held by a filter's cloud and scratch at `n` particles.");

    vorn::bench::bindBindingFloor(m);
}
