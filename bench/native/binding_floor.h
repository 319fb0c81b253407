#pragma once

#include <pybind11/pybind11.h>

// The binding floor of the drive benchmarks: the cheapest call through
// pybind11's generic dispatcher that has the shape of Drive.update.
namespace vorn::bench {

// Registers class BindingFloor (default holder, no-argument constructor) with
// the method call(dt: float) -> None, which does nothing.
void bindBindingFloor(pybind11::module_& m);

}  // namespace vorn::bench
