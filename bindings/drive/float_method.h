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
// `cls.name` is still the original function. `obj.name` is a bound method of
// the fast entry, so a method kept in a variable is fast too; its name,
// qualified name and docstring are the function's, as before. The object in
// the class dictionary is the fast entry (a method descriptor with a
// vectorcall entry), which Python's method-call path uses directly.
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
