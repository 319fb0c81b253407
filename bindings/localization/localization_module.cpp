#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/bench_hooks.h"
#include "libvorn/localization/localization.h"
#include "libvorn/localization/records.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "module_init.h"
#include "thread_manager.h"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using libvorn::odometry::IOdometry;
using libvorn::threading::ThreadManager;
using SurfaceKind = Observation::SurfaceKind;
using SurfaceMeasurement = Observation::SurfaceMeasurement;

namespace {

constexpr const char* kSigmaSizeError = "sigma must have exactly 3 elements (x, y, theta)";

// A numeric array of shape (3,) or (3, 1) first; otherwise any sequence of
// exactly three numbers.
std::array<double, 3> sigmaFromPython(const py::handle& value) {
    const py::array raw = py::array::ensure(value);
    if (raw) {
        const bool column = raw.ndim() == 1 && raw.shape(0) == 3;
        const bool column_2d = raw.ndim() == 2 && raw.shape(0) == 3 && raw.shape(1) == 1;
        if (column || column_2d) {
            const auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(raw);
            if (numbers) {
                const double* data = numbers.data();
                return {data[0], data[1], data[2]};
            }
        }
    }
    const py::sequence items(py::reinterpret_borrow<py::object>(value));  // TypeError if not a sequence
    if (items.size() != 3) {
        throw py::value_error(kSigmaSizeError);
    }
    return {items[0].cast<double>(), items[1].cast<double>(), items[2].cast<double>()};
}

py::tuple sigmaToPython(const Observation& o) { return py::make_tuple(o.sigma[0], o.sigma[1], o.sigma[2]); }

// Anything with forward_cm and strafe_cm (a SensorOffset, a SurfaceMeasurement,
// a plain object), else whatever converts to a SensorOffset.
SensorOffset sensorFromPython(const py::handle& value) {
    if (py::hasattr(value, "forward_cm") && py::hasattr(value, "strafe_cm")) {
        return SensorOffset{value.attr("forward_cm").cast<float>(), value.attr("strafe_cm").cast<float>()};
    }
    return value.cast<SensorOffset>();
}

// The service may be released by Python with the interpreter lock held; its
// destructor joins a worker that may be waiting for that lock (a Python
// odometry), so the lock is let go around the deletion.
struct ReleaseInterpreterDeleter {
    void operator()(Localization* service) const {
        if (PyGILState_Check() != 0) {
            py::gil_scoped_release release;
            delete service;
        } else {
            delete service;
        }
    }
};

std::shared_ptr<Localization> makeLocalization(std::shared_ptr<IOdometry> odometry, const LocalizationConfig& config,
                                               std::optional<WorldMap> table_map) {
    py::gil_scoped_release release;  // the constructor starts the worker
    return std::shared_ptr<Localization>(new Localization(std::move(odometry), config, std::move(table_map)),
                                         ReleaseInterpreterDeleter{});
}

}  // namespace

