#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

// Shared frame of every extension module of the project.
//
// VORN_PYTHON_MODULE(name, m) { vorn::bindings::initModule(m, doc, {...}); ... }
// expands to pybind11's module entry point, which provides the interpreter
// version gate ("Python version mismatch: ...") and turns a failure of the
// body into ImportError: "initialization failed" chained to a Python error,
// or the text of a native exception.
#define VORN_PYTHON_MODULE(name, variable) PYBIND11_MODULE(name, variable)

namespace vorn::bindings {

using SetLoggingHook = void (*)(bool enabled, int level);

// Sets the module docstring and imports the sibling modules in order, so
// that the types they register are known before this module's classes.
// A failing import propagates at once.
void initModule(pybind11::module_& m, const char* doc, std::initializer_list<const char*> siblings);

// Adds set_logging(enabled, level=2): this module's logging gate and default
// level, plus an optional hook for a library the module carries.
void addSetLogging(pybind11::module_& m, SetLoggingHook extra = nullptr);

}  // namespace vorn::bindings
