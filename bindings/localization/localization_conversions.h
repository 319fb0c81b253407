#pragma once

#include <array>
#include <tuple>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>  // List, Tuple

#include "common/annotated.h"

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
// What sigma accepts, as signatures show it.
using SigmaArgument = Borrowed<FloatSequenceName>;
// (x, y, theta) as a tuple of floats.
std::tuple<double, double, double> sigmaToPython(const libvorn::localization::Observation& observation);
void assignSigma(libvorn::localization::Observation& observation, const SigmaArgument& sigma);

// Sensor rule: anything with forward_cm and strafe_cm (a SensorOffset, a
// SurfaceMeasurement, a plain object), else whatever converts to a
// SensorOffset (the standard cast error otherwise).
libvorn::map::SensorOffset sensorFromPython(const pybind11::handle& value);
// What a sensor argument accepts, as signatures show it.
struct SensorName {
    static constexpr auto name = pybind11::detail::const_name("Union[") +
                                 pybind11::detail::make_caster<libvorn::map::SensorOffset>::name +
                                 pybind11::detail::const_name(", tuple[float, float]]");
};
using SensorArgument = Borrowed<SensorName>;
// (forward_cm, strafe_cm) as a tuple of floats.
std::tuple<float, float> sensorToPython(const libvorn::localization::Observation::SurfaceMeasurement& measurement);
void assignSensor(libvorn::localization::Observation::SurfaceMeasurement& measurement, const SensorArgument& sensor);

// The cloud as a list of (x m, y m, heading rad, weight) tuples.
pybind11::typing::List<pybind11::typing::Tuple<double, double, double, double>> particlesToList(
    const std::vector<libvorn::localization::Particle>& cloud);
// The cloud as a new C-contiguous float64 numpy array of shape (N, 4), columns
// x m, y m, heading rad, weight. Imports numpy on first use.
Annotated<Float64ArrayName> particlesToArray(const std::vector<libvorn::localization::Particle>& cloud);

}  // namespace vorn::bindings::localization
