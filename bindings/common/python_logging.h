#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "libvorn/foundation/log.h"

// Routing the facade's lines into Python's `logging`.
//
// A route is a facade sink that queues each line as a record for a named
// Python logger and returns at once, whatever thread logs. One daemon thread
// per process ("vorn-log") takes the records out in order and hands them to
// `logging` with the interpreter lock held; while it waits it holds no lock.
// At interpreter exit an `atexit` hook stops it and delivers what is left
// (registered as early as possible, so that it runs after most others);
// lines logged after that (the motors switched off at the very end) go to the
// console logger, as they would without the route. Before a re-raised signal
// ends the process, a flush gives the thread a short while to deliver and
// writes what is still queued to the console.

namespace vorn::bindings {

// Logger name for the lines of the mock platform library.
inline constexpr const char* kPlatformLoggerName = "vorn.platform";

// Call at the start of a module's initialisation. Registers the exit hook
// early, when Python's logging is already loaded, so that it runs after the
// atexit callbacks registered later (a module stopping its worker threads).
void prepareLogRoutes();

// The route to the Python logger `logger_name`; starts the delivery thread
// on first use. Valid for good. Call with the interpreter lock held.
libvorn::foundation::log::Sink* pythonLogRoute(const std::string& logger_name);

// A level argument as a facade threshold: an int (0..6 the facade's scale,
// 7 and above Python's level numbers) or a level name. Raises ValueError for
// an unknown name or a negative number, TypeError for any other type.
libvorn::foundation::log::LogLevel levelArgument(pybind11::handle level);

}  // namespace vorn::bindings
