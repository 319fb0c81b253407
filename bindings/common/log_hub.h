#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

#include "libvorn/foundation/log.h"
#include "libvorn/foundation/log_queue.h"

// The process-wide hand-over point of the lines routed to Python's logging.
//
// A route is a facade sink that queues each line as a record for a named
// Python logger and returns at once, whatever thread logs. Every module's
// routes feed one queue, which one delivery thread empties (log_delivery.h).

namespace vorn::bindings {

// Records waiting for Python; past that, lines are dropped and counted.
inline constexpr std::size_t kLogQueueCapacity = 1024;

// One per process: made by the first module that routes to Python, found by
// the others through pybind11's shared data (every module carries this code,
// compiled from the same source, so they agree on the layout). Never
// destroyed: native threads may log until the process is gone.
struct LogHub {
    libvorn::foundation::log::RecordQueue queue{kLogQueueCapacity};
    // The fields below are guarded by the interpreter lock. Python calls made
    // while setting them up may let another thread in: the flags are set first.
    PyObject* delivery_thread = nullptr;  // the running threading.Thread, owned
    bool delivery_starting = false;
    bool hooks_registered = false;  // exit and fork hooks, by the module that made the hub
};

// Interpreter lock held.
LogHub& logHub();

// The route to the Python logger `logger_name`; starts the delivery thread
// on first use. Valid for good. Call with the interpreter lock held.
libvorn::foundation::log::Sink* pythonLogRoute(const std::string& logger_name);

}  // namespace vorn::bindings
