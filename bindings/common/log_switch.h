#pragma once

#include <pybind11/pybind11.h>

#include "libvorn/foundation/log.h"

// set_logging(enabled, level=2, *, to_python=False, everywhere=False) of
// every module: its own logging gate, threshold and route, and with
// everywhere=True those of every module of the library at once, also of the
// modules imported later.

namespace vorn::bindings {

// Logger name for the lines of the mock platform library.
inline constexpr const char* kPlatformLoggerName = "vorn.platform";

// The switch of a library the module carries, with its own copy of the
// logging facade: gate, threshold, and its route (null: the console).
using SetLoggingHook = void (*)(bool enabled, int level, libvorn::foundation::log::Sink* sink);

// Adds set_logging to `m` (its route: Python's logger "vorn.<module>"; a
// module inside a package keeps its dotted name). `platform` is the mock
// platform library's switch, when the module carries that library (its lines
// go to the logger "vorn.platform"). Applies the settings last given with
// everywhere=True, if any. Call once per module, at the end of its
// initialisation.
void addSetLogging(pybind11::module_& m, SetLoggingHook platform = nullptr);

}  // namespace vorn::bindings
