#pragma once

#include <pybind11/pybind11.h>

// Python objects that the binding reads or builds by hand, shown in signatures
// (help(), the type stubs) as the type their Tag's name spells, where pybind11
// cannot spell it itself (a numpy array type, an abstract collection, a union
// read by a conversion of the binding's own). A Tag is a struct with
//   static constexpr auto name = pybind11::detail::const_name("...");

namespace vorn::bindings {
namespace detail {
inline bool anyObject(PyObject* /*object*/) { return true; }
}  // namespace detail

// A result (or an argument that keeps its own reference): any object.
template <class Tag>
class Annotated : public pybind11::object {
public:
    PYBIND11_OBJECT_DEFAULT(Annotated, object, detail::anyObject)
};

// An argument held as a plain handle: no reference is taken, so nothing is
// released should the call's frame be unwound without the interpreter lock.
template <class Tag>
struct Borrowed {
    pybind11::handle value;
};

// numpy.typing.NDArray[numpy.float64]
struct Float64ArrayName {
    static constexpr auto name = pybind11::detail::const_name("numpy.typing.NDArray[numpy.float64]");
};

// Three floats, as a sequence or a numpy array.
struct FloatSequenceName {
    static constexpr auto name =
        pybind11::detail::const_name("Union[collections.abc.Sequence[float], numpy.typing.NDArray[numpy.float64]]");
};

}  // namespace vorn::bindings

namespace pybind11::detail {
template <class Tag>
struct handle_type_name<vorn::bindings::Annotated<Tag>> {
    static constexpr auto name = Tag::name;
};

template <class Tag>
struct type_caster<vorn::bindings::Borrowed<Tag>> {
    PYBIND11_TYPE_CASTER(vorn::bindings::Borrowed<Tag>, Tag::name);
    bool load(handle source, bool /*convert*/) {
        value.value = source;
        return static_cast<bool>(source);
    }
    static handle cast(const vorn::bindings::Borrowed<Tag>& source, return_value_policy /*policy*/, handle /*parent*/) {
        return source.value.inc_ref();
    }
};
}  // namespace pybind11::detail
