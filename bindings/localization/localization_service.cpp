#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/annotated.h"
#include "common/interpreter_lock.h"
#include "common/interrupt_check.h"
#include "libvorn/localization/localization.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/service_recording.h"
#include "libvorn/map/WorldMap.h"
#include "libvorn/odometry/IOdometry.h"
#include "localization/localization_bindings.h"
#include "localization/localization_conversions.h"

namespace py = pybind11;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::localization::Robustness;
using libvorn::localization::TableRegion;
using libvorn::localization::TickSource;
using libvorn::map::WorldMap;
using libvorn::odometry::IOdometry;
using vorn::bindings::withoutInterpreterLock;

namespace vorn::bindings::localization {
namespace {

// A table map or None, as signatures show it.
struct OptionalMapName {
    static constexpr auto name =
        py::detail::const_name("Optional[") + py::detail::make_caster<WorldMap>::name + py::detail::const_name("]");
};
using OptionalMapArgument = Borrowed<OptionalMapName>;

// start() refused by the thread manager, which shuts down from an exit hook:
// a worker asked for after that would never run.
constexpr const char* kNoWorkerAtExit =
    "Localization: the worker cannot start: the program is exiting and the localization threads have been shut "
    "down (tick() still runs the filter from the caller)";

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

// Only handles (no references) are held across the wait for the worker: a
// thread that CPython ends while it retakes the interpreter lock at exit
// unwinds this frame without the lock (see withoutInterpreterLock). The
// reference to the odometry's Python object is taken once the lock is back.
std::shared_ptr<Localization> makeLocalization(std::shared_ptr<IOdometry> odometry, const LocalizationConfig& config,
                                               OptionalMapArgument table_map, bool worker,
                                               const std::optional<std::filesystem::path>& record,
                                               const std::optional<Robustness>& robustness_option) {
    std::optional<WorldMap> map;
    if (!table_map.value.is_none()) {
        map = table_map.value.cast<WorldMap>();  // the standard cast error for anything else, before any worker exists
    }
    const LocalizationConfig copied = config;  // read with the lock held
    const Robustness robustness = robustness_option.value_or(Robustness{});
    std::optional<std::string> record_path;
    if (record) {
        record_path = record->string();
    }
    // The worker starts last, once the recording (if any) is attached, so that
    // its first tick is recorded; a Python odometry needs the interpreter meanwhile.
    const std::shared_ptr<IOdometry> odometry_native = odometry;
    std::unique_ptr<Localization> service = withoutInterpreterLock([&] {
        // Indexing a big map takes long: Ctrl-C stops it (KeyboardInterrupt).
        auto created = std::make_unique<Localization>(std::move(odometry), copied, std::move(map), TickSource::kCaller,
                                                      pythonInterruptCheck(), robustness);
        if (record_path) {
            libvorn::localization::startRecording(*created, *record_path);
        }
        if (worker && !created->start()) {
            created.reset();  // closes the recording, if any; no service, no file
            if (record_path) {
                std::remove(record_path->c_str());
            }
            throw std::runtime_error(kNoWorkerAtExit);
        }
        return created;
    });
    // The Python object the odometry came from (pybind11 finds the registered instance).
    py::object odometry_object = odometry_native ? py::cast(odometry_native) : py::object();
    return std::shared_ptr<Localization>(service.release(), ServiceDeleter{std::move(odometry_object)});
}

// Waits in slices, so that Ctrl-C (a signal handled by Python) ends the wait.
bool waitUntilInitialized(const Localization& self, double timeout_s) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kSlice{100};
    constexpr double kForever_s = 1e9;  // about 30 years: waits without a deadline
    if (std::isnan(timeout_s)) {
        throw py::value_error("timeout_s must be a number of seconds, not NaN");
    }
    const bool forever = timeout_s >= kForever_s;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(forever ? 0.0 : std::max(timeout_s, 0.0)));
    for (;;) {
        const Clock::duration left = forever ? Clock::duration(kSlice) : deadline - Clock::now();
        const Clock::duration slice = std::clamp(left, Clock::duration::zero(), Clock::duration(kSlice));
        if (withoutInterpreterLock([&] { return self.waitUntilInitialized(slice); })) {
            return true;
        }
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        if (!forever && Clock::now() >= deadline) {
            return false;
        }
    }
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

using ServiceClass = py::class_<Localization, std::shared_ptr<Localization>>;

void bindConstructors(ServiceClass& service) {
    service
        .def(py::init([](std::shared_ptr<IOdometry> odometry, const LocalizationConfig& config,
                         OptionalMapArgument table_map, bool worker, const std::optional<std::filesystem::path>& record,
                         const std::optional<Robustness>& robustness) {
                 return makeLocalization(std::move(odometry), config, table_map, worker, record, robustness);
             }),
             py::arg("odometry"), py::arg("config") = LocalizationConfig(), py::arg("table_map") = py::none(),
             py::kw_only(), py::arg("worker") = true, py::arg("record") = py::none(),
             py::arg("robustness") = py::none())
        // None needs no registered IOdometry type (no odometry module imported).
        .def(py::init([](std::nullptr_t, const LocalizationConfig& config, OptionalMapArgument table_map, bool worker,
                         const std::optional<std::filesystem::path>& record,
                         const std::optional<Robustness>& robustness) {
                 return makeLocalization(nullptr, config, table_map, worker, record, robustness);
             }),
             py::arg("odometry"), py::arg("config") = LocalizationConfig(), py::arg("table_map") = py::none(),
             py::kw_only(), py::arg("worker") = true, py::arg("record") = py::none(),
             py::arg("robustness") = py::none());
}

// Starting, stopping and ticking the worker, and waiting for the first tick.
void bindWorkerControl(ServiceClass& service) {
    service
        .def(
            "start",
            [](Localization& self) {
                if (!withoutInterpreterLock([&] { return self.start(); })) {
                    throw std::runtime_error(kNoWorkerAtExit);
                }
            },
            "Idempotent. The constructor already calls this; tests may re-call. Raises RuntimeError once the "
            "program is exiting (after the exit hook that stops every worker has run): no worker can start then.")
        .def(
            "stop", [](Localization& self) { withoutInterpreterLock([&] { self.stop(); }); },
            "Idempotent. Joins the worker thread. The destructor also calls this.")
        .def("tick", &Localization::tick, py::kw_only(), py::arg("time_s") = py::none(),
             "Run one tick from the caller: read the odometry, then seed, re-anchor or propagate the cloud, exactly "
             "as the worker's tick does. For a program that keeps its own time, such as a simulation stepped faster "
             "than real time: construct with worker=False (no worker is started; start() starts one later) and call "
             "tick() once per tick period of the program's clock. time_s: the program's time of this tick in "
             "seconds, for a recording; None: the monotonic clock since the service was constructed. Does nothing "
             "without an odometry. Raises RuntimeError while the worker is running, ValueError for a time_s that is "
             "not finite, and whatever the odometry raises (the filter is then unchanged).")
        .def_property_readonly("initialized", &Localization::initialized,
                               "True once the cloud is seeded (by the first tick with a finite odometry reading, or "
                               "by an observation): from then on get_pose() returns an estimate, not the all-zero "
                               "pose.")
        .def("wait_until_initialized", &waitUntilInitialized, py::arg("timeout_s"),
             "Wait until the service is initialized, at most timeout_s seconds (math.inf: no limit); True when it "
             "is, False on timeout. Other Python threads run meanwhile, and Ctrl-C ends the wait.");
}

}  // namespace

