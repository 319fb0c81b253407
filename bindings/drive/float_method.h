#pragma once

#include <pybind11/pybind11.h>

// A fast entry for a bound method of the shape `obj.name(x: float) -> None`.
//
// pybind11's generic dispatcher costs about as much as a whole control cycle:
// it builds an argument tuple, looks up the type of `self`, tries overloads and
// converts each argument. For the calls a control loop makes every cycle,
// `obj.name(x)` and `obj.name(<arg>=x)` with x a Python float on an initialised
// instance of exactly the bound class, the entry installed here calls the
// native body directly and returns None. Every other call (another argument
// type or count, a subclass instance, an unbound call through the class) goes
// to the original pybind11 function with the same arguments, so conversions
// and error messages stay pybind11's own. Native exceptions from the body are
// translated exactly as pybind11's dispatcher translates them.
//
// Attribute access is unchanged: `cls.name` is the original function and
// `obj.name` the usual bound method of it (same name, docstring, signature).
// Only the object stored in the class dictionary differs; it is what Python's
// method-call path (`obj.name(...)`) uses, through its vectorcall entry.
namespace vorn::bindings {

// The native body: `self` is the instance's C++ object (of the bound class),
// `value` the float argument. May throw like any bound function.
using FloatMethodBody = void (*)(void* self, double value);

// Replaces the method `name` of `cls`, a pybind11 class with the default
// holder whose method `name` has one overload taking one float argument called
// `arg_name` and returning None, by the fast entry described above.
// \throw std::logic_error when `cls.name` is not such a pybind11 method.
void installFloatMethod(pybind11::handle cls, const char* name, const char* arg_name, FloatMethodBody body);

}  // namespace vorn::bindings
