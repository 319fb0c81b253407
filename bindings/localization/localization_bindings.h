#pragma once

#include <pybind11/pybind11.h>

// Registration steps of the localization module, in the order the module
// runs them.

namespace vorn::bindings::localization {

// SurfaceKind, SurfaceMeasurement, Observation, LocalizationConfig.
void bindRecords(pybind11::module_& m);
// Localization, with LocalizationStatus, ReplayResult and replay() (bindRecording).
void bindService(pybind11::module_& m);
// LocalizationStatus, ReplayResult, replay(), the translation of record file
// errors into OSError, and the exit hook that closes open recordings.
void bindRecording(pybind11::module_& m);
// Stops every worker from an atexit hook, before the interpreter finalises.
void registerTeardown(pybind11::module_& m);

}  // namespace vorn::bindings::localization
