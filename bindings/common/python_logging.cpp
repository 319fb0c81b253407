#include "common/python_logging.h"

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/interpreter_lock.h"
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
constexpr const char* kLibraryLoggerName = "vorn";   // the parent of every module's logger
constexpr const char* kNativeThreadName = "native";  // threadName of records from threads Python does not know

// One per process: made by the first module that routes to Python, found by
// the others through pybind11's shared data (every module carries this code,
// compiled from the same source, so they agree on the layout). Never
// destroyed: native threads may log until the process is gone.
struct Hub {
    vlog::RecordQueue queue{kQueueCapacity};
    // The fields below are guarded by the interpreter lock. Python calls made
    // while setting them up may let another thread in: the flags are set first.
    PyObject* delivery_thread = nullptr;  // the running threading.Thread, owned
    bool delivery_starting = false;
    bool hooks_registered = false;  // exit and fork hooks, by the module that made the hub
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

// An owned reference that is dropped only while this thread holds the
// interpreter lock. The delivery thread runs Python code (handlers), and
// CPython 3.12 ends a daemon thread that retakes the lock during finalisation
// with a forced unwind: a reference dropped on that way out, without the
// lock, would race the finalisation, so it is left behind instead. For the
// same reason delivery calls Python through the C API, whose frames hold
// nothing that an unwind would release.
class Ref {
public:
    explicit Ref(PyObject* owned)
        : object_(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (object_ != nullptr && PyGILState_Check()) {
            Py_DECREF(object_);
        }
    }
    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_;
};

// Log texts are UTF-8 by intent, but an exception's what() may be anything.
// New reference, or null with a Python error set (as for all helpers below).
PyObject* text(const std::string& bytes) {
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
}

bool setAttribute(PyObject* object, const char* name, PyObject* new_value) {
    const Ref value(new_value);
    return value && PyObject_SetAttrString(object, name, value.get()) == 0;
}

// -1 with a Python error set.
int attributeIsTrue(PyObject* object, const char* name) {
    const Ref value(PyObject_GetAttrString(object, name));
    return value ? PyObject_IsTrue(value.get()) : -1;
}

bool attributeAsDouble(PyObject* object, const char* name, double& out) {
    const Ref value(PyObject_GetAttrString(object, name));
    if (!value) {
        return false;
    }
    out = PyFloat_AsDouble(value.get());
    return !(out == -1.0 && PyErr_Occurred());
}

// The name of the Python thread with this identifier, or "native".
PyObject* threadName(unsigned long ident) {
    const Ref threading(PyImport_ImportModule("threading"));
    if (!threading) {
        return nullptr;
    }
    const Ref active(PyObject_GetAttrString(threading.get(), "_active"));  // identifier -> Thread
    if (!active) {
        PyErr_Clear();  // bookkeeping of another Python version: the name stays unknown
    } else if (PyDict_Check(active.get())) {
        const Ref key(PyLong_FromUnsignedLong(ident));
        if (!key) {
            return nullptr;
        }
        PyObject* const found = PyDict_GetItemWithError(active.get(), key.get());  // borrowed
        if (found != nullptr) {
            Py_INCREF(found);  // reading the name runs Python code: the thread may leave the table
            const Ref thread(found);
            return PyObject_GetAttrString(thread.get(), "name");
        }
        if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    return PyUnicode_FromString(kNativeThreadName);
}

// The record says when and on which thread the line was logged, not when and
// where it was handed on.
bool stamp(PyObject* made, PyObject* logging, const vlog::QueuedRecord& record) {
    const double created = static_cast<double>(record.time_ns) / 1e9;
    double handed_on = 0.0;
    double relative = 0.0;
    if (!attributeAsDouble(made, "created", handed_on) || !attributeAsDouble(made, "relativeCreated", relative) ||
        !setAttribute(made, "relativeCreated", PyFloat_FromDouble(relative - (handed_on - created) * 1000.0)) ||
        !setAttribute(made, "created", PyFloat_FromDouble(created)) ||
        !setAttribute(made, "msecs",
                      PyFloat_FromDouble(static_cast<double>((record.time_ns % 1'000'000'000) / 1'000'000)))) {
        return false;
    }
    const int log_threads = attributeIsTrue(logging, "logThreads");
    if (log_threads <= 0) {
        return log_threads == 0;
    }
    return setAttribute(made, "thread", PyLong_FromUnsignedLong(record.thread)) &&
           setAttribute(made, "threadName", threadName(record.thread));
}

// Interpreter lock held. False with a Python error set.
bool handOn(const vlog::QueuedRecord& record) {
    const Ref logging(PyImport_ImportModule("logging"));
    const Ref name(text(record.logger));
    if (!logging || !name) {
        return false;
    }
    const Ref logger(PyObject_CallMethod(logging.get(), "getLogger", "O", name.get()));
    if (!logger) {
        return false;
    }
    const int level = vlog::pythonLevel(record.level);
    const Ref enabled(PyObject_CallMethod(logger.get(), "isEnabledFor", "i", level));
    const int wanted = enabled ? PyObject_IsTrue(enabled.get()) : -1;
    if (wanted <= 0) {
        return wanted == 0;
    }
    const Ref path(text(record.source_path));
    const Ref message(text(record.message));
    const Ref no_arguments(PyTuple_New(0));
    if (!path || !message || !no_arguments) {
        return false;
    }
    const Ref made(PyObject_CallMethod(logger.get(), "makeRecord", "OiOiOOO", name.get(), level, path.get(), 0,
                                       message.get(), no_arguments.get(), Py_None));
    if (!made || !stamp(made.get(), logging.get(), record)) {
        return false;
    }
    const Ref handled(PyObject_CallMethod(logger.get(), "handle", "O", made.get()));
    return static_cast<bool>(handled);
}

// Interpreter lock held. A failing handler or filter is reported the way
// Python reports errors it cannot raise, and the next record goes on.
void deliver(const vlog::QueuedRecord& record) {
    if (handOn(record)) {
        return;
    }
    const Ref context(PyUnicode_FromString("vorn: handing a log line to Python's logging"));
    PyErr_WriteUnraisable(context.get());
}

void reportDropped(Hub& h) {
    if (const std::uint64_t dropped = h.queue.takeDropped(); dropped != 0) {
        deliver(vlog::QueuedRecord{kLibraryLoggerName, vlog::kWarn, "",
                                   fmt::format("{} log lines dropped: more than {} were waiting for Python's logging",
                                               dropped, kQueueCapacity),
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
    if (h.delivery_thread != nullptr || h.delivery_starting) {
        return;
    }
    h.delivery_starting = true;
    try {
        Hub* const target = &h;
        py::object thread = py::module_::import("threading")
                                .attr("Thread")("target"_a = py::cpp_function([target] { runDelivery(*target); }),
                                                "name"_a = kDeliveryThreadName, "daemon"_a = true);
        thread.attr("start")();
        h.delivery_thread = thread.release().ptr();
    } catch (...) {
        h.delivery_starting = false;  // records wait in the queue for a later attempt, or for the exit hook
        throw;
    }
    h.delivery_starting = false;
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
    const bool was_delivering = h.delivery_thread != nullptr || h.delivery_starting;
    Py_CLEAR(h.delivery_thread);
    h.delivery_starting = false;
    if (was_delivering) {
        startDelivery(h);
    }
}

// Once per process. The exit hook runs after the atexit callbacks registered
// later (such as a module's stopping its worker threads, whose last lines then
// still reach Python) and before logging's own shutdown when logging was
// imported first.
void registerHooks(Hub& h) {
    if (h.hooks_registered) {
        return;
    }
    h.hooks_registered = true;
    Hub* const target = &h;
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

// Interpreter lock held.
void ensureDelivery(Hub& h) {
    if (h.queue.isClosed()) {
        return;  // the interpreter is exiting: routes write to the console
    }
    nameTraceLevel();  // imports logging before the exit hook is registered
    registerHooks(h);
    startDelivery(h);
}

class PythonRoute final : public vlog::Sink {
public:
    PythonRoute(Hub& hub, std::string logger)
        : hub_(hub),
          logger_(std::move(logger)) {}

    void write(vlog::LogLevel level, const char* source_path, std::string_view message) override {
        vlog::QueuedRecord record{logger_,
                                  level,
                                  source_path != nullptr ? source_path : "",
                                  std::string(message),
                                  nowNs(),
                                  static_cast<unsigned long>(pthread_self())};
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
        throw py::value_error(
            fmt::format("unknown log level {}; {}", py::repr(level).cast<std::string>(), kLevelChoices));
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
