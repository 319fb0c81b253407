/*
 * Turns a Python argument into a log threshold. The argument's type picks the path: a str is
 * looked up by name, an object with __index__ is read as a number, and anything else raises
 * TypeError. Unknown names and negative numbers raise ValueError with the accepted choices.
 */
#include "common/log_level_argument.h"

#include <string>

#include <fmt/format.h>

#include "libvorn/foundation/log_levels.h"

namespace py = pybind11;
namespace vlog = libvorn::foundation::log;

namespace vorn::bindings {
namespace {

constexpr const char* kLevelChoices =
    "expected 0..6 (trace, debug, info, warn, error, critical, off), a level number of Python's logging "
    "(e.g. logging.DEBUG) or a name: TRACE, DEBUG, INFO, WARNING, WARN, ERROR, CRITICAL, FATAL, OFF, NOTSET";

vlog::LogLevel levelFromName(py::handle level) {
    if (const auto threshold = vlog::thresholdFromName(level.cast<std::string>())) {
        return *threshold;
    }
    throw py::value_error(fmt::format("unknown log level {}; {}", py::repr(level).cast<std::string>(), kLevelChoices));
}

vlog::LogLevel levelFromNumber(py::handle level) {
    // PyNumber_Index returns a new reference, which reinterpret_steal takes over, or null with a
    // Python error set. It accepts integer-like objects as well as int, so True counts as 1.
    const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(level.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    // The flag tells which end of long long was passed: 10**30 sets it to 1 and gives kOff, while
    // -10**30 sets it to -1, skips the lookup and is rejected below.
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow > 0) {
        return vlog::kOff;  // above every level
    }
    if (overflow == 0) {
        if (const auto threshold = vlog::thresholdFromNumber(value)) {
            return *threshold;
        }
    }
    // Formats the Python integer rather than value, so a number too large for long long is still
    // shown exactly.
    throw py::value_error(
        fmt::format("log level {} is negative; {}", py::repr(number).cast<std::string>(), kLevelChoices));
}

}  // namespace

vlog::LogLevel levelArgument(py::handle level) {
    if (PyUnicode_Check(level.ptr())) {
        return levelFromName(level);
    }
    if (PyIndex_Check(level.ptr())) {
        return levelFromNumber(level);
    }
    throw py::type_error(fmt::format("log level must be an int or a str, not {}",
                                     py::str(py::type::of(level).attr("__name__")).cast<std::string>()));
}

}  // namespace vorn::bindings
