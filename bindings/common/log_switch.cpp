/*
 * Gives a module its Python function set_logging and keeps a process-wide board of the modules'
 * switches. A call turns its arguments into settings and applies them to its own module, or with
 * everywhere=True stores them on the board and walks the entries. Each entry pairs a module's data
 * with that module's own copy of the apply function, because each has a separate logging facade. A
 * module that loads later finds the stored settings and applies them to itself.
 */
#include "common/log_switch.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/log_hub.h"
#include "common/log_level_argument.h"
#include "libvorn/foundation/log_levels.h"

namespace py = pybind11;
namespace vlog = libvorn::foundation::log;

namespace vorn::bindings {
namespace {

// Crosses module boundaries, both inside the switchboard and as an argument of each entry's
// function, so a change here is a change of the shared layout.
struct LogSettings {
    bool enabled = false;
    vlog::LogLevel level = vlog::kInfo;
    bool to_python = false;
};

// One module's switch: what its set_logging sets.
struct ModuleSwitch {
    std::string logger_name;
    // Null when the module carries no platform library.
    SetLoggingHook platform;
};

using ApplyFunction = void (*)(const ModuleSwitch& module, const LogSettings& settings);

// One per process, in pybind11's shared data like the log hub: each module
// adds its switch when it loads, with a function of its own code (which sets
// its own copy of the facade). Guarded by the interpreter lock; never destroyed.
struct Switchboard {
    // Other modules pass `module` on without reading it; only the code behind `apply`, from the
    // same module, looks inside.
    struct Entry {
        ApplyFunction apply;
        const ModuleSwitch* module;
    };
    std::vector<Entry> modules;
    // Tells stored settings from the defaults of `everywhere`, which would otherwise read as a
    // request to switch logging off. Once true it stays true.
    bool has_everywhere = false;
    LogSettings everywhere;  // the last settings given with everywhere=True
};

constexpr const char* kSwitchboardKey = "vorn.log_switchboard.v1";  // pybind11 shared-data key; bump with the layout

// Interpreter lock held: the lookup and the store are separate steps, and two threads between them
// would each make a board.
Switchboard& switchboard() {
    if (void* const found = py::get_shared_data(kSwitchboardKey)) {
        return *static_cast<Switchboard*>(found);
    }
    auto* const made = new Switchboard();
    py::set_shared_data(kSwitchboardKey, made);
    return *made;
}

// Interpreter lock held (a route is made through Python).
void apply(const ModuleSwitch& module, const LogSettings& settings) {
    vlog::Sink* own_route = nullptr;
    vlog::Sink* platform_route = nullptr;
    // Both routes are made before the facade is touched, so an exception from making one leaves
    // this module's logging as it was. Without to_python they stay null, which means the console.
    if (settings.to_python) {
        own_route = pythonLogRoute(module.logger_name);
        if (module.platform != nullptr) {
            platform_route = pythonLogRoute(kPlatformLoggerName);
        }
    }
    // The gate comes last, so that lines let through by switching on already meet the new route
    // and threshold.
    vlog::setSink(own_route);
    vlog::setDefaultLevel(settings.level);
    vlog::setEnabled(settings.enabled);
    // Modules that carry the same platform library set one shared switch, so the last one applied
    // decides.
    if (module.platform != nullptr) {
        module.platform(settings.enabled, settings.level, platform_route);
    }
}

// "vorn.<module>" for the library's own modules; a module inside a package
// (velkor.hal) already has a dotted name of its own.
std::string loggerNameOf(const py::module_& m) {
    // "drive" becomes "vorn.drive", while "velkor.hal" has a dot and stays as it is.
    const auto name = py::str(m.attr("__name__")).cast<std::string>();
    return name.find('.') == std::string::npos ? "vorn." + name : name;
}

// The text is a fmt format string, so a literal brace in it must be doubled. {0} is the logger
// name, {1} the platform clause or nothing, and {2} the part after the last dot: "vorn.drive"
// gives "drive" for the example call.
std::string setLoggingDoc(const std::string& logger_name, bool carries_platform) {
    return fmt::format(
        R"(Turn this module's log output on or off, set its level and choose where the lines go.

Each module has its own switch; nothing is printed until it is turned on.
Every call sets all three settings; with everywhere=True it sets them for
every module of the library.

enabled: True shows this module's lines, False hides them.
level: the lowest level shown, a number or a name. 0 to 6 are the library's
  own scale, each standing for one of Python's levels:
      0 trace    TRACE (9, just below logging.DEBUG)
      1 debug    logging.DEBUG (10)
      2 info     logging.INFO (20), the default
      3 warn     logging.WARNING (30)
      4 error    logging.ERROR (40)
      5 critical logging.CRITICAL (50)
      6 off      nothing
  so 5 is critical here, not a Python level below DEBUG. From 7 on a number
  is one of Python's levels and lets through what a Python logger at that
  level would: 7 to 9 trace, logging.DEBUG debug, 11 to 20 info (15 shows
  info and above), 21 to 30 warn, 31 to 40 error, 41 to 50 critical, above
  50 nothing; 0 is also logging.NOTSET: everything. Names, in any case:
  "TRACE", "DEBUG", "INFO", "WARNING"/"WARN", "ERROR", "CRITICAL"/"FATAL",
  "OFF", "NOTSET" (everything). Anything else raises ValueError (TypeError
  for a value that is neither int nor str).
to_python: False (default) prints the lines on standard output, through the
  library's console logger (which shows info and above). True hands them to
  Python's logging instead, as records of the logger "{0}"{1}
  at the Python levels above (TRACE is 9); your handlers, levels and
  filters decide what is shown, for example
      logging.basicConfig(level=logging.INFO)
      {2}.set_logging(True, level=logging.INFO, to_python=True, everywhere=True)
  A daemon thread, "vorn-log", delivers the records in the order they were
  logged, also those of the library's own threads, while the main thread
  waits or runs Python code. Records carry the time, thread and source line
  of the line (pathname relative to the library's source tree, threadName
  "native" for the library's threads). When more than 1024 wait, further
  lines are dropped and a warning of the logger "vorn" counts them. At
  interpreter exit the waiting records are delivered; lines logged after
  that (the motors switched off at the very end) are printed on standard
  output, as without to_python. Before a signal ends the program, the
  delivery thread gets a moment to hand on what waits.
everywhere: False (default) sets this module's switch only. True sets the
  same three settings on every module of the library that is loaded
  (holonomic, drive, localization and the velkor modules, the mock platform
  included) and on each one imported later, until the next call with
  everywhere=True; a later call without it changes only its own module.

Which switch shows which lines: a line belongs to the module whose code runs it.
  holonomic: the wheel adapters of a MecanumKinematics, also when Drive.update
    drives the model ("MotorAdapter::..." warnings; logger "vorn.holonomic").
  drive: its velocity and pose controllers (in Drive.update too) and
    drive.MotorAdapter objects ("vorn.drive"); and the mock platform
    ("vorn.platform"): the mock motors ("Mock Motor ..."), the Drive
    watchdog ("Drive watchdog: ...", from a native thread, also while the
    program's loop is stuck) and the shutdown guard's final "Mock Motor
    disableAll executed".
  velkor.hal: the mock platform, the same switch as drive's.
  localization: the localization worker ("Localization: ...") and the thread
    manager ("ThreadManager: ..."; "vorn.localization").)",
        logger_name, carries_platform ? " (and\n  \"vorn.platform\" for the mock platform's lines)" : "",
        logger_name.substr(logger_name.rfind('.') + 1));
}

}  // namespace

void addSetLogging(py::module_& m, SetLoggingHook platform) {
    // This module's switch; lives as long as the process (the switchboard points to it).
    const auto* const own = new ModuleSwitch{loggerNameOf(m), platform};
    Switchboard& board = switchboard();
    // Added before the stored settings are applied: making a route may let another thread in, and
    // a call with everywhere=True made then already finds this module.
    board.modules.push_back({&apply, own});
    if (board.has_everywhere) {
        apply(*own, board.everywhere);
    }
    const std::string doc = setLoggingDoc(own->logger_name, platform != nullptr);
    // `level` arrives as an unconverted Python object, so a bad value gets the errors of
    // levelArgument() and not pybind11's message about incompatible arguments.
    m.def(
        "set_logging",
        [own](bool enabled, const LevelArgument& level, bool to_python, bool everywhere) {
            const LogSettings settings{enabled, levelArgument(level), to_python};  // raises before anything changes
            if (!everywhere) {
                // The board keeps its stored settings here, so modules imported later still follow
                // the last call with everywhere=True.
                apply(*own, settings);
                return;
            }
            Switchboard& all = switchboard();
            // Stored before any route is made: a module that loads during the loop is absent from
            // the copy, but finds these settings when it adds its switch.
            all.has_everywhere = true;
            all.everywhere = settings;
            // A copy: making a route runs Python code, during which another
            // thread may import a module and add its switch.
            const std::vector<Switchboard::Entry> modules = all.modules;
            for (const Switchboard::Entry& entry : modules) {
                // Goes through the entry's pointer because calling apply() directly would set this
                // module's facade again each time and leave the others unchanged.
                entry.apply(*entry.module, settings);
            }
        },
        py::arg("enabled"), py::arg("level") = vlog::kInfo, py::kw_only(), py::arg("to_python") = false,
        py::arg("everywhere") = false, doc.c_str());
}

}  // namespace vorn::bindings
