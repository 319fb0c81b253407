#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/record.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/records.h"
#include "localization/localization_bindings.h"
#include "localization/localization_conversions.h"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using vorn::bindings::defineRecord;
using vorn::bindings::field;
using SurfaceKind = Observation::SurfaceKind;
using SurfaceMeasurement = Observation::SurfaceMeasurement;

namespace vorn::bindings::localization {
namespace {

void bindSurfaceMeasurement(py::module_& m) {
    py::class_<SurfaceMeasurement> measurement(
        m, "SurfaceMeasurement", "Map-projected boolean sensor observation used as a soft particle likelihood.");
    measurement.def(py::init<>())
        .def(py::init([](SurfaceKind kind, const SensorArgument& sensor, bool detected, double sigma_cm) {
                 return SurfaceMeasurement{kind, sensorFromPython(sensor.value), detected, sigma_cm};
             }),
             py::arg("kind"), py::arg("sensor"), py::arg("detected") = true, py::arg("sigma_cm") = 1.0,
             "sensor: a SensorOffset or a (forward_cm, strafe_cm) pair, cm; sigma_cm in cm.")
        .def_readwrite("kind", &SurfaceMeasurement::kind, "What the sensor looks for: SurfaceKind.LINE or WALL.")
        .def_property("sensor", &sensorToPython, &assignSensor,
                      "The sensor's place on the robot, (forward_cm, strafe_cm), cm (body frame).")
        .def_property_readonly(
            "forward_cm", [](const SurfaceMeasurement& s) { return s.sensor.forward_cm; },
            "The sensor's offset along the robot's heading, cm.")
        .def_property_readonly(
            "strafe_cm", [](const SurfaceMeasurement& s) { return s.sensor.strafe_cm; },
            "The sensor's offset to the robot's left, cm.")
        .def_readwrite("detected", &SurfaceMeasurement::detected, "Whether the sensor sees the surface.")
        .def_readwrite("sigma_cm", &SurfaceMeasurement::sigma_cm,
                       "Uncertainty of where the surface is seen, cm (standard deviation).");
    defineRecord(
        measurement,
        {field("kind", &SurfaceMeasurement::kind), field<SurfaceMeasurement>("sensor", &sensorToPython, &assignSensor),
         field("detected", &SurfaceMeasurement::detected), field("sigma_cm", &SurfaceMeasurement::sigma_cm)});
}

void bindObservation(py::module_& m) {
    py::class_<Observation> observation(
        m, "Observation",
        "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) measurement standard "
        "deviation. An axis with infinite sigma is left untouched.");
    observation.def(py::init<>())
        .def(py::init([](const Pose& pose, const SigmaArgument& sigma) {
                 Observation o;
                 o.pose = pose;
                 o.sigma = sigmaFromPython(sigma.value);
                 return o;
             }),
             py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001),
             "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use "
             "``math.inf`` on an axis to leave it untouched.")
        // Every field at once, so that the record's repr() evaluates back to it.
        .def(py::init([](const Pose& pose, const SigmaArgument& sigma, std::vector<SurfaceMeasurement> measurements) {
                 return Observation{pose, sigmaFromPython(sigma.value), std::move(measurements)};
             }),
             py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001), py::kw_only(),
             py::arg("surface_measurements"),
             "Construct an Observation with its surface measurements (a list of SurfaceMeasurement).")
        .def_readwrite("pose", &Observation::pose, "The measured pose (table frame: m, rad).")
        .def_property("sigma", &sigmaToPython, &assignSigma,
                      "Standard deviations (x m, y m, heading rad); math.inf leaves an axis unmeasured.")
        .def_readwrite("surface_measurements", &Observation::surface_measurements,
                       "Floor-line and wall readings taken at the pose.");
    defineRecord(observation,
                 {field("pose", &Observation::pose), field<Observation>("sigma", &sigmaToPython, &assignSigma),
                  field("surface_measurements", &Observation::surface_measurements)});
}

