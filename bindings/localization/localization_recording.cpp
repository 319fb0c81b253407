/*
 * Gives Python the value records that describe a live or replayed localization, the offline replay
 * itself, and an orderly end for recordings still open at exit. Both records follow one pattern: a
 * keyword-only constructor fills a native struct by position, attributes read and write its
 * members, and defineRecord receives the same names in constructor order. replay() runs native
 * code without the interpreter lock and needs it back before an error is turned into a Python
 * exception. The open recordings themselves are tracked by the native library, which the exit hook
 * asks to close them and to hand over failures.
 */
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/interpreter_lock.h"
#include "common/interrupt_check.h"
#include "common/record.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/localization.h"
#include "libvorn/localization/recording.h"
#include "libvorn/localization/replay.h"
#include "localization/localization_bindings.h"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::localization::Health;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::LocalizationStatus;
using libvorn::localization::PoseCovariance;
using libvorn::localization::RecordFileError;
using libvorn::localization::ReplayResult;
using libvorn::localization::Robustness;
using vorn::bindings::defineRecord;
using vorn::bindings::field;
using vorn::bindings::pythonInterruptCheck;
using vorn::bindings::withoutInterpreterLock;

namespace vorn::bindings::localization {

namespace {

// The translator is local: it serves the functions bound in this extension module only, and
// pybind11 tries it before the global translators. Another module that lets a RecordFileError
// escape needs a translator of its own.
void registerRecordFileErrors() {
    // OSError(errno, strerror, filename): FileNotFoundError and its kin where errno says so.
    py::register_local_exception_translator([](std::exception_ptr failure) {
        // Rethrowing is the way to find the type behind an exception_ptr. Only RecordFileError is
        // caught; any other exception leaves the lambda, which tells pybind11 to offer it to the
        // next translator, so a catch-all here would swallow errors meant for others.
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const RecordFileError& e) {
            // Calling OSError with an errno lets Python choose the subclass: ENOENT gives
            // FileNotFoundError, EACCES gives PermissionError. An errorNumber() of 0 means there
            // is no system error to name, so the message becomes the sole argument and the
            // exception's errno and filename stay None.
            const py::object error = e.errorNumber() != 0
                                         ? py::reinterpret_borrow<py::object>(PyExc_OSError)(
                                               e.errorNumber(), std::strerror(e.errorNumber()), e.path())
                                         : py::reinterpret_borrow<py::object>(PyExc_OSError)(e.what());
            // The type is read from the finished object because the constructor may have returned
            // a subclass of OSError. PyErr_SetObject takes its own reference, so `error` may be
            // released at the end of the block.
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });
}

// Adds the attributes and the record definition to the class that bindStatus has created. A new
// status field has to be added to both lists here and, in bindStatus, to the constructor's
// parameters, its initialiser and its py::arg names.
void defineStatusFields(py::class_<LocalizationStatus>& status) {
    // Plain member access: a script can assign each attribute, with pybind11's usual type
    // conversion, and no check ties one field to another. Setting ticks, for example, leaves
    // initialized as it was.
    status.def_readwrite("initialized", &LocalizationStatus::initialized)
        .def_readwrite("ticks", &LocalizationStatus::ticks)
        .def_readwrite("observations", &LocalizationStatus::observations)
        .def_readwrite("seconds_since_last_tick", &LocalizationStatus::seconds_since_last_tick)
        .def_readwrite("odometry_errors", &LocalizationStatus::odometry_errors)
        .def_readwrite("odometry_non_finite", &LocalizationStatus::odometry_non_finite)
        .def_readwrite("failed_ticks", &LocalizationStatus::failed_ticks)
        .def_readwrite("worker_running", &LocalizationStatus::worker_running)
        .def_readwrite("recording_error", &LocalizationStatus::recording_error)
        .def_readwrite("health", &LocalizationStatus::health)
        .def_readwrite("covariance", &LocalizationStatus::covariance)
        .def_readwrite("effective_sample_size", &LocalizationStatus::effective_sample_size)
        .def_readwrite("last_observation_likelihood", &LocalizationStatus::last_observation_likelihood)
        .def_readwrite("likelihood_short", &LocalizationStatus::likelihood_short)
        .def_readwrite("likelihood_long", &LocalizationStatus::likelihood_long)
        .def_readwrite("seconds_since_fix", &LocalizationStatus::seconds_since_fix)
        .def_readwrite("distance_since_fix_m", &LocalizationStatus::distance_since_fix_m)
        .def_readwrite("seconds_since_odometry_change", &LocalizationStatus::seconds_since_odometry_change)
        .def_readwrite("fixes_gated", &LocalizationStatus::fixes_gated);
    using S = LocalizationStatus;
    // The entries keep the order and spelling of the constructor's keywords in bindStatus, from
    // initialized to fixes_gated. Each name is paired with its member by hand, so a wrong pairing
    // of two members of the same type still compiles.
    defineRecord(
        status,
        {field("initialized", &S::initialized), field("ticks", &S::ticks), field("observations", &S::observations),
         field("seconds_since_last_tick", &S::seconds_since_last_tick), field("odometry_errors", &S::odometry_errors),
         field("odometry_non_finite", &S::odometry_non_finite), field("failed_ticks", &S::failed_ticks),
         field("worker_running", &S::worker_running), field("recording_error", &S::recording_error),
         field("health", &S::health), field("covariance", &S::covariance),
         field("effective_sample_size", &S::effective_sample_size),
         field("last_observation_likelihood", &S::last_observation_likelihood),
         field("likelihood_short", &S::likelihood_short), field("likelihood_long", &S::likelihood_long),
         field("seconds_since_fix", &S::seconds_since_fix), field("distance_since_fix_m", &S::distance_since_fix_m),
         field("seconds_since_odometry_change", &S::seconds_since_odometry_change),
         field("fixes_gated", &S::fixes_gated)});
}

void bindStatus(py::module_& m) {
    py::class_<LocalizationStatus> status(
        m, "LocalizationStatus",
        "Health of a Localization, as one snapshot (Localization.status()).\n\n"
        "initialized: the cloud is seeded, get_pose() returns an estimate.\n"
        "ticks: ticks whose odometry reading was finite (seeded, moved or re-anchored the cloud).\n"
        "observations: observations applied.\n"
        "seconds_since_last_tick: wall-clock seconds since the last such tick; None before the first.\n"
        "odometry_errors: odometry reads that raised, in ticks and in observe().\n"
        "odometry_non_finite: odometry reads that returned a non-finite pose, in ticks and in observe().\n"
        "failed_ticks: ticks that ended in an error: the odometry raised (also counted in odometry_errors) or the "
        "filter failed (e.g. MemoryError seeding a huge cloud). The worker logs such a failure, at most once a "
        "second, and goes on; tick() raises it.\n"
        "worker_running: the background worker runs.\n"
        "recording_error: why the recording stopped early, e.g. \"cannot write <path>: No space left on device\" "
        "(its file keeps every whole step before the failure; stop_recording() raises it as OSError), or None: not "
        "recording, or every write succeeded.\n\n"
        "Every tick that reads the odometry counts once in ticks, odometry_non_finite or failed_ticks.\n\n"
        "Trust signals (they change no estimate; seconds are tick time, ticks x tick_period_ms, so that a run "
        "ticked in simulated time reads simulated seconds):\n"
        "health: Health.TRACKING, UNCERTAIN or LOST, by the Robustness's HealthThresholds.\n"
        "covariance: 3 x 3 list over x, y, heading of the cloud (m^2, m rad, rad^2).\n"
        "effective_sample_size: Neff after the last observation weighed the cloud, before any resampling.\n"
        "last_observation_likelihood: the last observation's likelihood under the cloud before it was applied, "
        "relative to its peak, per term (0 to 1); None before one measured anything.\n"
        "likelihood_short, likelihood_long: its short- and long-term averages (Robustness.likelihood_*_rate).\n"
        "seconds_since_fix: since the last fix applied or seed; None before any.\n"
        "distance_since_fix_m: odometry travel since then (since the start before any), m.\n"
        "seconds_since_odometry_change: since the odometry's reading last changed; None before the first tick.\n"
        "fixes_gated: fixes refused by Robustness.fix_gate_sigma.");
    // All parameters are keyword-only and have defaults, so LocalizationStatus() is valid and a
    // test can name just the fields it cares about. pybind11 matches the py::arg names to the
    // lambda's parameters by position: exchanging the names likelihood_short and likelihood_long
    // would compile and cross the two values. Defaults become Python objects while this def runs,
    // so Health must already be registered, or the import fails; "Health.TRACKING" is merely the
    // text the signature shows for it.
    status.def(py::init([](bool initialized, std::uint64_t ticks, std::uint64_t observations,
                           std::optional<double> seconds_since_last_tick, std::uint64_t odometry_errors,
                           std::uint64_t odometry_non_finite, std::uint64_t failed_ticks, bool worker_running,
                           std::optional<std::string> recording_error, Health health, const PoseCovariance& covariance,
                           double effective_sample_size, std::optional<double> last_observation_likelihood,
                           std::optional<double> likelihood_short, std::optional<double> likelihood_long,
                           std::optional<double> seconds_since_fix, double distance_since_fix_m,
                           std::optional<double> seconds_since_odometry_change, std::uint64_t fixes_gated) {
                   // Aggregate initialisation goes by position, so this order must be the
                   // declaration order of LocalizationStatus. Neighbours of one type, such as
                   // odometry_errors, odometry_non_finite and failed_ticks, can be exchanged
                   // without a compile error.
                   return LocalizationStatus{initialized,
                                             ticks,
                                             observations,
                                             seconds_since_last_tick,
                                             odometry_errors,
                                             odometry_non_finite,
                                             failed_ticks,
                                             worker_running,
                                             std::move(recording_error),
                                             health,
                                             covariance,
                                             effective_sample_size,
                                             last_observation_likelihood,
                                             likelihood_short,
                                             likelihood_long,
                                             seconds_since_fix,
                                             distance_since_fix_m,
                                             seconds_since_odometry_change,
                                             fixes_gated};
               }),
               py::kw_only(), py::arg("initialized") = false, py::arg("ticks") = 0, py::arg("observations") = 0,
               py::arg("seconds_since_last_tick") = py::none(), py::arg("odometry_errors") = 0,
               py::arg("odometry_non_finite") = 0, py::arg("failed_ticks") = 0, py::arg("worker_running") = false,
               py::arg("recording_error") = py::none(), py::arg_v("health", Health::kTracking, "Health.TRACKING"),
               py::arg("covariance") = PoseCovariance{}, py::arg("effective_sample_size") = 0.0,
               py::arg("last_observation_likelihood") = py::none(), py::arg("likelihood_short") = py::none(),
               py::arg("likelihood_long") = py::none(), py::arg("seconds_since_fix") = py::none(),
               py::arg("distance_since_fix_m") = 0.0, py::arg("seconds_since_odometry_change") = py::none(),
               py::arg("fixes_gated") = 0);
    defineStatusFields(status);
}

// Binds the result as an ordinary value that a script can also build itself, for instance to
// compare with a replay. Pose, LocalizationConfig and Robustness are not registered here; the
// default Robustness{} is converted during the def, so at least that type has to be known to
// pybind11 beforehand.
void bindReplayResult(py::module_& m) {
    py::class_<ReplayResult> result(
        m, "ReplayResult",
        "What replay() made of a recording.\n\n"
        "config: the LocalizationConfig of the recorded service.\n"
        "robustness: its Robustness (the default for a recording without one).\n"
        "ticks, observations, seeds: the tick, observation and seed records replayed.\n"
        "estimates: the replayed estimate (Pose) after each step, in file order.\n"
        "final_estimate: the estimate after the last step.\n"
        "matched: every estimate written in the file equals the replayed one bit for bit.\n"
        "first_mismatch_line: the 1-based line of the first step whose estimate differs, or None.\n"
        "complete: the file ends with the end record (the recording was closed, not cut off).");
    // The estimates attribute is converted from a std::vector on each read, so Python gets a new
    // list every time. Appending to result.estimates therefore leaves the result unchanged, while
    // assigning a whole list replaces the vector. A loop should read the attribute once: indexing
    // result.estimates[i] for 1000 steps converts 1000 x 1000 poses.
    result
        .def(py::init([](const LocalizationConfig& config, std::uint64_t ticks, std::uint64_t observations,
                         std::vector<Pose> estimates, const Pose& final_estimate, bool matched,
                         std::optional<std::uint64_t> first_mismatch_line, bool complete, const Robustness& robustness,
                         std::uint64_t seeds) {
                 // The struct's order differs from the lambda's: robustness and seeds arrive last
                 // but go second and fifth. As ticks, observations and seeds are all 64-bit
                 // counts, putting seeds in the wrong one of these places would compile and report
                 // false counts.
                 return ReplayResult{
                     config,  robustness,          ticks,   observations, seeds, std::move(estimates), final_estimate,
                     matched, first_mismatch_line, complete};
             }),
             py::kw_only(), py::arg("config"), py::arg("ticks"), py::arg("observations"), py::arg("estimates"),
             py::arg("final_estimate"), py::arg("matched"), py::arg("first_mismatch_line"), py::arg("complete"),
             py::arg("robustness") = Robustness{}, py::arg("seeds") = 0)
        .def_readwrite("config", &ReplayResult::config)
        .def_readwrite("robustness", &ReplayResult::robustness)
        .def_readwrite("ticks", &ReplayResult::ticks)
        .def_readwrite("observations", &ReplayResult::observations)
        .def_readwrite("seeds", &ReplayResult::seeds)
        .def_readwrite("estimates", &ReplayResult::estimates)
        .def_readwrite("final_estimate", &ReplayResult::final_estimate)
        .def_readwrite("matched", &ReplayResult::matched)
        .def_readwrite("first_mismatch_line", &ReplayResult::first_mismatch_line)
        .def_readwrite("complete", &ReplayResult::complete);
    using R = ReplayResult;
    // This list follows the Python constructor, with robustness and seeds at the end, and not the
    // member order used by the initialiser above.
    defineRecord(result,
                 {field("config", &R::config), field("ticks", &R::ticks), field("observations", &R::observations),
                  field("estimates", &R::estimates), field("final_estimate", &R::final_estimate),
                  field("matched", &R::matched), field("first_mismatch_line", &R::first_mismatch_line),
                  field("complete", &R::complete), field("robustness", &R::robustness), field("seeds", &R::seeds)});
}

// Binds replay() as a module function. The native run does all the work; the lambda converts the
// path, manages the interpreter lock and shapes the error for a malformed recording.
void bindReplay(py::module_& m) {
    m.def(
        "replay",
        [](const std::filesystem::path& path) {
            // The path is turned into a string before the lock is released. The inner lambda
            // captures it and the interrupt check by reference, which holds because both outlive
            // the call.
            const std::string name = path.string();
            // During a native call Ctrl-C only sets a flag in Python, and no handler runs by
            // itself. The check is passed into the replay so that a long run can notice the signal
            // and stop.
            const libvorn::foundation::InterruptCheck interrupt = pythonInterruptCheck();
            try {
                // Other Python threads can run during the replay, so nothing inside this lambda
                // may touch a Python object without taking the lock. The lock must be held again
                // when an exception leaves the call, because the handler uses the Python API at
                // once.
                return withoutInterpreterLock([&] { return libvorn::localization::replay(name, interrupt); });
            } catch (const std::invalid_argument& e) {
                // The message holds the path's bytes: decoded as Python decodes file names.
                if (PyObject* message = PyUnicode_DecodeFSDefault(e.what())) {
                    PyErr_SetObject(PyExc_ValueError, message);
                    // PyErr_SetObject has taken a reference of its own; this drops the one the
                    // decoder returned.
                    Py_DECREF(message);
                }
                // Takes over the pending Python error, which exists on both paths: the ValueError
                // set above or, when decoding returned null, the error the decoder raised.
                throw py::error_already_set();
            }
        },
        py::arg("path"),
        "Rerun a recording (Localization.start_recording) offline through the same filter and return a "
        "ReplayResult: the estimate after every step and whether each equals the recorded one bit for bit. "
        "Raises OSError when the file cannot be read, and ValueError \"<path>:<line>: <what is wrong>\" when it is "
        "not a well-formed recording (no header or an invalid one, another format version, more than a "
        "recording may ask for, invalid JSON or UTF-8 or a garbled number, an unknown record type, steps out of "
        "sequence). A recording cut off by a killed program replays up to its last whole line, with complete False. "
        "Ctrl-C stops a long replay (KeyboardInterrupt). The format is described in docs/localization-record.md.");
}

void closeRecordingsAtExit() {
    // Recordings still open when the program ends are closed, their queued
    // steps written. Registered before the hook that stops the workers, so it
    // runs after it (atexit runs last in, first out): the last ticks are kept.
    // A failed recording the program was never told of (no stop_recording()
    // raised it) is a RuntimeWarning here at the latest.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        // Closing waits for file output, so the lock is released meanwhile. It is held again for
        // the loop below, which raises Python warnings.
        withoutInterpreterLock([] { libvorn::localization::closeAllRecordings(); });
        // Asked for after the close, because writing the queued steps can itself fail and such a
        // failure should be reported too.
        for (const RecordFileError& failure : libvorn::localization::takeUnreportedRecordingFailures()) {
            const std::string message = std::string("localization: a recording failed: ") + failure.what() +
                                        "; its file ends with the last whole step written before the failure";
            // A negative result means that the warning became an exception, as under `python -W
            // error`. That exception is pending and has to be thrown on; it ends the loop, so one
            // failure at most is raised in this mode.
            if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) < 0) {
                throw py::error_already_set();
            }
        }
    }));
}

}  // namespace

// Both record classes come before replay(), because pybind11 writes a signature when the function
// is defined and would otherwise show the C++ name of ReplayResult. The types used as defaults,
// Health and Robustness, must be registered before this call, and registerTeardown must come after
// it for the exit hooks to run in the right order.
void bindRecording(py::module_& m) {
    registerRecordFileErrors();
    bindStatus(m);
    bindReplayResult(m);
    bindReplay(m);
    closeRecordingsAtExit();
}

}  // namespace vorn::bindings::localization
