#include "python_logging.h"

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "interpreter_lock.h"
#include "libvorn/foundation/log_levels.h"
#include "libvorn/foundation/log_queue.h"

namespace py = pybind11;
namespace vlog = libvorn::foundation::log;
using namespace pybind11::literals;

namespace vorn::bindings {
namespace {

// Records waiting for Python; past that, lines are dropped and counted.
constexpr std::size_t kQueueCapacity = 1024;
// How long interpreter exit waits for the delivery thread to hand on the
// record it holds (a handler may be slow); then what is left goes to the console.
constexpr double kExitJoinSeconds = 1.0;
constexpr const char* kHubKey = "vorn.python_log_hub.v1";  // pybind11 shared-data key; bump with the layout
constexpr const char* kDeliveryThreadName = "vorn-log";
constexpr const char* kLibraryLoggerName = "vorn";  // the parent of every module's logger
constexpr const char* kNativeThreadName = "native";  // threadName of records from threads Python does not know

// One per process: made by the first module that routes to Python, found by
// the others through pybind11's shared data (every module carries this code,
// compiled from the same source, so they agree on the layout). Never
// destroyed: native threads may log until the process is gone.
struct Hub {
    vlog::RecordQueue queue{kQueueCapacity};
    PyObject* delivery_thread = nullptr;  // the running threading.Thread, owned
    bool hooks_registered = false;        // exit and fork hooks, by the module that made the hub
};

// Interpreter lock held.
Hub& hub() {
    if (void* const found = py::get_shared_data(kHubKey)) {
        return *static_cast<Hub*>(found);
    }
    auto* const made = new Hub();
    py::set_shared_data(kHubKey, made);
    return *made;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Log texts are UTF-8 by intent, but an exception's what() may be anything.
py::str text(const std::string& bytes) {
    PyObject* const decoded = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

py::object threadName(unsigned long ident) {
    const py::object active = py::getattr(py::module_::import("threading"), "_active", py::none());
    if (py::isinstance<py::dict>(active)) {
        const py::dict threads = active;
        if (threads.contains(py::int_(ident))) {
            return threads[py::int_(ident)].attr("name");
        }
    }
    return py::str(kNativeThreadName);
}

// The record says when and on which thread the line was logged, not when and
// where it was handed on.
void stamp(const py::object& made, const py::module_& logging, const vlog::QueuedRecord& record) {
    const double created = static_cast<double>(record.time_ns) / 1e9;
    const double handed_on = made.attr("created").cast<double>();
    made.attr("relativeCreated") = made.attr("relativeCreated").cast<double>() - (handed_on - created) * 1000.0;
    made.attr("created") = created;
    made.attr("msecs") = static_cast<double>((record.time_ns % 1'000'000'000) / 1'000'000);
    if (py::bool_(logging.attr("logThreads"))) {
        made.attr("thread") = record.thread;
        made.attr("threadName") = threadName(record.thread);
    }
}

// Interpreter lock held. A failing handler or filter is reported the way
// Python reports errors it cannot raise, and the next record goes on.
void deliver(const vlog::QueuedRecord& record) {
    try {
        const py::module_ logging = py::module_::import("logging");
        const py::object logger = logging.attr("getLogger")(record.logger);
        const int level = vlog::pythonLevel(record.level);
        if (!py::bool_(logger.attr("isEnabledFor")(level))) {
            return;
        }
        const py::object made = logger.attr("makeRecord")(record.logger, level, text(record.source_path), 0,
                                                          text(record.message), py::tuple(), py::none());
        stamp(made, logging, record);
        logger.attr("handle")(made);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("vorn: handing a log line to Python's logging");
    } catch (const std::exception&) {
        vlog::writeToConsole(record.level, record.message);  // e.g. out of memory: not lost, at least
    }
}

void reportDropped(Hub& h) {
    if (const std::uint64_t dropped = h.queue.takeDropped(); dropped != 0) {
        deliver(vlog::QueuedRecord{
            kLibraryLoggerName, vlog::kWarn, "",
            fmt::format("{} log lines dropped: more than {} were waiting for Python's logging", dropped,
                        kQueueCapacity),
            nowNs(), static_cast<unsigned long>(pthread_self())});
    }
}

// Interpreter lock held.
void deliverWaiting(Hub& h) {
    while (std::optional<vlog::QueuedRecord> record = h.queue.pop()) {
        deliver(*record);
        h.queue.finished();
    }
    reportDropped(h);
}

// Body of the delivery thread. It waits without the interpreter lock and
// without any other lock held when it takes the interpreter lock back, so it
// cannot deadlock with a logging thread; a daemon thread that CPython ends
// there at finalisation unwinds through plain frames (see withoutInterpreterLock).
void runDelivery(Hub& h) {
    while (withoutInterpreterLock([&h] { return h.queue.waitForRecords(); })) {
        deliverWaiting(h);
    }
}

void startDelivery(Hub& h) {
    Hub* const target = &h;
    py::object thread = py::module_::import("threading")
                            .attr("Thread")("target"_a = py::cpp_function([target] { runDelivery(*target); }),
                                            "name"_a = kDeliveryThreadName, "daemon"_a = true);
    thread.attr("start")();
    h.delivery_thread = thread.release().ptr();
}

// Runs as a Python atexit callback, before the interpreter finalises.
void closeAtExit(Hub& h) {
    const std::vector<vlog::QueuedRecord> rest = h.queue.close();  // from now on: the console
    bool delivery_ended = true;
    if (h.delivery_thread != nullptr) {
        const py::handle thread(h.delivery_thread);
        thread.attr("join")(kExitJoinSeconds);
        delivery_ended = !py::bool_(thread.attr("is_alive")());
    }
    for (const vlog::QueuedRecord& record : rest) {
        if (delivery_ended) {
            deliver(record);
        } else {
            vlog::writeToConsole(record.level, record.message);  // a handler is stuck: keep clear of it
        }
    }
    if (delivery_ended) {
        reportDropped(h);
    }
}

// Only the module that made the hub registers the fork handlers, so they find it here.
Hub* g_fork_hub = nullptr;

void lockForFork() { g_fork_hub->queue.lockForFork(); }
void unlockInParent() { g_fork_hub->queue.unlockAfterFork(); }
void resetInChild() { g_fork_hub->queue.resetInChild(); }

// After os.fork() in the child: the delivery thread did not come along.
void restartInChild(Hub& h) {
    if (h.delivery_thread == nullptr) {
        return;
    }
    Py_CLEAR(h.delivery_thread);
    startDelivery(h);
}

// Once per process. The exit hook runs after the atexit callbacks registered
// later (such as a module's stopping its worker threads, whose last lines then
// still reach Python) and before logging's own shutdown when logging was
// imported first.
void registerHooks(Hub& h) {
    if (h.hooks_registered) {
        return;
    }
    Hub* const target = &h;
    py::module_::import("atexit").attr("register")(py::cpp_function([target] { closeAtExit(*target); }));
    g_fork_hub = target;
    if (pthread_atfork(&lockForFork, &unlockInParent, &resetInChild) != 0) {
        throw std::runtime_error("cannot register the fork handlers of the Python log route");
    }
    py::module_::import("os").attr("register_at_fork")(
        "after_in_child"_a = py::cpp_function([target] { restartInChild(*target); }));
    h.hooks_registered = true;
}

void nameTraceLevel() {
    const py::module_ logging = py::module_::import("logging");
    const py::object current = logging.attr("getLevelName")(vlog::kPythonTrace);
    if (current.equal(py::str(fmt::format("Level {}", vlog::kPythonTrace)))) {
        logging.attr("addLevelName")(vlog::kPythonTrace, "TRACE");
    }
}

// Interpreter lock held.
void ensureDelivery(Hub& h) {
    if (h.queue.isClosed()) {
        return;  // the interpreter is exiting: routes write to the console
    }
    nameTraceLevel();  // imports logging before the exit hook is registered
    registerHooks(h);
    if (h.delivery_thread == nullptr) {
        startDelivery(h);
    }
}

class PythonRoute final : public vlog::Sink {
public:
    PythonRoute(Hub& hub, std::string logger) : hub_(hub), logger_(std::move(logger)) {}

    void write(vlog::LogLevel level, const char* source_path, std::string_view message) override {
        vlog::QueuedRecord record{logger_,     level, source_path != nullptr ? source_path : "", std::string(message),
                                  nowNs(), static_cast<unsigned long>(pthread_self())};
        if (hub_.queue.push(std::move(record)) == vlog::RecordQueue::Push::kClosed) {
            vlog::writeToConsole(level, message);
        }
    }

    void flush(std::chrono::milliseconds max_wait) override {
        if (hub_.queue.isClosed()) {
            return;  // nothing waits any more: lines already go to the console
        }
        if (PyGILState_Check()) {
            max_wait = std::chrono::milliseconds::zero();  // the delivery thread needs the lock this thread holds
        }
        for (const vlog::QueuedRecord& record : hub_.queue.drain(max_wait)) {
            vlog::writeToConsole(record.level, record.message);
        }
    }

private:
    Hub& hub_;
    const std::string logger_;
};

constexpr const char* kLevelChoices =
    "expected 0..6 (trace, debug, info, warn, error, critical, off), a level number of Python's logging "
    "(e.g. logging.DEBUG) or a name: TRACE, DEBUG, INFO, WARNING, WARN, ERROR, CRITICAL, FATAL, OFF, NOTSET";

}  // namespace

void prepareLogRoutes() {
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "logging") != nullptr) {
        registerHooks(hub());
    }
}

vlog::Sink* pythonLogRoute(const std::string& logger_name) {
    Hub& h = hub();
    ensureDelivery(h);
    // This module's routes, one per logger name; guarded by the interpreter lock.
    static auto* const routes = new std::map<std::string, PythonRoute*>();
    PythonRoute*& route = (*routes)[logger_name];
    if (route == nullptr) {
        route = new PythonRoute(h, logger_name);
    }
    return route;
}

vlog::LogLevel levelArgument(py::handle level) {
    if (PyUnicode_Check(level.ptr())) {
        if (const auto threshold = vlog::thresholdFromName(level.cast<std::string>())) {
            return *threshold;
        }
        throw py::value_error(fmt::format("unknown log level {}; {}", py::repr(level).cast<std::string>(),
                                          kLevelChoices));
    }
    if (PyIndex_Check(level.ptr())) {
        const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(level.ptr()));
        if (!number) {
            throw py::error_already_set();
        }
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
        throw py::value_error(
            fmt::format("log level {} is negative; {}", py::repr(number).cast<std::string>(), kLevelChoices));
    }
    throw py::type_error(fmt::format("log level must be an int or a str, not {}",
                                     py::str(py::type::of(level).attr("__name__")).cast<std::string>()));
}

}  // namespace vorn::bindings
