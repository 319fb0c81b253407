#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <Python.h>
#include <pybind11/pybind11.h>

#include "libvorn/foundation/contained.h"

// Calls from native code into methods that Python subclasses implement (the
// trampolines of the interfaces), safe on any thread and at interpreter exit.
//
// CPython 3.12 ends a thread that retakes the interpreter lock while the
// interpreter finalises with pthread_exit: a forced unwind through every frame
// of its stack, which can start in the middle of the Python method (whenever
// it lets the lock go, e.g. in time.sleep). So the lock is taken and given
// back in ordinary control flow, never by a guard whose destructor would run
// on that unwind (pybind11's gil_scoped_acquire deletes its thread state there,
// without the lock), and while Python code runs this stack holds raw
// references only, which the unwind leaves behind: a C++ object owning one
// would release it without the lock, racing the finalisation.

namespace vorn::bindings {

namespace detail {

// Set while an interface's own bound method dispatches (see interfaceMethod).
inline thread_local bool t_interface_call = false;

// Does the Python object of `self` implement `name` in Python? Interpreter
// lock held; raw references only.
template <class Base>
bool implementedInPython(const Base* self, const char* name) {
    const pybind11::detail::type_info* const type = pybind11::detail::get_type_info(typeid(Base));
    const pybind11::handle object = type != nullptr ? pybind11::detail::get_object_handle(self, type) : nullptr;
    if (!object) {
        return false;
    }
    PyObject* const attribute = PyObject_GetAttrString(object.ptr(), name);
    if (attribute == nullptr) {
        PyErr_Clear();  // no such attribute: nothing implemented
        return false;
    }
    const bool in_python = PyCFunction_Check(pybind11::detail::get_function(attribute).ptr()) == 0;
    Py_DECREF(attribute);
    return in_python;
}

// Why no override was found for `name`: pybind11 looks for none while the
// same method of the same object runs on this thread, taking that call for
// super().name() reaching the interface. Only the interface's own bound
// method makes such a call on purpose; any other is native code, called from
// inside the override, that needs the override again.
template <class Base>
std::string missingOverrideText(const Base* self, const char* name, const char* qualified, bool interface_call) {
    if (!interface_call && implementedInPython(self, name)) {
        return std::string(qualified) + ": refused a re-entrant call: this object's Python " + name +
               "() is running on this thread and called native code that needs " + name + "() again";
    }
    return std::string("Tried to call pure virtual function \"") + qualified + "\"";
}

// "<Type>: <message>" of the Python error that is set, which is cleared.
// Interpreter lock held.
inline std::string takePythonErrorText() {
    PyObject* const error = PyErr_GetRaisedException();
    if (error == nullptr) {
        return "unknown Python error";
    }
    std::string text = Py_TYPE(error)->tp_name;
    if (PyObject* const message = PyObject_Str(error)) {
        Py_ssize_t size = 0;
        if (const char* const utf8 = PyUnicode_AsUTF8AndSize(message, &size); utf8 != nullptr && size > 0) {
            text.append(": ").append(utf8, static_cast<std::size_t>(size));
        }
        Py_DECREF(message);
    }
    PyErr_Clear();  // whatever str() raised
    Py_DECREF(error);
    return text;
}

// The arguments as a new tuple (a raw new reference). Interpreter lock held.
template <class... Args>
PyObject* packArguments(const Args&... args) {
    PyObject* const tuple = PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Args)));
    if (tuple == nullptr) {
        throw pybind11::error_already_set();
    }
    try {
        Py_ssize_t index = 0;
        (PyTuple_SET_ITEM(tuple, index++, pybind11::cast(args).release().ptr()), ...);
    } catch (...) {
        Py_DECREF(tuple);  // and the items set so far
        throw;
    }
    return tuple;
}

// The end of a call, decided with the lock held and acted on after it is
// given back: a value, or the exception to throw.
template <class Result>
struct CallOutcome {
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
    std::exception_ptr failure;

    Result get() && {
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<Result>) {
            return std::move(*value);
        }
    }
};

// `failure` as an exception that can cross to a thread without the
// interpreter lock: its text in a std::runtime_error. Interpreter lock held.
inline std::exception_ptr lockFreeCopy(const std::exception_ptr& failure) {
    const char* text = libvorn::foundation::describe(failure);
    return std::make_exception_ptr(std::runtime_error(text != nullptr ? text : "unknown error in a Python method"));
}

