#pragma once

#include <pybind11/pybind11.h>

// Registration steps of the localization module, in the order the module
// runs them.

namespace vorn::bindings::localization {

// SurfaceKind, SurfaceMeasurement, Observation, LocalizationConfig.
void bindRecords(pybind11::module_& m);
// Localization.
void bindService(pybind11::module_& m);
// Stops every worker from an atexit hook, before the interpreter finalises.
void registerTeardown(pybind11::module_& m);

}  // namespace vorn::bindings::localization
