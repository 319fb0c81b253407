#pragma once

#include <cstdint>

#include "libvorn/foundation/log_queue.h"

// A queued line as a record of Python's logging, built and handled through
// the C API.

namespace vorn::bindings {

// Wall clock, ns since the Unix epoch: the time a record says it was logged.
std::int64_t logTimeNs();

// Interpreter lock held. Hands `record` to its logger as a LogRecord that
// says when, on which thread and at which source line (pathname relative to
// the source tree) it was logged. A failing handler or filter is reported
// the way Python reports errors it cannot raise; nothing is thrown.
void deliverRecord(const libvorn::foundation::log::QueuedRecord& record);

}  // namespace vorn::bindings
