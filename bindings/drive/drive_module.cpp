/*
 * Exposes the chassis velocity loop, the pose, waypoint and trajectory followers and the
 * feed-forward characterisation to Python as the module drive, and ties the process's signals to a
 * motor shutdown guard. In a Python control loop a follower's update() turns a pose estimate into
 * a body-frame velocity, Drive.set_velocity or set_reference takes it as the set-point, and
 * Drive.update() runs the cycle that acts on it. The module body at the end runs the bind
 * functions in an order that matters: a type used as a default argument must be registered first,
 * and the guard's record object must exist before the guard is armed. The signal functions share
 * two global references, the guard object and the last interrupt wrapper, and touch them only with
 * the interpreter lock held.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/deprecation.h"
#include "common/interpreter_lock.h"
#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/record.h"
#include "libvorn/drive/characterization.h"
#include "libvorn/drive/drive.h"
#include "libvorn/drive/motor_adapter.h"
#include "libvorn/drive/pose_controller.h"
#include "libvorn/drive/trajectory.h"
#include "libvorn/drive/trajectory_follower.h"
#include "libvorn/drive/velocity_controller.h"
#include "libvorn/drive/waypoint_follower.h"
#include "libvorn/hal/imu/IMU.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/mock/shutdown_guard.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/kinematics/IKinematics.h"
#include "libvorn/safety/command_watchdog.h"
#include "libvorn/safety/shutdown_guard.h"

namespace py = pybind11;

using libvorn::drive::AxisVelocityControlConfig;
using libvorn::drive::CharacterizationConfig;
using libvorn::drive::CharacterizationRoutine;
using libvorn::drive::CharacterizationSample;
using libvorn::drive::ChassisVelocityControlConfig;
using libvorn::drive::Drive;
using libvorn::drive::FeedforwardFit;
using libvorn::drive::fitFeedforward;
using libvorn::drive::HolonomicTrajectory;
using libvorn::drive::MotorAdapter;
using libvorn::drive::PoseController;
using libvorn::drive::PoseControllerConfig;
using libvorn::drive::TrajectoryConfig;
using libvorn::drive::TrajectoryFollower;
using libvorn::drive::TrajectoryFollowerConfig;
using libvorn::drive::TrajectoryState;
using libvorn::drive::TrajectoryWaypoint;
using libvorn::drive::VelocityController;
using libvorn::drive::WaypointFollower;
using libvorn::foundation::ChassisVelocity;
using libvorn::foundation::Feedforward;
using libvorn::foundation::PidGains;
using libvorn::foundation::Pose;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::IMotor;
using libvorn::hal::motor::Motor;
using libvorn::kinematics::IKinematics;
using vorn::bindings::defineRecord;
using vorn::bindings::deprecatedAccessor;
using vorn::bindings::field;
using vorn::bindings::withoutInterpreterLock;

namespace {

namespace mock = libvorn::hal::mock;
namespace safety = libvorn::safety;

// CPython keeps its own record of each signal's handler, which is what
// signal.getsignal() returns and what programs save and later put back. For
// the signals the guard handles, the record holds the guard's stand-in
// (drive.SHUTDOWN_GUARD), while the handler installed is the guard's own: so
// "save, replace, put back" gives the signal back to the guard, and CPython,
// which at finalisation resets every signal whose record holds a Python
// handler, and asyncio, which replaces a SIGINT handler it takes for the
// interpreter's own, leave it alone as long as possible. With `take_back` set
// (at exit, where Python handlers run no more), every guarded signal whose
// record holds a Python handler returns to the guard with the record at
// SIG_DFL, so that finalisation leaves the guard's handler in place.
// Returns false, having changed nothing, off the main thread: only the main
// thread may change Python's handlers.
// drive.SHUTDOWN_GUARD; a reference kept for the life of the process.
PyObject* g_guard_record = nullptr;

// Takes the guarded signals one by one: decides whether to touch the signal, lets signal.signal()
// write CPython's record, then gives the process-level handler back to the guard. With take_back
// false it needs g_guard_record, so bindShutdownGuard must have run. Import calls it with false,
// the atexit callback with true. When every signal is skipped, signal.signal() is not called at
// all and the result is true on whichever thread this runs.
bool alignSignalRecords(bool take_back) {
    py::module_ signal = py::module_::import("signal");
    py::object get_handler = signal.attr("getsignal");
    py::object set_handler = signal.attr("signal");
    // The value written to each record: SIG_DFL at exit, the guard object at load. Borrowing takes
    // a reference of its own, so the one owned by the global is still there when this local goes
    // away.
    py::object record = take_back ? signal.attr("SIG_DFL") : py::reinterpret_borrow<py::object>(g_guard_record);
    // A scoped object: it lasts over the whole loop and ends on each way out, the early return and
    // the rethrow included.
    const safety::GuardedSignalHold hold;  // no moment at the default action in between
    for (const int signal_number : safety::kGuardedSignals) {
        // Asked before set_handler runs, because signal.signal() installs CPython's own handler
        // for the process and so displaces the guard's.
        const bool guard_installed = safety::guardHandles(signal_number);
        // Two different tests share this condition. At load, a SIGTERM that the guard handles
        // passes and its record becomes the guard object. At exit that same object is callable
        // through its __call__, so SIGTERM passes again and the record goes to SIG_DFL. A handler
        // the program installed for itself is callable too and is replaced at exit, while SIG_IGN
        // is not callable and stays.
        if (take_back ? !PyCallable_Check(get_handler(signal_number).ptr()) : !guard_installed) {
            continue;  // at exit: SIG_DFL, SIG_IGN or none from Python; at load: not taken (an ignored hang-up)
        }
        try {
            // Has two effects: it writes the record, and it installs CPython's C-level handler
            // (or, for SIG_DFL, the default action) in place of the guard's. Only the second is
            // undone below.
            set_handler(signal_number, record);
        } catch (py::error_already_set& error) {
            // ValueError is taken as the answer of a wrong thread. Another Python error goes on to
            // the caller: during import it makes the import fail, and on the pending-call path it
            // is reported as unraisable.
            if (!error.matches(PyExc_ValueError)) {
                throw;
            }
            // The thread stays the same for the whole loop, so the refusal comes at the first
            // signal that reaches set_handler, before a record was written.
            // armShutdownGuardForPython takes false as the cue to queue the work for the main
            // thread.
            return false;  // not the main thread
        }
        // Must follow set_handler. In the opposite order signal.signal() would displace the guard
        // again, and the signal would go to CPython's handler at load or to the default action at
        // exit.
        safety::reclaimSignal(signal_number);
    }
    return true;
}

// Runs on the main thread when `drive` was first imported from another one.
int alignSignalRecordsOnMainThread(void*) {
    // CPython calls this through a plain C function pointer, so no C++ exception may leave it.
    try {
        // The result is dropped: calls queued with Py_AddPendingCall run on the main thread, where
        // the refusal for a wrong thread does not arise.
        alignSignalRecords(false);
    } catch (py::error_already_set& error) {
        // Passes the error to sys.unraisablehook with this text as its context. The main thread is
        // in the middle of unrelated code, which has no reason to expect an exception from here.
        error.discard_as_unraisable("drive: handing signals to the shutdown guard");
    }
    // Zero tells CPython that the call succeeded. A -1 would need a Python exception set, which
    // would then surface at whatever point the main thread had reached.
    return 0;
}

// What signal.getsignal() shows for a signal the guard handles. Python calls
// it only where a program installed it itself with signal.signal(); it then
// does what the guard does.
struct ShutdownGuardHandler {};

// Registers the handler type, creates its instance and keeps it in two places: as a module
// attribute for programs, and in g_guard_record for alignSignalRecords. It therefore has to run
// before armShutdownGuardForPython.
void bindShutdownGuard(py::module_& m) {
    // No constructor is bound, so Python code cannot make a second instance and can compare a
    // saved handler with drive.SHUTDOWN_GUARD by identity.
    py::class_<ShutdownGuardHandler>(
        m, "ShutdownGuardHandler",
        "What signal.getsignal() returns for SIGINT, SIGTERM and SIGHUP while the shutdown guard handles them: "
        "switch every motor off once, then end the process by the signal's default action. Putting it back with "
        "signal.signal() (as the save-and-restore idiom does) hands the signal back to the guard; so does putting "
        "back signal.SIG_DFL. The one instance is drive.SHUTDOWN_GUARD.")
        .def(
            "__call__",
            [](const ShutdownGuardHandler&, int signum, const py::object&) {
                // Without the interpreter lock: the platform's log lines may go
                // through Python's logging from another thread before the end.
                withoutInterpreterLock([signum] { safety::endProcessBySignal(signum); });
            },
            py::arg("signum"), py::arg("frame"),
            "Switch every motor off (once per process), then end the process by signum's default action. Returns "
            "only where signum is blocked in this thread.")
        .def("__repr__", [](const ShutdownGuardHandler&) {
            return "<drive shutdown guard: motors off, then the signal's default action>";
        });
    py::object record = py::cast(ShutdownGuardHandler{});
    m.attr("SHUTDOWN_GUARD") = record;
    // The local's reference passes to the global and is not given back. The module attribute holds
    // another one, so deleting or rebinding drive.SHUTDOWN_GUARD leaves this pointer valid.
    g_guard_record = record.release().ptr();
}

// The SIGINT handler last wrapped by switch_off_on_interrupt; kept for the
// life of the process, so that a cell that already runs with it is not
// wrapped twice.
PyObject* g_interrupt_wrapper = nullptr;

// Wraps the SIGINT handler now installed: every motor off, then what that
// handler does (KeyboardInterrupt for Python's own; the shutdown guard for a
// default). Main thread only, like every change of Python's handlers.
void wrapInterruptHandler() {
    // Runs once from switchOffOnInterrupt for the current cell, then from the pre_run_cell hook
    // for each later one. Every run reads the handler afresh, because the one found for the last
    // cell may have been replaced since.
    py::module_ signal = py::module_::import("signal");
    // Three kinds of value can come back: a Python callable, one of the constants SIG_DFL and
    // SIG_IGN, or None for a handler that was not installed from Python. The wrapper tells them
    // apart by a callable test and the flag computed below.
    py::object previous = signal.attr("getsignal")(SIGINT);
    // Compares identity, not equality. Without this test a handler left in place would be wrapped
    // again by each cell: after ten cells one interrupt would call disableAll ten times and go
    // through ten wrappers before it reached the real handler.
    if (g_interrupt_wrapper != nullptr && previous.is(py::handle(g_interrupt_wrapper))) {
        return;
    }
    // Settled while installing, because neither SIG_IGN nor SIG_DFL is callable and the callable
    // test alone could not separate them. With SIG_IGN an interrupt still switches the motors off,
    // but the process goes on.
    const bool ignored = previous.equal(signal.attr("SIG_IGN"));
    // The lambda captures the previous handler by value, which holds a reference to it for as long
    // as the wrapper exists, even after signal.signal() has dropped its own.
    py::cpp_function wrapper(
        [previous, ignored](int signum, const py::object& frame) -> py::object {
            // Comes before the previous handler because that one may not return normally: Python's
            // default_int_handler raises KeyboardInterrupt, and code placed after it would be
            // skipped.
            Motor::disableAll();  // every motor, each time: not the guard's once-per-process switch-off
            // Both default_int_handler and drive.SHUTDOWN_GUARD take this branch. The first raises
            // KeyboardInterrupt, which pybind11 carries on to the interrupted code; the second
            // ends the process through its own __call__.
            if (PyCallable_Check(previous.ptr()) != 0) {
                return previous(signum, frame);
            }
            if (!ignored) {  // the default, which the shutdown guard stands for
                // Reached for SIG_DFL and for None. The interpreter lock is released for the same
                // reason as in the guard handler's __call__: another thread may need it to finish
                // its log lines.
                withoutInterpreterLock([signum] { safety::endProcessBySignal(signum); });
            }
            // Reached for an ignored SIGINT, or when endProcessBySignal came back; the interrupted
            // code then continues.
            return py::none();
        },
        py::name("motors_off_then_previous_handler"), py::arg("signum"), py::arg("frame"));
    // Raises ValueError off the main thread. The global still points to the earlier wrapper at
    // that moment, so the identity test above stays right after a failed call.
    signal.attr("signal")(SIGINT, wrapper);
    // The global gives up the old wrapper only after the new one is installed, and then takes over
    // the new one's reference without adding to it. The X form accepts the null pointer of the
    // first call.
    Py_XDECREF(g_interrupt_wrapper);
    g_interrupt_wrapper = wrapper.release().ptr();
}

// Under IPython or Jupyter, the shell running this process; None elsewhere.
// IPython is never imported here: a program that runs under it has loaded it.
py::object runningShell() {
    // PyImport_GetModule looks the name up in sys.modules and does not import. The temporary
    // string lives until the end of this statement, long enough for the call.
    PyObject* const loaded = PyImport_GetModule(py::str("IPython").ptr());  // new reference, or null
    if (loaded == nullptr) {
        // Null has two meanings: without an error set the module is simply not loaded, with one
        // set the lookup itself failed and the error must go on to Python.
        if (PyErr_Occurred() != nullptr) {
            throw py::error_already_set();
        }
        return py::none();
    }
    // Takes over the new reference from the lookup. Borrowing here would add a second one and leak
    // a reference with each call.
    const py::object ipython = py::reinterpret_steal<py::object>(loaded);
    // get_ipython() itself returns None when IPython has been imported but no shell is running, so
    // the caller needs only one None test for both cases.
    return ipython.attr("get_ipython")();
}

// Registers the hook for later cells, then wraps the handler of the current one. It has to run on
// the main thread, as wrapInterruptHandler calls signal.signal().
bool switchOffOnInterrupt() {
    py::object shell = runningShell();
    // Covers IPython not loaded as well as loaded without a shell. Nothing has been registered or
    // wrapped yet, so the handling of SIGINT stays as it was.
    if (shell.is_none()) {
        return false;
    }
    // A kernel installs its SIGINT handler again for each cell it runs: the
    // handler is wrapped again as each cell starts.
    static PyObject* const on_cell =
        py::cpp_function([](const py::object&) { wrapInterruptHandler(); }, py::arg("info")).release().ptr();
    // The callback is one static object that is never released. Repeated calls therefore hand
    // IPython the same callback instead of a new one each time, and no static destructor touches
    // Python after finalisation.
    shell.attr("events").attr("register")("pre_run_cell", py::handle(on_cell));
    // pre_run_cell fires before a cell's code starts, so for the cell that makes this call the
    // event has already passed and the hook alone would take effect one cell too late.
    wrapInterruptHandler();  // the cell running now
    return true;
}

// Puts three layers in place: a C-level hook for the very end of finalisation, the guard with the
// signal records aligned to it, and an atexit callback that takes the signals back. atexit runs
// callbacks in reverse order of registration, so those a program registers after importing drive
// still run with its own signal handlers in place.
void armShutdownGuardForPython() {
    // Called at the very end of interpreter finalisation, also when CPython
    // then ends the process by SIGINT for an unhandled KeyboardInterrupt
    // (which skips the C exit handlers).
    static const bool finalisation_hook = [] {
        // Py_AtExit has a fixed number of slots and returns non-zero when they are used up; the
        // throw then makes the import fail. A function registered here runs after Python has been
        // finalised, so it must not use the Python API.
        if (Py_AtExit(&safety::disableMotorsOnce) != 0) {
            throw std::runtime_error("cannot register the interpreter exit hook of the shutdown guard");
        }
        // The static counts as initialised only once the lambda returns. A throw leaves it unset
        // and a later call tries again; after a success the hook is not registered a second time.
        return true;
    }();
    (void)finalisation_hook;

    // Arming comes before the alignment, because at load alignSignalRecords passes over a signal
    // that the guard does not handle yet.
    mock::armShutdownGuard();
    // The second operand runs only if the alignment was refused for the wrong thread. A zero from
    // Py_AddPendingCall means the work is queued and nothing more is to be done here; non-zero
    // means the queue did not accept it, and only then is a warning given.
    if (!alignSignalRecords(false) && Py_AddPendingCall(&alignSignalRecordsOnMainThread, nullptr) != 0) {
        // PyErr_WarnEx returns -1 when the program's filters turn warnings into errors. The
        // exception is then already set and has to be thrown, or the import would go on with an
        // error pending.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "drive: the shutdown guard could not reach the main thread", 1) < 0) {
            throw py::error_already_set();
        }
    }
    // Python's atexit callbacks run before CPython resets the handlers it
    // owns; there, on the main thread, the guard takes those signals back.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { alignSignalRecords(true); }));
}

// The watchdog brakes through raw motor pointers on another thread, and a
// model written in Python need not keep the motor objects it returns: the
// drive holds them for as long as it watches them.
std::shared_ptr<const void> holdMotorObjects(const std::vector<IMotor*>& motors) {
    // Collects the motors' Python objects in one list and ties the list's lifetime to the returned
    // pointer. It creates Python objects, so the caller must hold the interpreter lock.
    py::list objects;
    for (IMotor* motor : motors) {
        // For a motor that already has a Python object pybind11 returns that same object, and the
        // list's reference keeps it alive. The reference policy means that a wrapper made here for
        // a motor without one does not own the motor.
        objects.append(py::cast(motor, py::return_value_policy::reference));
    }
    // The pointer type says nothing of Python, so the drive can hold it without knowing what it
    // keeps alive; the deleter has the knowledge of how to let go.
    return std::shared_ptr<const void>(objects.release().ptr(), [](const void* held) {
        // Let go from a Python call or the drive's deallocation, with the lock
        // held. Without it (no Python caller) the reference is kept: a leak, not
        // a wait for the lock.
        if (Py_IsInitialized() && PyGILState_Check()) {
            // Dropping the list drops one reference to each motor in it. Py_IsInitialized is asked
            // first, so that after finalisation the thread state is not consulted at all. The
            // const_cast is needed because the pointer is stored as const void.
            Py_DECREF(static_cast<PyObject*>(const_cast<void*>(held)));
        }
    });
}

// A new field has to be added in five places: the lambda's parameters, the braces that build the
// struct, the py::arg list, the def_readwrite properties and the defineRecord list. The first
// three are matched by position, so they must keep the same order.
void bindPoseControllerConfig(py::module_& m) {
    // A default-constructed struct supplies the keyword defaults, so Python follows the C++
    // defaults without a second set of numbers. The values are read once, when the module is
    // imported.
    const PoseControllerConfig defaults;
    py::class_<PoseControllerConfig> config(m, "PoseControllerConfig",
                                            "Limits, gains and tolerances of a PoseController. Every field is a "
                                            "keyword argument; units: metres, seconds, radians.");
    // Neither this constructor nor the writable properties check a value; that is left to
    // validate() and to the controllers that take the config. Two examples of how fields combine:
    // with a position_tolerance of 0.01 m and a reengage_factor of 2, a settled axis moves again
    // once its error exceeds 0.02 m; with a velocity lag of 0.1 s the approach stays damped up to
    // a position_gain of 2.5, since 2.5 x 0.1 = 1/4.
    config
        .def(py::init([](double max_speed, double max_acceleration, double max_yaw_rate, double max_yaw_acceleration,
                         double position_gain, double heading_gain, double position_tolerance, double heading_tolerance,
                         double reengage_factor, double braking_share, double cross_track_gain, double min_speed,
                         double min_yaw_rate, double max_cycle_s, double rest_check_s) {
                 // Filled by position from fifteen values of type double, so two swapped names
                 // would compile and silently exchange two limits.
                 // PoseControllerConfig(max_speed=0.5) arrives here as 0.5 followed by fourteen
                 // defaults.
                 return PoseControllerConfig{
                     max_speed,        max_acceleration,   max_yaw_rate,      max_yaw_acceleration, position_gain,
                     heading_gain,     position_tolerance, heading_tolerance, reengage_factor,      braking_share,
                     cross_track_gain, min_speed,          min_yaw_rate,      max_cycle_s,          rest_check_s};
             }),
             py::kw_only(), py::arg("max_speed") = defaults.max_speed,
             py::arg("max_acceleration") = defaults.max_acceleration, py::arg("max_yaw_rate") = defaults.max_yaw_rate,
             py::arg("max_yaw_acceleration") = defaults.max_yaw_acceleration,
             py::arg("position_gain") = defaults.position_gain, py::arg("heading_gain") = defaults.heading_gain,
             py::arg("position_tolerance") = defaults.position_tolerance,
             py::arg("heading_tolerance") = defaults.heading_tolerance,
             py::arg("reengage_factor") = defaults.reengage_factor, py::arg("braking_share") = defaults.braking_share,
             py::arg("cross_track_gain") = defaults.cross_track_gain, py::arg("min_speed") = defaults.min_speed,
             py::arg("min_yaw_rate") = defaults.min_yaw_rate, py::arg("max_cycle_s") = defaults.max_cycle_s,
             py::arg("rest_check_s") = defaults.rest_check_s,
             "Limits in m/s, m/s^2, rad/s, rad/s^2; gains in 1/s; tolerances in m and rad.")
        .def_readwrite("max_speed", &PoseControllerConfig::max_speed,
                       "Translation speed limit along the line to the goal, m/s")
        .def_readwrite("max_acceleration", &PoseControllerConfig::max_acceleration,
                       "Translation acceleration limit, speeding up and braking, m/s^2")
        .def_readwrite("max_yaw_rate", &PoseControllerConfig::max_yaw_rate, "Yaw rate limit, rad/s")
        .def_readwrite("max_yaw_acceleration", &PoseControllerConfig::max_yaw_acceleration,
                       "Yaw acceleration limit, speeding up and braking, rad/s^2")
        .def_readwrite("position_gain", &PoseControllerConfig::position_gain,
                       "Final approach: speed <= position_gain x distance, 1/s; damped while gain x the "
                       "robot's velocity lag (s) <= 1/4")
        .def_readwrite("heading_gain", &PoseControllerConfig::heading_gain,
                       "Final approach: yaw rate <= heading_gain x heading error, 1/s")
        .def_readwrite("position_tolerance", &PoseControllerConfig::position_tolerance,
                       "Distance within which the goal position counts as reached, m")
        .def_readwrite("heading_tolerance", &PoseControllerConfig::heading_tolerance,
                       "Heading error within which the goal heading counts as reached, rad")
        .def_readwrite("reengage_factor", &PoseControllerConfig::reengage_factor,
                       "A settled axis moves again once its error exceeds reengage_factor x its tolerance (>= 1)")
        .def_readwrite("braking_share", &PoseControllerConfig::braking_share,
                       "Share of max_acceleration the braking curve plans with, (0, 1]; the rest is headroom for the "
                       "robot's lag")
        .def_readwrite("cross_track_gain", &PoseControllerConfig::cross_track_gain,
                       "Pull back onto the straight segment from where the move started, 1/s on the distance off it; "
                       "0 aims straight at the goal from wherever the robot is")
        .def_readwrite("min_speed", &PoseControllerConfig::min_speed,
                       "Smallest translation command the wheels execute, m/s: never less while outside the tolerance")
        .def_readwrite("min_yaw_rate", &PoseControllerConfig::min_yaw_rate,
                       "Smallest yaw rate command the wheels execute, rad/s: never less while outside the tolerance")
        .def_readwrite("max_cycle_s", &PoseControllerConfig::max_cycle_s,
                       "A cycle longer than this (s) is a stall: the profile restarts from the measured velocity and "
                       "steps no further than over one cycle of this length")
        .def_readwrite("rest_check_s", &PoseControllerConfig::rest_check_s,
                       "A settled axis outside its tolerance for this long (s) moves again")
        .def("validate", &PoseControllerConfig::validate,
             "Raise ValueError naming the first field that is not finite and > 0 (reengage_factor: >= 1; "
             "braking_share: in (0, 1]; cross_track_gain, min_speed, min_yaw_rate, rest_check_s: >= 0)");
    // Each Python name is paired with its member by hand, and the compiler cannot notice a wrong
    // pair. The names equal the constructor's keywords, which a repr() that evaluates back to the
    // record depends on.
    defineRecord(config, {field("max_speed", &PoseControllerConfig::max_speed),
                          field("max_acceleration", &PoseControllerConfig::max_acceleration),
                          field("max_yaw_rate", &PoseControllerConfig::max_yaw_rate),
                          field("max_yaw_acceleration", &PoseControllerConfig::max_yaw_acceleration),
                          field("position_gain", &PoseControllerConfig::position_gain),
                          field("heading_gain", &PoseControllerConfig::heading_gain),
                          field("position_tolerance", &PoseControllerConfig::position_tolerance),
                          field("heading_tolerance", &PoseControllerConfig::heading_tolerance),
                          field("reengage_factor", &PoseControllerConfig::reengage_factor),
                          field("braking_share", &PoseControllerConfig::braking_share),
                          field("cross_track_gain", &PoseControllerConfig::cross_track_gain),
                          field("min_speed", &PoseControllerConfig::min_speed),
                          field("min_yaw_rate", &PoseControllerConfig::min_yaw_rate),
                          field("max_cycle_s", &PoseControllerConfig::max_cycle_s),
                          field("rest_check_s", &PoseControllerConfig::rest_check_s)});
}

// Has to run after bindPoseControllerConfig: the default PoseControllerConfig{} is converted to a
// Python object while the constructor is being bound, and pybind11 raises an error if that type is
// not registered by then.
void bindPoseController(py::module_& m) {
    // get_config() returns a copy, so controller.get_config().max_speed = 0.3 changes nothing in
    // the controller; a new limit takes effect through set_config(). The overloads of set_goal and
    // of update differ in their number of arguments, so the order in which they are registered
    // does not decide which one a call reaches.
    py::class_<PoseController>(m, "PoseController",
                               "Drives the robot to a goal pose. update() takes the pose estimate in the table frame "
                               "(x, y in m, heading in rad CCW from the table's +x axis) and returns the body-frame "
                               "ChassisVelocity for Drive.set_velocity (vx forward, vy left in m/s, wz CCW in rad/s), "
                               "profiled within the config's speed and acceleration limits. Each axis settles to "
                               "exactly zero within its tolerance and moves again only beyond reengage_factor x "
                               "tolerance.")
        .def(py::init<const PoseControllerConfig&>(), py::arg("config") = PoseControllerConfig{},
             "Raises ValueError for an invalid config")
        .def("set_config", &PoseController::setConfig, py::arg("config"),
             "Replace the limits (validated; ValueError if invalid). The current command is kept and brakes to a "
             "lower speed limit at the acceleration limit")
        .def("get_config", &PoseController::getConfig, py::return_value_policy::copy, "The current config (copy)")
        .def("set_goal", py::overload_cast<const Pose&>(&PoseController::setGoal), py::arg("goal").none(false),
             "Set the goal Pose (table frame, m and rad; z ignored). ValueError if x, y or heading is not finite. "
             "The straight segment to track starts at the pose of the next update")
        .def("set_goal", py::overload_cast<const Pose&, const Pose&>(&PoseController::setGoal),
             py::arg("goal").none(false), py::arg("start").none(false),
             "Set the goal Pose and the start of the straight segment to track (table frame). ValueError if any x, "
             "y or heading is not finite")
        .def("clear_goal", &PoseController::clearGoal, "Forget the goal; update then commands zero")
        .def("has_goal", &PoseController::hasGoal, "True once a goal is set.")
        .def("get_goal", &PoseController::getGoal, "The goal Pose (copy)")
        .def("update", py::overload_cast<const Pose&, double, const ChassisVelocity&>(&PoseController::update),
             py::arg("pose").none(false), py::arg("dt"), py::arg("measured").none(false),
             "One control cycle with the measured body-frame velocity (m/s, rad/s; Drive.estimate_state()): after a "
             "goal change, reset(), restart() or a cycle longer than max_cycle_s the profile continues from it, so "
             "the acceleration limits hold across a stall")
        .def("update", py::overload_cast<const Pose&, double>(&PoseController::update), py::arg("pose").none(false),
             py::arg("dt"),
             "One control cycle: pose estimate (table frame, m and rad), dt in s since the previous update. Returns "
             "the body-frame ChassisVelocity (m/s, rad/s). dt <= 0 holds the previous command; a non-finite pose or "
             "dt, or no goal, gives zero and resets the profile. The command is planned to be held for dt: the "
             "longer dt, the lower the speed that still stops at the goal, so a dt so long that any speed would "
             "overshoot (1e300) gives zero, without a reset")
        .def("at_goal", &PoseController::atGoal,
             "True when position and heading have settled, the last pose is within both tolerances and the command "
             "is exactly zero")
        .def("reset", &PoseController::reset,
             "Command to zero (or, with a measured velocity on the next update, to that) and both axes tracking "
             "again; the goal is kept")
        .def("restart", &PoseController::restart,
             "The next update restarts the profile from its measured velocity; call it after the drive's watchdog "
             "braked the motors")
        .def("get_table_velocity", &PoseController::getTableVelocity,
             "The last command in the table frame: vx, vy along the table's x, y axes in m/s, wz in rad/s")
        .def("table_velocity",
             deprecatedAccessor("PoseController.table_velocity()", "PoseController.get_table_velocity()",
                                &PoseController::getTableVelocity),
             "Deprecated alias of get_table_velocity()");
}

// Also takes PoseControllerConfig{} as a default argument and so depends on
// bindPoseControllerConfig in the same way as the controller does.
void bindWaypointFollower(py::module_& m) {
    // get_controller() returns a reference into the follower, not a copy: set_config() on it
    // changes the controller that the follower drives with, and the follower stays alive as long
    // as that reference does. get_waypoints() returns a new list, so appending to it does not
    // extend the course. With three waypoints get_current_index() goes 0, 1, 2 and then 3 once
    // finished, so a program must check finished() before it uses the index on the list.
    py::class_<WaypointFollower>(m, "WaypointFollower",
                                 "Drives a PoseController through goal poses (table frame, m and rad) one after "
                                 "the other. With blend_radius > 0 (m) an intermediate waypoint is passed as soon as "
                                 "the robot is within that distance of it, without braking to zero; with 0 the robot "
                                 "settles at each. The last waypoint always ends with a settled stop.")
        .def(py::init<const PoseControllerConfig&, double>(), py::arg("config") = PoseControllerConfig{},
             py::arg("blend_radius") = 0.0, "Raises ValueError for an invalid config or blend_radius")
        .def("set_waypoints", &WaypointFollower::setWaypoints, py::arg("waypoints"),
             "Start a new course (list of Pose, table frame) at its first waypoint. ValueError if any x, y or "
             "heading is not finite. An empty course is finished at once")
        .def("get_waypoints", &WaypointFollower::getWaypoints, py::return_value_policy::copy,
             "The course (list of Pose, copies)")
        .def("set_blend_radius", &WaypointFollower::setBlendRadius, py::arg("blend_radius"),
             "Distance in m within which an intermediate waypoint counts as passed (>= 0; 0 stops at each)")
        .def("get_blend_radius", &WaypointFollower::getBlendRadius, "Blend radius, m")
        .def("update", py::overload_cast<const Pose&, double, const ChassisVelocity&>(&WaypointFollower::update),
             py::arg("pose").none(false), py::arg("dt"), py::arg("measured").none(false),
             "One control cycle with the measured body-frame velocity, as PoseController.update")
        .def("update", py::overload_cast<const Pose&, double>(&WaypointFollower::update), py::arg("pose").none(false),
             py::arg("dt"),
             "One control cycle: pose estimate (table frame, m and rad), dt in s. Returns the body-frame "
             "ChassisVelocity (m/s, rad/s)")
        .def("get_current_index", &WaypointFollower::getCurrentIndex,
             "Index of the waypoint being driven to; the number of waypoints once finished")
        .def("finished", &WaypointFollower::finished, "True once the last waypoint has been reached")
        .def("get_just_reached", &WaypointFollower::getJustReached,
             "Index of the waypoint passed or reached during the last update, or None")
        .def("get_controller", py::overload_cast<>(&WaypointFollower::getController),
             py::return_value_policy::reference_internal, "The PoseController underneath (a reference into self)")
        .def("current_index",
             deprecatedAccessor("WaypointFollower.current_index()", "WaypointFollower.get_current_index()",
                                &WaypointFollower::getCurrentIndex),
             "Deprecated alias of get_current_index()")
        .def("just_reached",
             deprecatedAccessor("WaypointFollower.just_reached()", "WaypointFollower.get_just_reached()",
                                &WaypointFollower::getJustReached),
             "Deprecated alias of get_just_reached()")
        .def("controller",
             deprecatedAccessor("WaypointFollower.controller()", "WaypointFollower.get_controller()",
                                py::overload_cast<>(&WaypointFollower::getController, py::const_)),
             py::return_value_policy::reference_internal, "Deprecated alias of get_controller()");
}

// Registers the plain data types that the trajectory classes take and return. bindTrajectory calls
// it first, since a TrajectoryConfig serves there as a default argument.
void bindTrajectoryRecords(py::module_& m) {
    py::class_<TrajectoryWaypoint> waypoint(m, "TrajectoryWaypoint",
                                            "A pose a HolonomicTrajectory goes through (table frame, m and rad); "
                                            "stop=True brings the robot to rest there, otherwise it passes");
    // The pose property returns a reference into the waypoint, so a change made through
    // waypoint.pose reaches the waypoint itself. The two arguments may be given by position,
    // unlike those of the config types below.
    waypoint
        .def(py::init([](const Pose& pose, bool stop) { return TrajectoryWaypoint{pose, stop}; }),
             py::arg("pose").none(false), py::arg("stop") = false)
        .def_readwrite("pose", &TrajectoryWaypoint::pose)
        .def_readwrite("stop", &TrajectoryWaypoint::stop);
    defineRecord(waypoint, {field("pose", &TrajectoryWaypoint::pose), field("stop", &TrajectoryWaypoint::stop)});

    const TrajectoryConfig defaults;
    py::class_<TrajectoryConfig> config(m, "TrajectoryConfig",
                                        "Limits a HolonomicTrajectory keeps at every point. Every field is a keyword "
                                        "argument; units: metres, seconds, radians.");
    // The wheel limit is on the sum of the three parts. With wheel_lever 0.3 m, a motion of vx 0.5
    // m/s, vy 0.2 m/s and wz 1 rad/s can need a rim speed of 0.5 + 0.2 + 0.3 x 1 = 1.0 m/s. A
    // feedback_share of 0.25 with a max_acceleration of 2 m/s^2 leaves 1.5 m/s^2 for the timing
    // and 0.5 m/s^2 for a follower's corrections.
    config
        .def(py::init([](double max_speed, double max_acceleration, double max_yaw_rate, double max_yaw_acceleration,
                         double max_wheel_speed, double wheel_lever, double feedback_share) {
                 // Seven doubles by position: the order here, in the lambda's parameters and in
                 // the py::arg list has to stay the same, as the compiler cannot tell one limit
                 // from another.
                 return TrajectoryConfig{max_speed,       max_acceleration, max_yaw_rate,  max_yaw_acceleration,
                                         max_wheel_speed, wheel_lever,      feedback_share};
             }),
             py::kw_only(), py::arg("max_speed") = defaults.max_speed,
             py::arg("max_acceleration") = defaults.max_acceleration, py::arg("max_yaw_rate") = defaults.max_yaw_rate,
             py::arg("max_yaw_acceleration") = defaults.max_yaw_acceleration,
             py::arg("max_wheel_speed") = defaults.max_wheel_speed, py::arg("wheel_lever") = defaults.wheel_lever,
             py::arg("feedback_share") = defaults.feedback_share)
        .def_readwrite("max_speed", &TrajectoryConfig::max_speed, "Translation speed limit, m/s")
        .def_readwrite("max_acceleration", &TrajectoryConfig::max_acceleration,
                       "Limit of the whole translation acceleration (along and across the path), m/s^2")
        .def_readwrite("max_yaw_rate", &TrajectoryConfig::max_yaw_rate, "Yaw rate limit, rad/s")
        .def_readwrite("max_yaw_acceleration", &TrajectoryConfig::max_yaw_acceleration,
                       "Yaw acceleration limit, rad/s^2")
        .def_readwrite("max_wheel_speed", &TrajectoryConfig::max_wheel_speed,
                       "Wheel rim speed limit, m/s (0: none); a rim runs at up to |vx| + |vy| + wheel_lever x |wz|")
        .def_readwrite("wheel_lever", &TrajectoryConfig::wheel_lever, "(wheelbase + track width) / 2, m")
        .def_readwrite("feedback_share", &TrajectoryConfig::feedback_share,
                       "Share of both acceleration limits the timing leaves free for a follower's corrections, "
                       "in [0, 1)")
        .def("validate", &TrajectoryConfig::validate, "Raise ValueError naming the first invalid field");
    // The list repeats the constructor's keywords; a field left out here would still work as a
    // property but would be absent from what defineRecord is given.
    defineRecord(config, {field("max_speed", &TrajectoryConfig::max_speed),
                          field("max_acceleration", &TrajectoryConfig::max_acceleration),
                          field("max_yaw_rate", &TrajectoryConfig::max_yaw_rate),
                          field("max_yaw_acceleration", &TrajectoryConfig::max_yaw_acceleration),
                          field("max_wheel_speed", &TrajectoryConfig::max_wheel_speed),
                          field("wheel_lever", &TrajectoryConfig::wheel_lever),
                          field("feedback_share", &TrajectoryConfig::feedback_share)});

    // Programs build these for HolonomicTrajectory.from_states and get them back from sample() and
    // get_reference(). No argument has a default, so a state cannot be made with a part forgotten,
    // and the attributes cannot be assigned afterwards: a changed point means a new state.
    py::class_<TrajectoryState>(m, "TrajectoryState",
                                "A point of a HolonomicTrajectory, table frame: t (s), x, y (m), heading (rad), "
                                "velocity (m/s, rad/s) and acceleration (m/s^2, rad/s^2) as ChassisVelocity along the "
                                "table's axes")
        .def(py::init([](double t, double x, double y, double heading, const ChassisVelocity& velocity,
                         const ChassisVelocity& acceleration) {
                 // t, x, y and heading are four doubles in a row and are matched by position, so
                 // their order must follow the lambda's parameters.
                 return TrajectoryState{t, x, y, heading, velocity, acceleration};
             }),
             py::kw_only(), py::arg("t"), py::arg("x"), py::arg("y"), py::arg("heading"),
             py::arg("velocity").none(false), py::arg("acceleration").none(false))
        .def_readonly("t", &TrajectoryState::t)
        .def_readonly("x", &TrajectoryState::x)
        .def_readonly("y", &TrajectoryState::y)
        .def_readonly("heading", &TrajectoryState::heading)
        .def_readonly("velocity", &TrajectoryState::velocity)
        .def_readonly("acceleration", &TrajectoryState::acceleration);
}

// Separate from the trajectory's own limits: these values govern how a follower corrects and how
// its clock behaves, not how the path was timed.
void bindTrajectoryFollowerConfig(py::module_& m) {
    const TrajectoryFollowerConfig follower_defaults;
    py::class_<TrajectoryFollowerConfig> follower_config(m, "TrajectoryFollowerConfig",
                                                         "Feedback gains of a TrajectoryFollower (1/s), the "
                                                         "longest step of its clock (s) and the lag it allows (m)");
    // A worked case for lag_allowance: at 0.05 m the clock begins to slow once the robot is more
    // than 0.05 m behind its reference, and it stands still at 0.10 m. A position_gain of 2
    // answers an error of 0.05 m with 0.1 m/s of correction.
    follower_config
        .def(py::init([](double position_gain, double heading_gain, double max_cycle_s, double lag_allowance) {
                 return TrajectoryFollowerConfig{position_gain, heading_gain, max_cycle_s, lag_allowance};
             }),
             py::kw_only(), py::arg("position_gain") = follower_defaults.position_gain,
             py::arg("heading_gain") = follower_defaults.heading_gain,
             py::arg("max_cycle_s") = follower_defaults.max_cycle_s,
             py::arg("lag_allowance") = follower_defaults.lag_allowance)
        .def_readwrite("position_gain", &TrajectoryFollowerConfig::position_gain,
                       "m/s of correction per m of position error, 1/s")
        .def_readwrite("heading_gain", &TrajectoryFollowerConfig::heading_gain,
                       "rad/s of correction per rad of heading error, 1/s")
        .def_readwrite("max_cycle_s", &TrajectoryFollowerConfig::max_cycle_s,
                       "A dt above this (s) follows a stall: the follower restarts, its clock steps one regular "
                       "period")
        .def_readwrite("lag_allowance", &TrajectoryFollowerConfig::lag_allowance,
                       "A robot further behind its reference than this slows the clock, which waits at twice "
                       "this, m (0: never waits)")
        .def("validate", &TrajectoryFollowerConfig::validate, "Raise ValueError naming the first invalid field");
    // Pairs the same four names as the constructor's keywords with their members; a new field must
    // be added to both.
    defineRecord(follower_config, {field("position_gain", &TrajectoryFollowerConfig::position_gain),
                                   field("heading_gain", &TrajectoryFollowerConfig::heading_gain),
                                   field("max_cycle_s", &TrajectoryFollowerConfig::max_cycle_s),
                                   field("lag_allowance", &TrajectoryFollowerConfig::lag_allowance)});
}

// Binds the data types first and the classes that use them second, so that the default configs
// below can be converted while the constructors are bound.
void bindTrajectory(py::module_& m) {
    bindTrajectoryRecords(m);
    bindTrajectoryFollowerConfig(m);
    // The shared_ptr holder lets a follower and Python own one trajectory together. A program may
    // drop its own variable after start(), and the trajectory stays for as long as the follower
    // holds it.
    py::class_<HolonomicTrajectory, std::shared_ptr<HolonomicTrajectory>>(
        m, "HolonomicTrajectory",
        "A timed path through waypoints for a holonomic base: a smooth position path, a heading profile of its "
        "own, the fastest timing that keeps the config's limits, at rest at each stop")
        .def(py::init<const std::vector<TrajectoryWaypoint>&, const TrajectoryConfig&>(), py::arg("waypoints"),
             py::arg("config") = TrajectoryConfig{},
             "ValueError for fewer than two waypoints, a non-finite one, or an invalid config")
        .def_static("from_states", &HolonomicTrajectory::fromStates, py::arg("states"),
                    "A trajectory timed elsewhere: TrajectoryStates at strictly increasing times (the first is "
                    "time 0); sample() interpolates between them. ValueError for fewer than two, non-finite ones "
                    "or times that do not increase")
        .def("duration", &HolonomicTrajectory::duration, "Seconds from start to end")
        .def("sample", &HolonomicTrajectory::sample, py::arg("t"),
             "The TrajectoryState at t seconds (clamped to the trajectory; ValueError if t is not finite)")
        .def("waypoint_times", &HolonomicTrajectory::waypointTimes, py::return_value_policy::copy,
             "When each waypoint is reached, s (list)")
        .def("waypoints", &HolonomicTrajectory::waypoints, py::return_value_policy::copy,
             "The waypoints (list of TrajectoryWaypoint, copies)")
        .def("config", &HolonomicTrajectory::config, py::return_value_policy::copy, "The limits (copy)");

    // update() returns the velocity and get_acceleration() the matching acceleration of that same
    // update, so a loop calls update() first and then passes both to Drive.set_reference. Read
    // before the update, the acceleration would belong to the previous cycle.
    py::class_<TrajectoryFollower>(m, "TrajectoryFollower",
                                   "Follows a HolonomicTrajectory: the sampled velocity fed forward plus feedback on "
                                   "the pose error, body frame, with the sampled acceleration for "
                                   "Drive.set_reference")
        .def(py::init<const TrajectoryFollowerConfig&>(), py::arg("config") = TrajectoryFollowerConfig{},
             "Raises ValueError for an invalid config")
        .def(
            "start",
            [](TrajectoryFollower& follower, std::optional<std::shared_ptr<HolonomicTrajectory>> trajectory) {
                // None arrives as an empty optional and becomes a null pointer, which stops the
                // following. The argument has no default, so stopping has to be written out as
                // start(None). The move hands over the reference that the conversion made instead
                // of counting a further one.
                follower.start(trajectory ? std::move(*trajectory) : nullptr);
            },
            py::arg("trajectory"), "Follow from the trajectory's time 0 (None: stop following)")
        .def(
            "get_trajectory",
            [](const TrajectoryFollower& follower) {
                // The follower gives out a pointer to const, while the class is registered with a
                // non-const holder, so the const is cast away for the conversion. The result
                // shares ownership with the follower and is not a copy; a null pointer becomes
                // None.
                return std::const_pointer_cast<HolonomicTrajectory>(follower.getTrajectory());
            },
            "The trajectory followed, or None")
        .def("update", py::overload_cast<const Pose&, double, const ChassisVelocity&>(&TrajectoryFollower::update),
             py::arg("pose").none(false), py::arg("dt"), py::arg("measured").none(false),
             "One control cycle with the robot's measured body-frame velocity (Drive.estimate_state()), which a "
             "restart starts from")
        .def("update", py::overload_cast<const Pose&, double>(&TrajectoryFollower::update), py::arg("pose").none(false),
             py::arg("dt"),
             "One control cycle: pose estimate (table frame, m and rad), dt in s. Returns the body-frame "
             "ChassisVelocity (m/s, rad/s), changing within the trajectory's acceleration limits; zero without a "
             "trajectory or for a non-finite pose or dt. A dt above max_cycle_s restarts the follower")
        .def("restart", &TrajectoryFollower::restart,
             "The next update restarts: from its measured velocity, at the point of the path nearest the robot "
             "(after a watchdog expiry braked the robot)")
        .def("get_clock_rate", &TrajectoryFollower::getClockRate,
             "Trajectory seconds per second, 0-1: below 1 while the clock waits for a lagging robot or speeds up "
             "after a restart")
        .def("get_acceleration", &TrajectoryFollower::getAcceleration,
             "Body-frame acceleration reference of the last update (m/s^2, m/s^2, rad/s^2)")
        .def("get_reference", &TrajectoryFollower::getReference, "The TrajectoryState of the last update")
        .def("get_time", &TrajectoryFollower::getTime, "Seconds on the trajectory's clock")
        .def("finished", &TrajectoryFollower::finished, "True once the clock has reached the trajectory's end");
}

// Data types come first, then the config, then the routine, whose constructor needs the registered
// config for its default argument.
void bindCharacterization(py::module_& m) {
    // Samples can be built in Python as well, so that fit_feedforward also works on data recorded
    // by other means than a CharacterizationRoutine.
    py::class_<CharacterizationSample>(m, "CharacterizationSample",
                                       "One period of a characterisation test: t (s), the command held, the mean "
                                       "measured velocity over the period and its acceleration (set-point units)")
        .def(py::init([](double t, double command, double velocity, double acceleration) {
                 // Four doubles matched by position. The keywords are mandatory in Python, which
                 // keeps velocity and acceleration from being exchanged in a call.
                 return CharacterizationSample{t, command, velocity, acceleration};
             }),
             py::kw_only(), py::arg("t"), py::arg("command"), py::arg("velocity"), py::arg("acceleration"))
        .def_readonly("t", &CharacterizationSample::t)
        .def_readonly("command", &CharacterizationSample::command)
        .def_readonly("velocity", &CharacterizationSample::velocity)
        .def_readonly("acceleration", &CharacterizationSample::acceleration);
    // Has no constructor in Python: a fit comes only from fit_feedforward or
    // CharacterizationRoutine.fit. As an example of the model, kS 0.02, kV 1.1 and kA 0.1 at a
    // velocity of -0.5 and zero acceleration predict a command of -0.02 - 0.55 + 0 = -0.57; the
    // friction term takes the sign of the velocity.
    py::class_<FeedforwardFit>(m, "FeedforwardFit",
                               "Least-squares fit of command = kS sign(v) + kV v + kA a: ff (Feedforward), r_squared, "
                               "samples")
        .def_readonly("ff", &FeedforwardFit::ff)
        .def_readonly("r_squared", &FeedforwardFit::r_squared)
        .def_readonly("samples", &FeedforwardFit::samples);
    // The list is converted into a C++ vector for the call, so a long recording is copied once
    // each time. All three terms must vary in the samples: at one constant velocity without
    // acceleration, kS and kV cannot be told apart.
    m.def("fit_feedforward", &fitFeedforward, py::arg("samples"),
          "Fit kS, kV, kA to a list of CharacterizationSample; ValueError for fewer than 3 or samples that do not "
          "determine all three");

    // Source of the keyword defaults, read once at import, as for the other config types.
    const CharacterizationConfig defaults;
    py::class_<CharacterizationConfig> config(m, "CharacterizationConfig",
                                              "Schedule of a CharacterizationRoutine per axis: a quasistatic ramp "
                                              "(ramp_rate m/s per s for ramp_s), a rest, a dynamic step (step m/s for "
                                              "step_s), a rest (rest_s); rotation takes each value times yaw_scale "
                                              "(rad/m); samples slower than min_speed are left out");
    // A ramp_rate of 0.1 m/s per s over a ramp_s of 4 s ends at 0.4 m/s. With a yaw_scale of 3
    // rad/m the rotation axis ramps at 0.3 rad/s per s and ends at 1.2 rad/s, so the room needed
    // for a run should be worked out from these values before starting.
    config
        .def(py::init([](double ramp_rate, double ramp_s, double step, double step_s, double rest_s, double yaw_scale,
                         double min_speed) {
                 // Again by position: ramp_rate with ramp_s and step with step_s are pairs of a
                 // level and a time, all of them doubles, so a swap would compile and change the
                 // motion of the robot.
                 return CharacterizationConfig{ramp_rate, ramp_s, step, step_s, rest_s, yaw_scale, min_speed};
             }),
             py::kw_only(), py::arg("ramp_rate") = defaults.ramp_rate, py::arg("ramp_s") = defaults.ramp_s,
             py::arg("step") = defaults.step, py::arg("step_s") = defaults.step_s, py::arg("rest_s") = defaults.rest_s,
             py::arg("yaw_scale") = defaults.yaw_scale, py::arg("min_speed") = defaults.min_speed)
        .def_readwrite("ramp_rate", &CharacterizationConfig::ramp_rate)
        .def_readwrite("ramp_s", &CharacterizationConfig::ramp_s)
        .def_readwrite("step", &CharacterizationConfig::step)
        .def_readwrite("step_s", &CharacterizationConfig::step_s)
        .def_readwrite("rest_s", &CharacterizationConfig::rest_s)
        .def_readwrite("yaw_scale", &CharacterizationConfig::yaw_scale)
        .def_readwrite("min_speed", &CharacterizationConfig::min_speed)
        .def("validate", &CharacterizationConfig::validate, "Raise ValueError naming the first invalid field");
    // Uses the constructor's keywords as names, so the record and the constructor have to be
    // extended together.
    defineRecord(
        config,
        {field("ramp_rate", &CharacterizationConfig::ramp_rate), field("ramp_s", &CharacterizationConfig::ramp_s),
         field("step", &CharacterizationConfig::step), field("step_s", &CharacterizationConfig::step_s),
         field("rest_s", &CharacterizationConfig::rest_s), field("yaw_scale", &CharacterizationConfig::yaw_scale),
         field("min_speed", &CharacterizationConfig::min_speed)});

    // A loop passes the measured velocity to update() and gives the returned set-point to the
    // drive for the next period, until finished(). The drive's control config must pass the
    // set-point through, because feedback from a PID would alter what reaches the wheels and the
    // recorded command would no longer explain the measured velocity. apply_to() returns a new
    // config and leaves its argument as it was, so the result has to be given to
    // Drive.set_velocity_control_config to have an effect.
    py::class_<CharacterizationRoutine>(m, "CharacterizationRoutine",
                                        "Quasistatic ramp and dynamic step per body axis (x, y, rotation), open loop "
                                        "through a Drive with the default (pass-through) velocity control config; "
                                        "kS, kV, kA per axis by least squares")
        .def(py::init<const CharacterizationConfig&>(), py::arg("config") = CharacterizationConfig{})
        .def("update", &CharacterizationRoutine::update, py::arg("measured").none(false), py::arg("dt"),
             "One cycle: the measured body velocity (m/s, m/s, rad/s), dt in s. Returns the set-point for the next "
             "period (zero once finished)")
        .def("finished", &CharacterizationRoutine::finished)
        .def("duration", &CharacterizationRoutine::duration, "Seconds, all three axes")
        .def("samples", &CharacterizationRoutine::samples, py::arg("axis"), py::return_value_policy::copy,
             "The recorded samples of axis 0 (vx), 1 (vy) or 2 (wz)")
        .def("fit", &CharacterizationRoutine::fit, py::arg("axis"), "The FeedforwardFit of axis 0, 1 or 2")
        .def("apply_to", &CharacterizationRoutine::applyTo, py::arg("config"),
             "A copy of the ChassisVelocityControlConfig with each axis's feed-forward replaced by its fit");
}

// Binds the two single-axis building blocks, which can be used from Python without a Drive.
void bindVelocityControl(py::module_& m) {
    // gains() and ff() return references into the controller: a change made through them acts on
    // the running controller at once, and the controller stays alive while such a reference
    // exists. The set methods replace the whole group of values instead.
    py::class_<VelocityController>(
        m, "VelocityController",
        "PID with feed-forward for one axis, filtered derivative on the measurement, anti-windup.")
        .def(py::init<const PidGains&, const Feedforward&>(), py::arg("g"), py::arg("ff"))
        .def("set_gains", &VelocityController::setGains, py::arg("g"))
        .def("set_ff", &VelocityController::setFeedforward, py::arg("ff"))
        .def("gains", py::overload_cast<>(&VelocityController::gains), py::return_value_policy::reference_internal)
        .def("ff", py::overload_cast<>(&VelocityController::ff), py::return_value_policy::reference_internal)
        .def(
            "compute",
            [](VelocityController& controller, double w_ref, double a_ref, double w_meas, double dt, double u_max) {
                // Python has no output parameters for a double and a bool, so the flag is received
                // here and returned beside the command. It starts as false to have a defined value
                // whatever compute does with the pointer.
                bool saturated = false;
                const double command = controller.compute(w_ref, a_ref, w_meas, dt, u_max, &saturated);
                // Reaches Python as a tuple, to be unpacked as command, saturated =
                // controller.compute(...).
                return std::make_tuple(command, saturated);
            },
            py::arg("w_ref"), py::arg("a_ref"), py::arg("w_meas"), py::arg("dt"), py::arg("u_max"))
        .def("reset", &VelocityController::reset);

    // The adapter takes a raw motor pointer. keep_alive<1, 2> ties argument 2, the motor, to
    // argument 1, the new adapter, so the motor object outlives the adapter even if the program
    // drops its own variable.
    py::class_<MotorAdapter>(m, "MotorAdapter",
                             "One wheel: velocity commands in rad/s and the wheel velocity estimated from its encoder.")
        .def(py::init<Motor*>(), py::arg("motor"), py::keep_alive<1, 2>())
        .def("set_velocity", &MotorAdapter::setVelocity, py::arg("w_ref"), py::arg("dt"))
        .def("get_velocity", &MotorAdapter::getVelocity)
        .def("brake", &MotorAdapter::brake)
        .def("update_encoder_velocity", &MotorAdapter::updateEncoderVelocity, py::arg("dt"));
}

// The axis type is registered before the chassis type that is built from three of them, so the
// chassis constructor's signature shows the Python name.
void bindControlConfigs(py::module_& m) {
    py::class_<AxisVelocityControlConfig> axis_config(
        m, "AxisVelocityControlConfig", "PID gains and feed-forward of one axis's velocity controller (m/s or rad/s).");
    // Offers an empty constructor as well as one with both parts, and allows them by position,
    // unlike the keyword-only configs above. pid and ff have different types, so an exchanged pair
    // is refused when the call is made.
    axis_config.def(py::init<>())
        .def(py::init([](const PidGains& pid, const Feedforward& ff) { return AxisVelocityControlConfig{pid, ff}; }),
             py::arg("pid"), py::arg("ff"))
        .def_readwrite("pid", &AxisVelocityControlConfig::pid,
                       "PID gains on the velocity error: kp dimensionless, ki in 1/s, kd in s.")
        .def_readwrite("ff", &AxisVelocityControlConfig::ff,
                       "Feed-forward: kS in the axis's unit, kV dimensionless, kA in s.");
    // The two names are the keywords of the second constructor, in its order.
    defineRecord(axis_config,
                 {field("pid", &AxisVelocityControlConfig::pid), field("ff", &AxisVelocityControlConfig::ff)});

    py::class_<ChassisVelocityControlConfig> chassis_config(
        m, "ChassisVelocityControlConfig", "The velocity controllers of the three axes of the chassis (body frame).");
    // The axis properties return references into this object, so an assignment such as
    // config.vx.ff = fit.ff changes the config itself. The three axes have one type, and the
    // compiler cannot notice vx, vy and wz in a wrong order.
    chassis_config
        .def(py::init<>())
        // All three axes at once, so that the record's repr() evaluates back to it.
        .def(py::init([](const AxisVelocityControlConfig& vx, const AxisVelocityControlConfig& vy,
                         const AxisVelocityControlConfig& wz) { return ChassisVelocityControlConfig{vx, vy, wz}; }),
             py::arg("vx"), py::arg("vy"), py::arg("wz"))
        .def_readwrite("vx", &ChassisVelocityControlConfig::vx, "Forward axis, m/s (body frame).")
        .def_readwrite("vy", &ChassisVelocityControlConfig::vy, "Sideways axis, to the robot's left, m/s (body frame).")
        .def_readwrite("wz", &ChassisVelocityControlConfig::wz, "Yaw axis, rad/s, counter-clockwise.");
    // The names and their order follow the three-argument constructor above.
    defineRecord(chassis_config,
                 {field("vx", &ChassisVelocityControlConfig::vx), field("vy", &ChassisVelocityControlConfig::vy),
                  field("wz", &ChassisVelocityControlConfig::wz)});
}

// Adds to the class object that bindDrive created, so it must be called with that object and not
// register Drive a second time.
void bindWatchdog(py::class_<Drive>& drive_class) {
    // enable_watchdog passes holdMotorObjects along as a function, so the drive library can have
    // its motors' Python objects held without using Python itself. The deprecated names are
    // properties while the new ones are methods: old code reads drive.watchdog_timeout without
    // parentheses, and changing the alias to a method would break it.
    drive_class
        .def(
            "enable_watchdog",
            [](Drive& drive, double timeout_s) { drive.enableWatchdog(timeout_s, holdMotorObjects); },
            py::arg("timeout_s") = safety::kDefaultWatchdogTimeout_s,
            "Brake every motor of the drive when neither update() nor apply_power_command() has been called for "
            "longer than timeout_s seconds: once per stall, with a warning log line, checked every 5 ms on a native "
            "thread, also while the program's thread is stuck. The next update() drives the motors again. Calling "
            "it again replaces the timeout. ValueError unless timeout_s is finite and at least 0.001 (1 ms; a shorter "
            "timeout would brake a healthy loop between its cycles)")
        .def("disable_watchdog", &Drive::disableWatchdog, "Stop the watchdog; nothing is braked by it afterwards")
        .def("get_watchdog_timeout", &Drive::getWatchdogTimeout,
             "Watchdog timeout in seconds, or None while the watchdog is off")
        .def("get_watchdog_expiries", &Drive::getWatchdogExpiries,
             "How many stalls the watchdog has caught (motors braked)")
        .def_property_readonly(
            "watchdog_timeout",
            deprecatedAccessor("Drive.watchdog_timeout", "Drive.get_watchdog_timeout()", &Drive::getWatchdogTimeout),
            "Deprecated alias of get_watchdog_timeout()")
        .def_property_readonly(
            "watchdog_expiries",
            deprecatedAccessor("Drive.watchdog_expiries", "Drive.get_watchdog_expiries()", &Drive::getWatchdogExpiries),
            "Deprecated alias of get_watchdog_expiries()");
}

// The drive shares the model through its holder and borrows the IMU;
// the keep-alives also keep a Python-side model's overrides reachable.
void bindDrive(py::module_& m) {
    // Keeps the class object in a variable, since bindWatchdog adds its methods to the same class
    // afterwards.
    py::class_<Drive> drive_class(
        m, "Drive", "The chassis velocity loop: one velocity controller per axis (body frame), yaw rate from the IMU.");
    // The keep-alive numbers count from the new drive as 1: 2 is the kinematics, 3 the config and
    // 4 the IMU, so inserting a constructor argument shifts them. The IMU is a raw pointer, and
    // none(false) makes Python raise a TypeError where None would otherwise arrive as a null
    // pointer. get_velocity_control_config() returns a copy, so an edited config has to go back
    // through set_velocity_control_config().
    drive_class
        .def(py::init<std::shared_ptr<IKinematics>, const ChassisVelocityControlConfig&, IMU*>(), py::arg("kinematics"),
             py::arg("vel_config"), py::arg("imu").none(false), py::keep_alive<1, 2>(), py::keep_alive<1, 4>())
        .def("set_velocity", &Drive::setVelocity, py::arg("v_body"))
        .def("set_reference", &Drive::setReference, py::arg("v_body"), py::arg("a_body"),
             "Set the velocity set-point (m/s, m/s, rad/s) and its acceleration reference (m/s^2, m/s^2, rad/s^2), "
             "body frame; the controllers weigh the acceleration with their kA. It stays until the next "
             "set_reference, soft_stop or hard_stop (set_velocity leaves it)")
        .def("get_acceleration_reference", &Drive::getAccelerationReference,
             "The acceleration reference, body frame (m/s^2, m/s^2, rad/s^2)")
        .def(
            "update", [](Drive& drive, double dt) { drive.update(dt); }, py::arg("dt"))
        .def("estimate_state", &Drive::estimateState)
        .def("wheel_count", &Drive::wheelCount)
        .def("soft_stop", &Drive::softStop)
        .def("hard_stop", &Drive::hardStop)
        .def("set_velocity_control_config", &Drive::setVelocityControlConfig, py::arg("config"))
        .def("get_velocity_control_config", &Drive::getVelocityControlConfig, py::return_value_policy::copy,
             "Get the current velocity control config (copy)")
        .def("reset_velocity_controllers", &Drive::resetVelocityControllers)
        .def("get_wheel_radius", &Drive::getWheelRadius, "Get the wheel radius from kinematics in meters")
        .def("apply_power_command", &Drive::applyPowerCommand, py::arg("direction"), py::arg("power_percent"),
             "Command motors at raw open-loop power using kinematics for direction")
        .def("supports_lateral_motion", &Drive::supportsLateralMotion,
             "Query whether the drivetrain can strafe sideways (delegates to kinematics)")
        .def(
            "get_motors",
            [](const Drive& drive) {
                // This module carries the mock platform: every motor is its Motor.
                std::vector<Motor*> motors;
                // Builds a new list with the motors in the order the drive gives them; changing
                // the list in Python does not change the drive.
                for (IMotor* motor : drive.getMotors()) {
                    // The cast gives null for an object that is not a Motor. Its place in the list
                    // is kept and Python sees None there, so the indices still match those of the
                    // drive's motors.
                    motors.push_back(dynamic_cast<Motor*>(motor));
                }
                // Returned under the reference policy, so Python does not take ownership and does
                // not delete a motor when the list goes away. Whoever owns the motors has to stay
                // alive while the list is used.
                return motors;
            },
            py::return_value_policy::reference, "Get all drive motors managed by the kinematics");
    // Done last because it only extends the class; the watchdog methods then sit beside the others
    // on Drive.
    bindWatchdog(drive_class);
}

}  // namespace

// Runs once when Python first imports drive. An exception from one of these calls makes the import
// fail.
PYBIND11_MODULE(drive, m) {
    vorn::bindings::initModule(m, "Python bindings for libvorn-drive", {});
    bindVelocityControl(m);
    bindControlConfigs(m);
    bindDrive(m);
    // Must stay ahead of the next two calls, which both convert a default PoseControllerConfig
    // while they bind their constructors.
    bindPoseControllerConfig(m);
    bindPoseController(m);
    bindWaypointFollower(m);
    bindTrajectory(m);
    bindCharacterization(m);

    vorn::bindings::addSetLogging(m, &libvorn::hal::mock::setPlatformLogging);
    // Sets g_guard_record, which the arming at the end borrows; moved below it, the arming would
    // work with a null record.
    bindShutdownGuard(m);
    // Bound as a plain function that a program has to call. Importing drive does not wrap a
    // notebook's SIGINT handler by itself.
    m.def("switch_off_on_interrupt", &switchOffOnInterrupt,
          "For notebooks and IPython, where the shell, not the shutdown guard, handles SIGINT (the interrupt "
          "button, Ctrl-C): from now on an interrupted cell switches every motor off, then raises "
          "KeyboardInterrupt as usual, and the kernel lives on. The kernel installs its own handler for each cell, "
          "so each cell's handler is wrapped as the cell starts. Returns True under IPython or Jupyter; elsewhere "
          "it changes nothing and returns False (there the guard already switches the motors off on an "
          "interrupt). Call it once, from the main thread; calling it again changes nothing.");
    // Comes last, after all classes and functions are bound: if an earlier step throws, the import
    // fails before signal handlers or exit hooks have been touched here.
    armShutdownGuardForPython();
}