VORN_PYTHON_MODULE(localization, m) {
    vorn::bindings::initModule(
        m,
        "Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core).",
        {"velkor.foundation", "velkor.hal", "velkor.map"});

    py::enum_<SurfaceKind>(m, "SurfaceKind").value("LINE", SurfaceKind::LINE).value("WALL", SurfaceKind::WALL);

    py::class_<SurfaceMeasurement>(m, "SurfaceMeasurement",
                                   "Map-projected boolean sensor observation used as a soft particle likelihood.")
        .def(py::init<>())
        .def(py::init([](SurfaceKind kind, const py::object& sensor, bool detected, double sigma_cm) {
                 return SurfaceMeasurement{kind, sensorFromPython(sensor), detected, sigma_cm};
             }),
             py::arg("kind"), py::arg("sensor"), py::arg("detected") = true, py::arg("sigma_cm") = 1.0)
        .def_readwrite("kind", &SurfaceMeasurement::kind)
        .def_property(
            "sensor",
            [](const SurfaceMeasurement& s) { return py::make_tuple(s.sensor.forward_cm, s.sensor.strafe_cm); },
            [](SurfaceMeasurement& s, const py::object& sensor) { s.sensor = sensorFromPython(sensor); })
        .def_property_readonly("forward_cm", [](const SurfaceMeasurement& s) { return s.sensor.forward_cm; })
        .def_property_readonly("strafe_cm", [](const SurfaceMeasurement& s) { return s.sensor.strafe_cm; })
        .def_readwrite("detected", &SurfaceMeasurement::detected)
        .def_readwrite("sigma_cm", &SurfaceMeasurement::sigma_cm);

    py::class_<Observation>(m, "Observation",
                            "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) "
                            "measurement standard deviation. An axis with infinite sigma is left untouched.")
        .def(py::init<>())
        .def(py::init([](const Pose& pose, const py::object& sigma) {
                 Observation o;
                 o.pose = pose;
                 o.sigma = sigmaFromPython(sigma);
                 return o;
             }),
             py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001),
             "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use "
             "``math.inf`` on an axis to leave it untouched.")
        .def_readwrite("pose", &Observation::pose)
        .def_property("sigma", &sigmaToPython,
                      [](Observation& o, const py::object& sigma) { o.sigma = sigmaFromPython(sigma); })
        .def_readwrite("surface_measurements", &Observation::surface_measurements);

    py::class_<LocalizationConfig>(m, "LocalizationConfig",
                                   "Configuration for the Localization background tick loop and particle filter.")
        .def(py::init<>())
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
        .def_readwrite("particle_count", &LocalizationConfig::particle_count)
        .def_readwrite("process_translation_noise_m", &LocalizationConfig::process_translation_noise_m)
        .def_readwrite("process_translation_noise_per_m", &LocalizationConfig::process_translation_noise_per_m)
        .def_readwrite("process_heading_noise_rad", &LocalizationConfig::process_heading_noise_rad)
        .def_readwrite("process_heading_noise_per_rad", &LocalizationConfig::process_heading_noise_per_rad)
        .def_readwrite("observation_injection_ratio", &LocalizationConfig::observation_injection_ratio)
        .def_readwrite("resample_effective_sample_ratio", &LocalizationConfig::resample_effective_sample_ratio)
        .def_readwrite("rng_seed", &LocalizationConfig::rng_seed);

    py::class_<Localization, std::shared_ptr<Localization>>(
        m, "Localization",
        "Thread-safe particle-filter localization service.\n\nOwns a background thread that polls the supplied "
        "IOdometry at a fixed rate and propagates a particle cloud from the per-tick odometry delta. ``observe()`` "
        "injects sigma-weighted absolute pose observations for resync sites. The constructor calls ``start()``; the "
        "destructor calls ``stop()`` and joins the worker thread.")
        // keep_alive: a Python subclass of IOdometry must outlive the service,
        // its Python part included, while the worker may call its override.
        .def(py::init(&makeLocalization), py::arg("odometry"), py::arg("config") = LocalizationConfig(),
             py::arg("table_map") = py::none(), py::keep_alive<1, 2>())
        // None needs no registered IOdometry type (no odometry module imported).
        .def(py::init([](std::nullptr_t, const LocalizationConfig& config, std::optional<WorldMap> table_map) {
                 return makeLocalization(nullptr, config, std::move(table_map));
             }),
             py::arg("odometry"), py::arg("config") = LocalizationConfig(), py::arg("table_map") = py::none())
        .def("get_pose", &Localization::getPose, "Snapshot of the current world pose. Thread-safe.")
        // pybind11 2.13 turns a None reference argument into "incompatible
        // arguments" (TypeError); observe reports it as a cast error instead.
        .def(
            "observe",
            [](Localization& self, const Observation* observation) {
                if (observation == nullptr) {
                    throw py::cast_error("Unable to cast None to a reference of type 'Observation'");
                }
                self.observe(*observation);
            },
            py::arg("observation"),
             "Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched.")
        .def(
            "particles",
            [](const Localization& self) {
                py::list cloud;
                for (const auto& particle : self.getParticles()) {
                    cloud.append(py::make_tuple(particle.pose.x, particle.pose.y, particle.pose.heading,
                                                particle.weight));
                }
                return cloud;
            },
            "Snapshot of the particle cloud as a list of (x, y, heading, weight) tuples (metres, radians); "
            "empty until the cloud is seeded. Thread-safe.")
        .def("start", &Localization::start, py::call_guard<py::gil_scoped_release>(),
             "Idempotent. The constructor already calls this; tests may re-call.")
        .def("stop", &Localization::stop, py::call_guard<py::gil_scoped_release>(),
             "Idempotent. Joins the worker thread. The destructor also calls this.");

    // Benchmark hooks (bench/bench_localization.py), not part of the API.
    m.def("_bench_propagate", &libvorn::localization::bench::propagateSeconds, py::arg("n"), py::arg("reps"),
          "Benchmark hook: seconds for `reps` propagations of an `n`-particle cloud.");
    m.def("_bench_deviates", &libvorn::localization::bench::deviatesSeconds, py::arg("n"), py::arg("reps"),
          "Benchmark hook: seconds for `reps` x `n` x 3 normal deviates (the propagation floor).");

    // Stop every worker before the interpreter finalizes: a worker calling a
    // Python odometry could otherwise wait forever for the interpreter lock.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        py::gil_scoped_release release;
        ThreadManager::instance().shutdown();
    }));

    vorn::bindings::addSetLogging(m);
}
