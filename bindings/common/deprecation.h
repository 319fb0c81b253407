#pragma once

#include <string>

#include <pybind11/pybind11.h>

// Old Python names kept working after a rename: each use warns with a
// DeprecationWarning that names the replacement.

namespace vorn::bindings {

// Warns "<old_name> is deprecated; use <new_name>" from the caller's line.
// \throw pybind11::error_already_set where warnings are turned into errors.
inline void warnDeprecated(const char* old_name, const char* new_name) {
    const pybind11::str message = pybind11::str("{} is deprecated; use {}").format(old_name, new_name);
    if (PyErr_WarnEx(PyExc_DeprecationWarning, message.cast<std::string>().c_str(), 1) < 0) {
        throw pybind11::error_already_set();
    }
}

// A const accessor of Self under its old name: warns, then reads.
template <class Self, class Result>
auto deprecatedAccessor(const char* old_name, const char* new_name, Result (Self::*accessor)() const) {
    return [old_name, new_name, accessor](const Self& self) -> Result {
        warnDeprecated(old_name, new_name);
        return (self.*accessor)();
    };
}

}  // namespace vorn::bindings