void bindLocalizationConfig(py::module_& m) {
    py::class_<LocalizationConfig> config(
        m, "LocalizationConfig", "Configuration for the Localization background tick loop and particle filter.");
    config.def(py::init<>())
        .def(py::init([](std::int32_t tick_period_ms, std::int32_t particle_count, double process_translation_noise_m,
                         double process_translation_noise_per_m, double process_heading_noise_rad,
                         double process_heading_noise_per_rad, double observation_injection_ratio,
                         double resample_effective_sample_ratio, std::uint32_t rng_seed) {
                 return LocalizationConfig{tick_period_ms,
                                           particle_count,
                                           process_translation_noise_m,
                                           process_translation_noise_per_m,
                                           process_heading_noise_rad,
                                           process_heading_noise_per_rad,
                                           observation_injection_ratio,
                                           resample_effective_sample_ratio,
                                           rng_seed};
             }),
             py::arg("tick_period_ms") = 10, py::arg("particle_count") = 128,
             py::arg("process_translation_noise_m") = 0.002, py::arg("process_translation_noise_per_m") = 0.02,
             py::arg("process_heading_noise_rad") = 0.01, py::arg("process_heading_noise_per_rad") = 0.05,
             py::arg("observation_injection_ratio") = 0.35, py::arg("resample_effective_sample_ratio") = 0.5,
             py::arg("rng_seed") = 1592594996u)
        .def_readwrite("tick_period_ms", &LocalizationConfig::tick_period_ms,
                       "Background tick period in milliseconds (default 10 = 100 Hz).")
        .def_readwrite("particle_count", &LocalizationConfig::particle_count,
                       "Number of particles made when the cloud is seeded.")
        .def_readwrite("process_translation_noise_m", &LocalizationConfig::process_translation_noise_m,
                       "Fixed part of the per-tick translation noise (standard deviation), m.")
        .def_readwrite("process_translation_noise_per_m", &LocalizationConfig::process_translation_noise_per_m,
                       "Translation noise (standard deviation) per m travelled in the tick, m per m.")
        .def_readwrite("process_heading_noise_rad", &LocalizationConfig::process_heading_noise_rad,
                       "Fixed part of the per-tick heading noise (standard deviation), rad.")
        .def_readwrite("process_heading_noise_per_rad", &LocalizationConfig::process_heading_noise_per_rad,
                       "Heading noise (standard deviation) per rad turned in the tick, rad per rad.")
        .def_readwrite("observation_injection_ratio", &LocalizationConfig::observation_injection_ratio,
                       "Share of the particles redrawn around every observation, 0 to 1.")
        .def_readwrite("resample_effective_sample_ratio", &LocalizationConfig::resample_effective_sample_ratio,
                       "Resample when the effective sample size falls below this share of the particles, 0 to 1.")
        .def_readwrite("rng_seed", &LocalizationConfig::rng_seed, "Seed of the filter's random generator.");
    using C = LocalizationConfig;
    defineRecord(config, {field("tick_period_ms", &C::tick_period_ms), field("particle_count", &C::particle_count),
                          field("process_translation_noise_m", &C::process_translation_noise_m),
                          field("process_translation_noise_per_m", &C::process_translation_noise_per_m),
                          field("process_heading_noise_rad", &C::process_heading_noise_rad),
                          field("process_heading_noise_per_rad", &C::process_heading_noise_per_rad),
                          field("observation_injection_ratio", &C::observation_injection_ratio),
                          field("resample_effective_sample_ratio", &C::resample_effective_sample_ratio),
                          field("rng_seed", &C::rng_seed)});
}

}  // namespace

void bindRecords(py::module_& m) {
    py::enum_<SurfaceKind>(m, "SurfaceKind", "What a surface measurement looks for.")
        .value("LINE", SurfaceKind::LINE, "a line painted on the table (a floor sensor)")
        .value("WALL", SurfaceKind::WALL, "a wall or the table's edge (a distance sensor)");
    bindSurfaceMeasurement(m);
    bindObservation(m);
    bindLocalizationConfig(m);
}

}  // namespace vorn::bindings::localization
