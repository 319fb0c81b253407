#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

#include "libvorn/foundation/log.h"

// Shared frame of every extension module of the project:
//
// PYBIND11_MODULE(name, m) { vorn::bindings::initModule(m, doc, {...}); ... }
//
// pybind11's entry point provides the interpreter version gate ("Python
// version mismatch: ...") and turns a failure of the body into ImportError:
// "initialization failed" chained to a Python error, or the text of a native
// exception.

namespace vorn::bindings {

// The switch of a library the module carries, with its own copy of the
// logging facade: gate, threshold, and its route (null: the console).
using SetLoggingHook = void (*)(bool enabled, int level, libvorn::foundation::log::Sink* sink);

// Sets the module docstring and __version__ (the package version), and
// imports the sibling modules in order, so that the types they register are
// known before this module's classes. A failing import propagates at once.
void initModule(pybind11::module_& m, const char* doc, std::initializer_list<const char*> siblings);

// Adds set_logging(enabled, level=2, *, to_python=False): this module's
// logging gate, default level and route (the console, or Python's logger
// "vorn.<module>"; a module inside a package keeps its dotted name). `platform`
// is the mock platform library's switch, when the module carries that library
// (its lines go to the logger "vorn.platform").
void addSetLogging(pybind11::module_& m, SetLoggingHook platform = nullptr);

}  // namespace vorn::bindings
