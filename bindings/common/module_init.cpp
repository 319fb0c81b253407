#include "common/module_init.h"

#include <string>

#include <fmt/format.h>

#include "common/python_logging.h"
#include "libvorn/foundation/log.h"

namespace py = pybind11;
namespace vlog = libvorn::foundation::log;

namespace vorn::bindings {
namespace {

inline bool anyObject(PyObject* /*object*/) { return true; }

// A level argument: taken as any object (levelArgument() checks it), shown
// as "int | str" in the signature.
class LevelArgument : public py::object {
public:
    PYBIND11_OBJECT_DEFAULT(LevelArgument, py::object, anyObject)
};

}  // namespace
}  // namespace vorn::bindings

template <>
struct pybind11::detail::handle_type_name<vorn::bindings::LevelArgument> {
    static constexpr auto name = const_name("int | str");
};

namespace vorn::bindings {
namespace {

// "vorn.<module>" for the library's own modules; a module inside a package
// (velkor.hal) already has a dotted name of its own.
std::string loggerNameOf(const py::module_& m) {
    const auto name = py::str(m.attr("__name__")).cast<std::string>();
    return name.find('.') == std::string::npos ? "vorn." + name : name;
}

std::string setLoggingDoc(const std::string& logger_name, bool carries_platform) {
    return fmt::format(
        R"(Turn this module's log output on or off, set its level and choose where the lines go.

Each module has its own switch; nothing is printed until it is turned on.
Every call sets all three settings.

enabled: True shows this module's lines, False hides them.
level: the lowest level shown. Either the library's own scale, 0 trace,
  1 debug, 2 info (default), 3 warn, 4 error, 5 critical, 6 off; or one of
  Python's logging levels, which lets through what a Python logger at that
  level would: logging.DEBUG (10) debug, logging.INFO (20) info, 30 warn,
  40 error, 50 critical, above 50 nothing (a number between two levels admits
  the upper one: 15 shows info and above); or a name, in any case: "TRACE",
  "DEBUG", "INFO", "WARNING"/"WARN", "ERROR", "CRITICAL"/"FATAL", "OFF",
  "NOTSET" (everything). Anything else raises ValueError (TypeError for a
  value that is neither int nor str).
to_python: False (default) prints the lines on standard output, through the
  library's console logger (which shows info and above). True hands them to
  Python's logging instead, as records of the logger "{0}"{1}
  at levels TRACE (5), DEBUG, INFO, WARNING, ERROR and CRITICAL; your
  handlers, levels and filters decide what is shown, for example
      logging.basicConfig(level=logging.INFO)
      {2}.set_logging(True, level=logging.INFO, to_python=True)
  A daemon thread, "vorn-log", delivers the records in the order they were
  logged, also those of the library's own threads, while the main thread
  waits or runs Python code. Records carry the time and thread of the line
  (threadName "native" for the library's threads). When more than 1024
  wait, further lines are dropped and a warning of the logger "vorn" counts
  them. At interpreter exit the waiting records are delivered; lines logged
  after that (the motors switched off at the very end) are printed on
  standard output, as without to_python. Before a signal ends the program,
  the delivery thread gets a moment to hand on what waits.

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

void initModule(py::module_& m, const char* doc, std::initializer_list<const char*> siblings) {
    m.doc() = doc;
    m.attr("__version__") = VORN_VERSION;
    prepareLogRoutes();
    for (const char* sibling : siblings) {
        py::module_::import(sibling);
    }
}

void addSetLogging(py::module_& m, SetLoggingHook platform) {
    const std::string logger_name = loggerNameOf(m);
    const std::string doc = setLoggingDoc(logger_name, platform != nullptr);
    m.def(
        "set_logging",
        [logger_name, platform](bool enabled, const LevelArgument& level, bool to_python) {
            const vlog::LogLevel threshold = levelArgument(level);  // raises before anything changes
            vlog::Sink* own_route = nullptr;
            vlog::Sink* platform_route = nullptr;
            if (to_python) {
                own_route = pythonLogRoute(logger_name);
                if (platform != nullptr) {
                    platform_route = pythonLogRoute(kPlatformLoggerName);
                }
            }
            vlog::setSink(own_route);
            vlog::setDefaultLevel(threshold);
            vlog::setEnabled(enabled);
            if (platform != nullptr) {
                platform(enabled, threshold, platform_route);
            }
        },
        py::arg("enabled"), py::arg("level") = vlog::kInfo, py::kw_only(), py::arg("to_python") = false, doc.c_str());
}

}  // namespace vorn::bindings
