#include "common/log_record.h"

#include <Python.h>

#include <chrono>
#include <string>
#include <string_view>

#include "libvorn/foundation/log_levels.h"

namespace vlog = libvorn::foundation::log;

namespace vorn::bindings {
namespace {

constexpr const char* kNativeThreadName = "native";  // threadName of records from threads Python does not know
// The source tree as the compiler saw it, with a trailing '/': records name
// their file relative to it (modules/libvorn-drive/src/motor_adapter.cpp).
constexpr std::string_view kSourceRoot = VORN_SOURCE_ROOT;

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
PyObject* text(std::string_view bytes) {
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
}

std::string_view relativeToSourceRoot(std::string_view path) {
    if (path.starts_with(kSourceRoot)) {
        path.remove_prefix(kSourceRoot.size());
    }
    return path;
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

// The name of the Python thread with this identifier, or "native": a lookup
// in threading.enumerate(), the public list of the threads Python knows.
PyObject* threadName(unsigned long ident) {
    const Ref threading(PyImport_ImportModule("threading"));
    const Ref threads(threading ? PyObject_CallMethod(threading.get(), "enumerate", nullptr) : nullptr);
    const Ref wanted(PyLong_FromUnsignedLong(ident));
    if (!threads || !wanted) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; PyList_Check(threads.get()) && i < PyList_GET_SIZE(threads.get()); ++i) {
        PyObject* const thread = PyList_GET_ITEM(threads.get(), i);  // borrowed; the list holds it
        const Ref thread_ident(PyObject_GetAttrString(thread, "ident"));
        const int same = thread_ident ? PyObject_RichCompareBool(thread_ident.get(), wanted.get(), Py_EQ) : -1;
        if (same != 0) {
            return same > 0 ? PyObject_GetAttrString(thread, "name") : nullptr;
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

// logger.makeRecord(name, level, pathname, lineno, msg, (), None), stamped.
PyObject* makeRecord(PyObject* logging, PyObject* logger, PyObject* name, int level, const vlog::QueuedRecord& record) {
    const Ref path(text(relativeToSourceRoot(record.source_path)));
    const Ref message(text(record.message));
    const Ref no_arguments(PyTuple_New(0));
    if (!path || !message || !no_arguments) {
        return nullptr;
    }
    PyObject* const made = PyObject_CallMethod(logger, "makeRecord", "OiOiOOO", name, level, path.get(), record.line,
                                               message.get(), no_arguments.get(), Py_None);
    if (made != nullptr && !stamp(made, logging, record)) {
        Py_DECREF(made);
        return nullptr;
    }
    return made;
}

// False with a Python error set.
bool handOn(const vlog::QueuedRecord& record) {
    const Ref logging(PyImport_ImportModule("logging"));
    const Ref name(text(record.logger));
    const Ref logger(logging && name ? PyObject_CallMethod(logging.get(), "getLogger", "O", name.get()) : nullptr);
    if (!logger) {
        return false;
    }
    const int level = vlog::pythonLevel(record.level);
    const Ref enabled(PyObject_CallMethod(logger.get(), "isEnabledFor", "i", level));
    const int wanted = enabled ? PyObject_IsTrue(enabled.get()) : -1;
    if (wanted <= 0) {
        return wanted == 0;
    }
    const Ref made(makeRecord(logging.get(), logger.get(), name.get(), level, record));
    const Ref handled(made ? PyObject_CallMethod(logger.get(), "handle", "O", made.get()) : nullptr);
    return static_cast<bool>(handled);
}

}  // namespace

std::int64_t logTimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void deliverRecord(const vlog::QueuedRecord& record) {
    if (handOn(record)) {
        return;
    }
    const Ref context(PyUnicode_FromString("vorn: handing a log line to Python's logging"));
    PyErr_WriteUnraisable(context.get());
}

}  // namespace vorn::bindings
