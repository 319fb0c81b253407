#include "common/log_delivery.h"

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "common/interpreter_lock.h"
#include "common/log_record.h"
#include "libvorn/foundation/log_levels.h"

namespace py = pybind11;
namespace vlog = libvorn::foundation::log;
using namespace pybind11::literals;

namespace vorn::bindings {
namespace {

// How long interpreter exit waits for the delivery thread to hand on the
// record it holds (a handler may be slow); then what is left goes to the console.
constexpr double kExitJoinSeconds = 1.0;
constexpr const char* kDeliveryThreadName = "vorn-log";
constexpr const char* kLibraryLoggerName = "vorn";  // the parent of every module's logger

// Interpreter lock held.
void reportDropped(LogHub& hub) {
    if (const std::uint64_t dropped = hub.queue.takeDropped(); dropped != 0) {
        deliverRecord(
            vlog::QueuedRecord{kLibraryLoggerName, vlog::kWarn, "", 0,
                               fmt::format("{} log lines dropped: more than {} were waiting for Python's logging",
                                           dropped, kLogQueueCapacity),
                               logTimeNs(), static_cast<unsigned long>(pthread_self())});
    }
}

// Interpreter lock held.
void deliverWaiting(LogHub& hub) {
    while (std::optional<vlog::QueuedRecord> record = hub.queue.pop()) {
        deliverRecord(*record);
        hub.queue.finished();
    }
    reportDropped(hub);
}

// Body of the delivery thread. It waits without the interpreter lock and
// without any other lock held when it takes the interpreter lock back, so it
// cannot deadlock with a logging thread; a daemon thread that CPython ends
// there at finalisation unwinds through plain frames (see withoutInterpreterLock).
void runDelivery(LogHub& hub) {
    while (withoutInterpreterLock([&hub] { return hub.queue.waitForRecords(); })) {
        deliverWaiting(hub);
    }
}

void startDelivery(LogHub& hub) {
    if (hub.delivery_thread != nullptr || hub.delivery_starting) {
        return;
    }
    hub.delivery_starting = true;
    try {
        LogHub* const target = &hub;
        py::object thread = py::module_::import("threading")
                                .attr("Thread")("target"_a = py::cpp_function([target] { runDelivery(*target); }),
                                                "name"_a = kDeliveryThreadName, "daemon"_a = true);
        thread.attr("start")();
        hub.delivery_thread = thread.release().ptr();
    } catch (...) {
        hub.delivery_starting = false;  // records wait in the queue for a later attempt, or for the exit hook
        throw;
    }
    hub.delivery_starting = false;
}

// Runs as a Python atexit callback, before the interpreter finalises.
void closeAtExit(LogHub& hub) {
    const std::vector<vlog::QueuedRecord> rest = hub.queue.close();  // from now on: the console
    bool delivery_ended = true;
    if (hub.delivery_thread != nullptr) {
        const py::handle thread(hub.delivery_thread);
        thread.attr("join")(kExitJoinSeconds);
        delivery_ended = !py::bool_(thread.attr("is_alive")());
    }
    for (const vlog::QueuedRecord& record : rest) {
        if (delivery_ended) {
            deliverRecord(record);
        } else {
            vlog::writeToConsole(record.level, record.message);  // a handler is stuck: keep clear of it
        }
    }
    if (delivery_ended) {
        reportDropped(hub);
    }
}

// Only the module that made the hub registers the fork handlers, so they find it here.
LogHub* g_fork_hub = nullptr;

void lockForFork() { g_fork_hub->queue.lockForFork(); }
void unlockInParent() { g_fork_hub->queue.unlockAfterFork(); }
void resetInChild() { g_fork_hub->queue.resetInChild(); }

// After os.fork() in the child: the delivery thread did not come along.
void restartInChild(LogHub& hub) {
    const bool was_delivering = hub.delivery_thread != nullptr || hub.delivery_starting;
    Py_CLEAR(hub.delivery_thread);
    hub.delivery_starting = false;
    if (was_delivering) {
        startDelivery(hub);
    }
}

// Once per process. The exit hook runs after the atexit callbacks registered
// later (such as a module's stopping its worker threads, whose last lines then
// still reach Python) and before logging's own shutdown when logging was
// imported first.
void registerHooks(LogHub& hub) {
    if (hub.hooks_registered) {
        return;
    }
    hub.hooks_registered = true;
    LogHub* const target = &hub;
    py::module_::import("atexit").attr("register")(py::cpp_function([target] { closeAtExit(*target); }));
    g_fork_hub = target;
    if (pthread_atfork(&lockForFork, &unlockInParent, &resetInChild) != 0) {
        throw std::runtime_error("cannot register the fork handlers of the Python log route");
    }
    py::module_::import("os").attr("register_at_fork")("after_in_child"_a =
                                                           py::cpp_function([target] { restartInChild(*target); }));
}

void nameTraceLevel() {
    const py::module_ logging = py::module_::import("logging");
    const py::object current = logging.attr("getLevelName")(vlog::kPythonTrace);
    if (current.equal(py::str(fmt::format("Level {}", vlog::kPythonTrace)))) {
        logging.attr("addLevelName")(vlog::kPythonTrace, "TRACE");
    }
}

}  // namespace

void prepareLogRoutes() {
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "logging") != nullptr) {
        registerHooks(logHub());
    }
}

void ensureDelivery(LogHub& hub) {
    if (hub.queue.isClosed()) {
        return;  // the interpreter is exiting: routes write to the console
    }
    nameTraceLevel();  // imports logging before the exit hook is registered
    registerHooks(hub);
    startDelivery(hub);
}

}  // namespace vorn::bindings
