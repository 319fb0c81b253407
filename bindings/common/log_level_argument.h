#pragma once

#include <pybind11/pybind11.h>

#include "libvorn/foundation/log.h"

// The `level` argument of set_logging, as a facade threshold.

namespace vorn::bindings {

namespace detail {
inline bool anyObject(PyObject* /*object*/) { return true; }
}  // namespace detail

// Any object, shown as "int | str" in signatures; levelArgument() checks it.
class LevelArgument : public pybind11::object {
public:
    PYBIND11_OBJECT_DEFAULT(LevelArgument, pybind11::object, detail::anyObject)
};

// An int (0..6 the facade's scale, 7 and above Python's level numbers) or a
// level name. Raises ValueError for an unknown name or a negative number,
// TypeError for any other type.
libvorn::foundation::log::LogLevel levelArgument(pybind11::handle level);

}  // namespace vorn::bindings

template <>
struct pybind11::detail::handle_type_name<vorn::bindings::LevelArgument> {
    static constexpr auto name = const_name("int | str");
};
