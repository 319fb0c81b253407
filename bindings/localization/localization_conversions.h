#pragma once

#include <array>
#include <vector>

#include <pybind11/pybind11.h>

#include "libvorn/localization/particle_filter.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"

// Python values of the localization records and of the particle cloud.

namespace vorn::bindings::localization {

// Sigma rule: a numeric numpy array of shape (3,) or (3, 1), otherwise any
// sequence of exactly three numbers or of three one-element sequences of a
// number (a 3 x 1 column: nested lists, a tuple of arrays, an object array),
// as (x m, y m, theta rad). Other array-likes (the array interface, the buffer
// protocol) go through numpy.asarray first when numpy is loaded; numpy is
// never imported here.
// \throw ValueError "sigma must have exactly 3 elements (x, y, theta)"; the
// standard type or cast error for a non-sequence or a non-number.
std::array<double, 3> sigmaFromPython(const pybind11::handle& value);
// (x, y, theta) as a tuple of floats.
pybind11::tuple sigmaToPython(const libvorn::localization::Observation& observation);
void assignSigma(libvorn::localization::Observation& observation, const pybind11::object& sigma);

// Sensor rule: anything with forward_cm and strafe_cm (a SensorOffset, a
// SurfaceMeasurement, a plain object), else whatever converts to a
// SensorOffset (the standard cast error otherwise).
libvorn::map::SensorOffset sensorFromPython(const pybind11::handle& value);
// (forward_cm, strafe_cm) as a tuple of floats.
pybind11::tuple sensorToPython(const libvorn::localization::Observation::SurfaceMeasurement& measurement);
void assignSensor(libvorn::localization::Observation::SurfaceMeasurement& measurement, const pybind11::object& sensor);

// The cloud as a list of (x m, y m, heading rad, weight) tuples.
pybind11::list particlesToList(const std::vector<libvorn::localization::Particle>& cloud);
// The cloud as a new C-contiguous float64 numpy array of shape (N, 4), columns
// x m, y m, heading rad, weight. Imports numpy on first use.
pybind11::object particlesToArray(const std::vector<libvorn::localization::Particle>& cloud);

}  // namespace vorn::bindings::localization
