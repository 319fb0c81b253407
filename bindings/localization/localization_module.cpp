#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "interpreter_lock.h"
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
using vorn::bindings::withoutInterpreterLock;
using SurfaceKind = Observation::SurfaceKind;
using SurfaceMeasurement = Observation::SurfaceMeasurement;

namespace {

constexpr const char* kSigmaSizeError = "sigma must have exactly 3 elements (x, y, theta)";

// True for a numpy array of booleans, integers or floats. numpy is looked up
// among the loaded modules, never imported: a value cannot be an array unless
// numpy is loaded, and importing it here would cost a control loop a few
// hundred milliseconds (and release the interpreter lock mid-conversion).
bool isNumericArray(const py::handle& value) {
    PyObject* const loaded = PyImport_GetModule(py::str("numpy").ptr());  // new reference, or null
    if (loaded == nullptr) {
        if (PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        return false;
    }
    const py::object numpy = py::reinterpret_steal<py::object>(loaded);
    const py::object ndarray = py::getattr(numpy, "ndarray", py::none());
    if (!PyType_Check(ndarray.ptr()) || !py::isinstance(value, ndarray)) {
        return false;
    }
    const auto kind = value.attr("dtype").attr("kind").cast<std::string>();
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

// One element of a sigma sequence, by pybind11's float conversion. numpy's
// string scalars (subclasses of str and bytes) would parse themselves as
// numbers; they are converted as the plain strings they are, which never
// convert, so that they fail like any other string.
double sigmaComponent(const py::handle& item) {
    if (PyUnicode_Check(item.ptr()) && !PyUnicode_CheckExact(item.ptr())) {
        return py::reinterpret_steal<py::object>(PyUnicode_FromObject(item.ptr())).cast<double>();
    }
    if (PyBytes_Check(item.ptr()) && !PyBytes_CheckExact(item.ptr())) {
        return py::bytes(PyBytes_AS_STRING(item.ptr()), PyBytes_GET_SIZE(item.ptr())).cast<double>();
    }
    return item.cast<double>();
}

// A numeric numpy array of shape (3,) or (3, 1) first; otherwise any sequence
// of exactly three numbers.
std::array<double, 3> sigmaFromPython(const py::handle& value) {
    if (isNumericArray(value)) {
        const py::tuple shape = value.attr("shape");
        const auto extent = [&](std::size_t axis) { return shape[axis].cast<py::ssize_t>(); };
        const bool flat = shape.size() == 1 && extent(0) == 3;
        const bool column = shape.size() == 2 && extent(0) == 3 && extent(1) == 1;
        if (flat || column) {
            const py::object item = value.attr("item");  // by flat index, as a Python number
            return {item(0).cast<double>(), item(1).cast<double>(), item(2).cast<double>()};
        }
    }
    const py::sequence items(py::reinterpret_borrow<py::object>(value));  // TypeError if not a sequence
    if (items.size() != 3) {
        throw py::value_error(kSigmaSizeError);
    }
    return {sigmaComponent(items[0]), sigmaComponent(items[1]), sigmaComponent(items[2])};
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

// Deleter of the service held by Python. It also holds the odometry's Python
// object, so that a Python override outlives every call the worker makes; the
// cyclic GC sees that reference (traverseService below), so an odometry that
// refers back to its service forms a cycle that can be collected.
//
// It runs with the interpreter lock held, possibly on the worker's own thread
// (the GC runs wherever Python allocates, e.g. inside a Python odometry), and
// inside a noexcept destructor: so it never waits for the worker, nor lets the
// interpreter lock go. The worker shares the filter state and finishes on its
// own; the thread manager joins it later.
struct ServiceDeleter {
    py::object odometry;

    void operator()(Localization* service) {
        service->requestStop();
        delete service;
        odometry = py::object();
    }
};

std::shared_ptr<Localization> makeLocalization(std::shared_ptr<IOdometry> odometry, py::object odometry_object,
                                               const LocalizationConfig& config, const py::object& table_map) {
    std::optional<WorldMap> map;
    if (!table_map.is_none()) {
        map = table_map.cast<WorldMap>();  // the standard cast error for anything else, before any worker exists
    }
    const LocalizationConfig copied = config;  // read with the lock held
    // The constructor starts the worker; a Python odometry needs the interpreter meanwhile.
    std::unique_ptr<Localization> service = withoutInterpreterLock(
        [&] { return std::make_unique<Localization>(std::move(odometry), copied, std::move(map)); });
    return std::shared_ptr<Localization>(service.release(), ServiceDeleter{std::move(odometry_object)});
}

// The odometry reference held for the service's Python object `self`, or null.
py::object* heldOdometry(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    if (!instance->simple_layout && instance->nonsimple.values_and_holders == nullptr) {
        return nullptr;  // not laid out yet
    }
    static const py::detail::type_info* const service_type = py::detail::get_type_info(typeid(Localization));
    const py::detail::value_and_holder v_h = instance->get_value_and_holder(service_type, false);
    if (!v_h.inst || !v_h.holder_constructed()) {
        return nullptr;  // not constructed yet
    }
    auto* deleter = std::get_deleter<ServiceDeleter>(v_h.holder<std::shared_ptr<Localization>>());
    return deleter != nullptr ? &deleter->odometry : nullptr;
}

extern "C" int traverseService(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (py::object* odometry = heldOdometry(self)) {
        Py_VISIT(odometry->ptr());
    }
    return 0;
}

extern "C" int clearService(PyObject* self) {
    if (py::object* odometry = heldOdometry(self)) {
        const py::object dropped = std::move(*odometry);  // the slot is empty before the reference goes
    }
    return 0;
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
        "destructor calls ``stop()`` and joins the worker thread.",
        // The reference to the odometry's Python object is visible to the cyclic GC.
        py::custom_type_setup([](PyHeapTypeObject* heap_type) {
            PyTypeObject* type = &heap_type->ht_type;
            type->tp_flags |= Py_TPFLAGS_HAVE_GC;
            type->tp_traverse = traverseService;
            type->tp_clear = clearService;
        }))
        .def(py::init([](std::shared_ptr<IOdometry> odometry, const LocalizationConfig& config,
                         const py::object& table_map) {
                 // The Python object the argument came from (pybind11 finds the registered instance).
                 py::object odometry_object = py::cast(odometry);
                 return makeLocalization(std::move(odometry), std::move(odometry_object), config, table_map);
             }),
             py::arg("odometry"), py::arg("config") = LocalizationConfig(), py::arg("table_map") = py::none())
        // None needs no registered IOdometry type (no odometry module imported).
        .def(py::init([](std::nullptr_t, const LocalizationConfig& config, const py::object& table_map) {
                 return makeLocalization(nullptr, py::object(), config, table_map);
             }),
             py::arg("odometry"), py::arg("config") = LocalizationConfig(), py::arg("table_map") = py::none())
        // get_pose, observe and particles keep the interpreter lock: the
        // service never calls the odometry while its filter lock is held, so
        // whoever holds that lock never needs the interpreter.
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
        .def(
            "start", [](Localization& self) { withoutInterpreterLock([&] { self.start(); }); },
            "Idempotent. The constructor already calls this; tests may re-call.")
        .def(
            "stop", [](Localization& self) { withoutInterpreterLock([&] { self.stop(); }); },
            "Idempotent. Joins the worker thread. The destructor also calls this.");

    // Benchmark hooks (bench/bench_localization.py), not part of the API.
    m.def("_bench_propagate", &libvorn::localization::bench::propagateSeconds, py::arg("n"), py::arg("reps"),
          "Benchmark hook: seconds for `reps` propagations of an `n`-particle cloud.");
    m.def("_bench_deviates", &libvorn::localization::bench::deviatesSeconds, py::arg("n"), py::arg("reps"),
          "Benchmark hook: seconds for `reps` x `n` x 3 normal deviates (the propagation floor).");

    // Stop every worker before the interpreter finalizes: a worker calling a
    // Python odometry could otherwise wait forever for the interpreter lock.
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { withoutInterpreterLock([] { ThreadManager::instance().shutdown(); }); }));

    vorn::bindings::addSetLogging(m);
}