// Interpreter lock held. `python_error_may_stay`: the caller held the lock
// before, so a Python exception may travel as itself. `interface_call`: the
// interface's bound method made this call (see interfaceMethod).
template <class Result, class Base, class Convert, class... Args>
CallOutcome<Result> callLocked(const Base* self, const char* name, const char* qualified, bool python_error_may_stay,
                               bool interface_call, Convert& convert, const Args&... args) {
    CallOutcome<Result> outcome;
    PyObject* method = nullptr;
    PyObject* arguments = nullptr;
    PyObject* returned = nullptr;
    const auto fail = [&](const std::exception_ptr& failure) {
        outcome.failure = python_error_may_stay ? failure : lockFreeCopy(failure);
    };
    bool prepared = false;
    libvorn::foundation::runContained(
        [&] {
            // Finds the Python object of `self` (borrowed), and no method where the
            // subclass does not override `name` or is calling its own base.
            method = pybind11::get_override(self, name).release().ptr();
            if (method == nullptr) {
                // Also what remains when native code outlives the Python object.
                throw std::runtime_error(missingOverrideText(self, name, qualified, interface_call));
            }
            arguments = packArguments(args...);
            prepared = true;
        },
        fail);
    if (!prepared) {
        Py_XDECREF(method);
        return outcome;
    }
    returned = PyObject_Call(method, arguments, nullptr);
    Py_DECREF(arguments);
    Py_DECREF(method);
    if (returned == nullptr) {
        outcome.failure = python_error_may_stay ? std::make_exception_ptr(pybind11::error_already_set())
                                                : std::make_exception_ptr(std::runtime_error(takePythonErrorText()));
        return outcome;
    }
    libvorn::foundation::runContained(
        [&] {
            if constexpr (std::is_void_v<Result>) {
                convert(returned);
                outcome.value = true;
            } else {
                outcome.value.emplace(convert(returned));
            }
        },
        fail);
    Py_DECREF(returned);
    return outcome;
}

// Marks the calls of an interface's bound method; the first trampoline
// reached takes the mark. Writes a thread-local flag only, so a forced unwind
// may pass through it.
struct InterfaceCallMark {
    InterfaceCallMark() { t_interface_call = true; }
    ~InterfaceCallMark() { t_interface_call = false; }
    InterfaceCallMark(const InterfaceCallMark&) = delete;
    InterfaceCallMark& operator=(const InterfaceCallMark&) = delete;
};

template <class Result>
Result castResult(PyObject* returned) {
    if constexpr (!std::is_void_v<Result>) {
        return pybind11::handle(returned).cast<Result>();
    }
}

}  // namespace detail

// Calls the method `name` of the Python object whose native part is `self`
// (a trampoline's `this`) with `args`, from any thread, and returns
// `convert(returned)`, where `returned` is the method's result (borrowed) and
// `convert` runs with the interpreter lock held. Result must hold no Python
// reference; so must `convert`'s locals while it runs Python code.
// `qualified` names the native operation in messages ("IOdometry::getPose").
//
// Errors: on a thread that held the interpreter lock already, whatever the
// method or the conversion raises propagates as itself (a Python exception as
// pybind11::error_already_set); on any other thread it arrives as
// std::runtime_error with its text ("<Type>: <message>" for a Python
// exception), which holds nothing that needs the lock. When the Python object
// is gone or does not override `name`: std::runtime_error "Tried to call pure
// virtual function "<qualified>"". When the override is running on this
// thread already and native code it called needs it again (e.g. tick() of a
// service called from an odometry's get_pose()): std::runtime_error
// "<qualified>: refused a re-entrant call: ...".
template <class Result, class Base, class Convert, class... Args>
Result callPythonOverrideWith(const Base* self, const char* name, const char* qualified, Convert&& convert,
                              const Args&... args) {
    // Taken here: the calls that the override makes in turn are not the interface's.
    const bool interface_call = std::exchange(detail::t_interface_call, false);
    const PyGILState_STATE lock = PyGILState_Ensure();  // may end this thread at exit: nothing here to release
    detail::CallOutcome<Result> outcome =
        detail::callLocked<Result>(self, name, qualified, lock == PyGILState_LOCKED, interface_call, convert, args...);
    PyGILState_Release(lock);
    return std::move(outcome).get();
}

// As callPythonOverrideWith, with the result converted by pybind11.
template <class Result, class Base, class... Args>
Result callPythonOverride(const Base* self, const char* name, const char* qualified, const Args&... args) {
    return callPythonOverrideWith<Result>(self, name, qualified, &detail::castResult<Result>, args...);
}

// The Python binding of an interface's virtual `method`, for a class whose
// trampoline calls callPythonOverride: the same call, marked, so that from
// inside an override (super().name()) it reports the missing implementation
// rather than a re-entrant call.
template <class Return, class Class, class... Args>
auto interfaceMethod(Return (Class::*method)(Args...)) {
    return [method](Class& self, Args... args) -> Return {
        const detail::InterfaceCallMark mark;
        return (self.*method)(std::forward<Args>(args)...);
    };
}
template <class Return, class Class, class... Args>
auto interfaceMethod(Return (Class::*method)(Args...) const) {
    return [method](const Class& self, Args... args) -> Return {
        const detail::InterfaceCallMark mark;
        return (self.*method)(std::forward<Args>(args)...);
    };
}

}  // namespace vorn::bindings
