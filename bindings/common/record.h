#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/operators.h>
#include <pybind11/pybind11.h>

// Python protocol of a plain value record, driven by a list of its fields as
// Python sees them:
//
//   py::class_<Pose> cls(m, "Pose");
//   cls.def(...constructor...).def_readwrite("x", &Pose::x)...;
//   vorn::bindings::defineRecord(cls, {field("x", &Pose::x), ..., field("heading", &Pose::heading)});
//
// adds __eq__ (the record's operator==; pybind11 then sets __hash__ to None,
// as records are mutable), __repr__ "Pose(x=1.5, y=0.0, z=0.0, heading=3.0)",
// __copy__, __deepcopy__ and pickling. A field is read and assigned exactly as
// through its attribute, so that repr(), the pickled state and a keyword
// constructor all speak the same values.

namespace vorn::bindings {

// One field: its attribute name, how the attribute reads and how it is assigned.
template <class T>
struct RecordField {
    const char* name;
    std::function<pybind11::object(const T&)> get;
    std::function<void(T&, const pybind11::handle&)> set;
};

// A field stored in a data member, converted as by def_readwrite (read as a copy).
template <class T, class M>
RecordField<T> field(const char* name, M T::*member) {
    return {name, [member](const T& record) { return pybind11::cast(record.*member); },
            [member](T& record, const pybind11::handle& value) { record.*member = value.cast<M>(); }};
}

namespace detail {
// What a property setter takes: the declared type of a function's value
// parameter, otherwise the Python object itself.
template <class Set>
struct SetterValue {
    using type = pybind11::object;
};
template <class T, class A>
struct SetterValue<void (*)(T&, A)> {
    using type = std::decay_t<A>;
};

template <class V>
pybind11::object toPython(V&& value) {
    if constexpr (pybind11::detail::is_pyobject<std::decay_t<V>>::value) {
        return std::forward<V>(value);
    } else {
        return pybind11::cast(std::forward<V>(value));
    }
}
}  // namespace detail

// A field with a conversion of its own, given by the getter and setter of its
// property: get(const T&) -> any castable value; set(T&, A) with A converted
// from Python as pybind11 converts arguments (a lambda receives py::object).
template <class T, class Get, class Set>
RecordField<T> field(const char* name, Get get, Set set) {
    using Value = typename detail::SetterValue<std::decay_t<Set>>::type;
    return {name, [get](const T& record) { return detail::toPython(get(record)); },
            [set](T& record, const pybind11::handle& value) { set(record, value.cast<Value>()); }};
}

// "Name(field=value, ...)": each value as repr() spells it, except a member of
// an enumeration, spelled Type.MEMBER, so that the text evaluates back to an
// equal record where the module's names are in scope. (A float that is not
// finite reads "inf" or "nan", which evaluates only where those names exist.)
pybind11::str callRepr(const pybind11::handle& type_name,
                       const std::vector<std::pair<const char*, pybind11::object>>& fields);

template <class T, class... Options>
void defineRecord(pybind11::class_<T, Options...>& cls, std::vector<RecordField<T>> fields) {
    namespace py = pybind11;
    const auto shared = std::make_shared<const std::vector<RecordField<T>>>(std::move(fields));
    const std::string type_name = py::str(cls.attr("__name__"));

    cls.def(py::self == py::self);
    cls.def("__repr__", [shared](const py::object& self) {
        const T& record = self.cast<const T&>();
        std::vector<std::pair<const char*, py::object>> values;
        values.reserve(shared->size());
        for (const RecordField<T>& f : *shared) {
            values.emplace_back(f.name, f.get(record));
        }
        return callRepr(py::type::handle_of(self).attr("__name__"), values);
    });
    cls.def("__copy__", [](const T& self) { return T(self); });
    // Every field is a value: a copy of the native record is already deep.
    cls.def("__deepcopy__", [](const T& self, const py::dict&) { return T(self); }, py::arg("memo"));
    cls.def(py::pickle(
        [shared](const T& record) {
            py::tuple state(shared->size());
            for (std::size_t i = 0; i < shared->size(); ++i) {
                state[i] = (*shared)[i].get(record);
            }
            return state;
        },
        [shared, type_name](const py::tuple& state) {
            if (state.size() != shared->size()) {
                throw py::value_error(type_name + ".__setstate__: expected a tuple of " +
                                      std::to_string(shared->size()) + " field values");
            }
            T record{};
            for (std::size_t i = 0; i < shared->size(); ++i) {
                (*shared)[i].set(record, state[i]);
            }
            return record;
        }));
}

}  // namespace vorn::bindings