namespace {

// The estimate and the cloud: snapshots, observations and seeding.
void bindEstimates(ServiceClass& service) {
    service
        // get_pose, observe and the particle snapshots keep the interpreter
        // lock: the service never calls the odometry while its filter lock is
        // held, so whoever holds that lock never needs the interpreter.
        .def("get_pose", &Localization::getPose, "Snapshot of the current world pose. Thread-safe.")
        // pybind11 2.13 turns a None reference argument into "incompatible
        // arguments" (TypeError); observe reports it as a cast error instead.
        .def(
            "observe",
            [](Localization& self, const Observation* observation, bool force, std::optional<double> time_s) {
                if (observation == nullptr) {
                    throw py::cast_error("Unable to cast None to a reference of type 'Observation'");
                }
                self.observe(*observation, force, time_s);
            },
            py::arg("observation"), py::kw_only(), py::arg("force") = false, py::arg("time_s") = py::none(),
            "Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched. The odometry is read "
            "too, as the new reference of the next tick. Should that read raise, the observation has already been "
            "applied and the error is raised after it: applying the same observation again (a retry) counts it "
            "twice. With Robustness.fix_gate_sigma, a fix too far from the cloud is refused (nothing changes; "
            "status().fixes_gated counts it) unless force is True: for a fix the program knows is right. time_s: as "
            "for tick() (a program that passes its time to tick() passes it here too). Raises ValueError for a "
            "time_s that is not finite.")
        .def(
            "seed",
            [](Localization& self, const libvorn::foundation::Pose& pose, const py::object& sigma,
               std::optional<double> time_s) { self.seed(pose, sigmaFromPython(sigma), time_s); },
            py::arg("pose"), py::arg("sigma"), py::kw_only(), py::arg("time_s") = py::none(),
            "Seed the cloud afresh around pose with the standard deviations sigma (x m, y m, heading rad; three "
            "finite numbers >= 0, given as for Observation), and take the odometry's reading as the reference, as "
            "observe() does. Counts as a fix; recorded (time_s as for tick()). Raises ValueError for a sigma that is "
            "negative or not finite, or a time_s that is not finite.")
        .def(
            "seed_uniform",
            [](Localization& self, const std::optional<std::array<double, 4>>& region, std::optional<double> time_s) {
                std::optional<TableRegion> r;
                if (region) {
                    r = TableRegion{(*region)[0], (*region)[1], (*region)[2], (*region)[3]};
                }
                self.seedUniform(r, time_s);
            },
            py::arg("region") = py::none(), py::kw_only(), py::arg("time_s") = py::none(),
            "Seed the cloud uniformly over the table (or over region = (x_min, y_min, x_max, y_max) in metres) "
            "and over every heading: a start from an unknown pose. Takes the odometry's reading as the reference; "
            "counts as a fix; recorded (time_s as for tick()). Raises ValueError without a table map and region, for "
            "a region that is not finite or empty, or a time_s that is not finite.")
        .def_property_readonly(
            "robustness", [](const Localization& self) { return self.robustness(); },
            "The Robustness options, as copied at construction.")
        .def(
            "particles", [](const Localization& self) { return particlesToList(self.getParticles()); },
            "Snapshot of the particle cloud as a list of (x, y, heading, weight) tuples (metres, radians); "
            "empty until the cloud is seeded. Thread-safe.")
        .def(
            "particles_array", [](const Localization& self) { return particlesToArray(self.getParticles()); },
            "Snapshot of the particle cloud as a new numpy.ndarray of shape (N, 4), dtype float64, C-contiguous, "
            "columns x, y, heading, weight (metres, radians); shape (0, 4) until the cloud is seeded. Thread-safe. "
            "Imports numpy when it is not loaded yet: that call may take a few hundred milliseconds, and other "
            "Python threads may run during the import.");
}

// Health, recording and the context manager.
void bindStatusAndRecording(ServiceClass& service) {
    service
        .def("status", &Localization::status,
             "Snapshot of the service's health as a LocalizationStatus (initialized, ticks, observations, "
             "seconds_since_last_tick, odometry_errors, odometry_non_finite, failed_ticks, worker_running, "
             "recording_error, and the trust signals: health, covariance, effective_sample_size, "
             "last_observation_likelihood, likelihood_short, likelihood_long, seconds_since_fix, "
             "distance_since_fix_m, seconds_since_odometry_change, fixes_gated). The trust signals take a pass over "
             "the cloud. Thread-safe.")
        .def(
            "start_recording",
            [](Localization& self, const std::filesystem::path& path) {
                const std::string name = path.string();
                withoutInterpreterLock([&] { libvorn::localization::startRecording(self, name); });
            },
            py::arg("path"),
            "Record every step of the service to the file at path (created or truncated): the configuration and "
            "map, each tick's odometry reading and each observation with the odometry reading it took, in the order "
            "they reached the filter, with the estimate after each. replay(path) reruns the file to the same "
            "estimates. Steps are queued in memory and written by a thread of the recording; stop_recording(), "
            "dropping the service or the end of the program writes the rest and closes the file. A recording "
            "starts on a fresh service only (no tick or observation yet): pass record=path to the constructor, or "
            "construct with worker=False and call start() after this. Raises RuntimeError when already recording, "
            "not fresh, or when another recording of this process writes that file (under any name), OSError when "
            "the file cannot be created; a call that fails leaves the file as it was. A write that fails later "
            "(a full disk) ends the recording at its last whole step: status().recording_error says so at once, "
            "stop_recording() raises it, and the end of the program warns of one never raised.")
        .def(
            "stop_recording",
            [](Localization& self) { withoutInterpreterLock([&] { libvorn::localization::stopRecording(self); }); },
            "Write the queued steps and the end record and close the recording. Does nothing when not recording. "
            "Raises OSError when writing the file failed (the file ends with the last whole step before the failure).")
        .def(
            "__enter__", [](std::shared_ptr<Localization> self) { return self; },
            "The localization itself, for `with Localization(...) as loc:`.")
        .def(
            "__exit__",
            [](Localization& self, const py::object&, const py::object&, const py::object&) {
                withoutInterpreterLock([&] {
                    self.stop();
                    libvorn::localization::stopRecording(self);
                });
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "Leaving the with block stops the worker, as stop() does, then the recording, as stop_recording() does "
            "(OSError when writing the file failed). An exception raised in the block is not suppressed.")
        .def_property_readonly(
            "recording", [](const Localization& self) { return libvorn::localization::recordingPath(self); },
            "The path of the file being recorded, or None.");
}

}  // namespace

void bindService(py::module_& m) {
    ServiceClass service(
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
        }));
    bindConstructors(service);
    bindEstimates(service);
    bindWorkerControl(service);
    bindRecording(m);
    bindStatusAndRecording(service);
}

}  // namespace vorn::bindings::localization
