#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

// Shared frame of every extension module of the project:
//
// PYBIND11_MODULE(name, m) { vorn::bindings::initModule(m, doc, {...}); ... }
//
// pybind11's entry point provides the interpreter version gate ("Python
// version mismatch: ...") and turns a failure of the body into ImportError:
// "initialization failed" chained to a Python error, or the text of a native
// exception.

namespace vorn::bindings {

// Sets the module docstring and __version__ (the package version), and
// imports the sibling modules in order, so that the types they register are
// known before this module's classes. A failing import propagates at once.
void initModule(pybind11::module_& m, const char* doc, std::initializer_list<const char*> siblings);

}  // namespace vorn::bindings
