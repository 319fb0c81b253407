#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include "common/annotated.h"

// Python protocol of a plain value record, driven by a list of its fields as
// Python sees them:
//
//   py::class_<Pose> cls(m, "Pose");
//   cls.def(...constructor...).def_readwrite("x", &Pose::x)...;
//   vorn::bindings::defineRecord(cls, {field("x", &Pose::x), ..., field("heading", &Pose::heading)});
//
// adds __eq__ (the record's operator==; pybind11 then sets __hash__ to None,
// as records are mutable), __repr__ "Pose(x=1.5, y=0.0, z=0.0, heading=3.0)",
// __copy__, __deepcopy__, pickling, and to_dict / from_dict (the record as a
// plain dict, for configuration files). A field is read and assigned exactly as
// through its attribute, so that repr(), the pickled state, the dict and a
// keyword constructor all speak the same values.

namespace vorn::bindings {

// What __eq__ gives, as signatures show it (NotImplemented is left out, as object.__eq__ does).
struct EqualityName {
    static constexpr auto name = pybind11::detail::const_name("bool");
};

inline constexpr const char* kToDict = "to_dict";
inline constexpr const char* kFromDict = "from_dict";

// A field's value from its plain form (what to_dict gives) where the field
// holds `current` now: a record from its dict, a member of an enumeration from
// its name, a tuple from a list; anything else as it is.
// \throw ValueError "<Enum> has no member '<name>'"
pybind11::object fieldFromPlain(const pybind11::handle& current, const pybind11::handle& value);

// One field: its attribute name, how the attribute reads, how it is assigned,
// and how its plain form becomes a value that assignment takes.
template <class T>
struct RecordField {
    const char* name;
    std::function<pybind11::object(const T&)> get;
    std::function<void(T&, const pybind11::handle&)> set;
    std::function<pybind11::object(const pybind11::handle& current, const pybind11::handle& value)> from_plain =
        fieldFromPlain;
};

namespace detail {
template <class M>
struct VectorElement {
    using type = void;
};
template <class E, class A>
struct VectorElement<std::vector<E, A>> {
    using type = E;
};

// As fieldFromPlain; a list of records (whose element type an empty list does
// not show) from a list of dicts.
template <class M>
pybind11::object memberFromPlain(const pybind11::handle& current, const pybind11::handle& value) {
    using Element = typename VectorElement<M>::type;
    if constexpr (std::is_class_v<Element>) {
        if (PyList_CheckExact(value.ptr()) && pybind11::detail::get_type_info(typeid(Element)) != nullptr) {
            const pybind11::object from_dict = pybind11::type::of<Element>().attr(kFromDict);
            pybind11::list items;
            for (const pybind11::handle item : value) {
                items.append(pybind11::isinstance<pybind11::dict>(item)
                                 ? from_dict(item)
                                 : pybind11::reinterpret_borrow<pybind11::object>(item));
            }
            return items;
        }
    }
    return fieldFromPlain(current, value);
}
}  // namespace detail

namespace detail {
// A value as a Python object; TypeError for a type no loaded module registered
// (a field whose module was not imported), where pybind11::cast gives a null object.
template <class V>
pybind11::object castChecked(const V& value) {
    pybind11::object cast = pybind11::cast(value);
    if (!cast) {
        throw pybind11::error_already_set();
    }
    return cast;
}
}  // namespace detail

// A field stored in a data member, converted as by def_readwrite (read as a copy).
template <class T, class M>
RecordField<T> field(const char* name, M T::*member) {
    return {name, [member](const T& record) { return detail::castChecked(record.*member); },
            [member](T& record, const pybind11::handle& value) { record.*member = value.cast<M>(); },
            detail::memberFromPlain<M>};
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
        return castChecked(value);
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
// equal record where the module's names and math are in scope (a float that
// is not finite reads math.inf, -math.inf or math.nan).
pybind11::str callRepr(const pybind11::handle& type_name,
                       const std::vector<std::pair<const char*, pybind11::object>>& fields);

// {field: value} in plain Python types: a nested record as its dict, a member
// of an enumeration as its name, a tuple or a list as a list; numbers,
// strings, booleans and None as they are.
pybind11::dict plainDict(const std::vector<std::pair<const char*, pybind11::object>>& fields);

// from_dict(plain): the fields named in the dict, the others at their defaults.
template <class T, class... Options>
void defineFromDict(pybind11::class_<T, Options...>& cls,
                    const std::shared_ptr<const std::vector<RecordField<T>>>& shared, const std::string& type_name) {
    namespace py = pybind11;
    using PlainDict = py::typing::Dict<py::str, py::object>;
    cls.def_static(
        kFromDict,
        [shared, type_name](const PlainDict& plain) {
            T record{};
            for (const auto& [key, value] : plain) {
                const std::string name = py::str(key);
                const auto found = std::find_if(shared->begin(), shared->end(),
                                                [&name](const RecordField<T>& f) { return name == f.name; });
                if (found == shared->end()) {
                    throw py::value_error(type_name + ".from_dict: no field named '" + name + "'");
                }
                try {
                    found->set(record, found->from_plain(found->get(record), value));
                } catch (const py::cast_error&) {
                    throw py::type_error(type_name + ".from_dict: field '" + name + "' cannot take " +
                                         std::string(py::repr(value)));
                }
            }
            return record;
        },
        py::arg("plain"),
        "A record from a plain dict as to_dict() gives it: fields left out keep their defaults; nested records come "
        "from dicts, members of an enumeration from their names or codes.");
}

// Pickled as the tuple of the field values, in field order.
template <class T, class... Options>
void definePickle(pybind11::class_<T, Options...>& cls,
                  const std::shared_ptr<const std::vector<RecordField<T>>>& shared, const std::string& type_name) {
    namespace py = pybind11;
    using State = py::typing::Tuple<py::object, py::ellipsis>;
    cls.def(py::pickle(
        [shared](const T& record) {
            State state(shared->size());
            for (std::size_t i = 0; i < shared->size(); ++i) {
                state[i] = (*shared)[i].get(record);
            }
            return state;
        },
        [shared, type_name](const State& state) {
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

template <class T, class... Options>
void defineRecord(pybind11::class_<T, Options...>& cls, std::vector<RecordField<T>> fields) {
    namespace py = pybind11;
    const auto shared = std::make_shared<const std::vector<RecordField<T>>>(std::move(fields));
    const std::string type_name = py::str(cls.attr("__name__"));

    using PlainDict = py::typing::Dict<py::str, py::object>;
    const auto values = [shared](const T& record) {
        std::vector<std::pair<const char*, py::object>> read;
        read.reserve(shared->size());
        for (const RecordField<T>& f : *shared) {
            read.emplace_back(f.name, f.get(record));
        }
        return read;
    };

    // Another record of the type compares field by field; anything else gives
    // NotImplemented, so that Python falls back to identity (False).
    cls.def(
        "__eq__",
        [](const T& self, const py::object& other) {
            if (!py::isinstance<T>(other)) {
                return Annotated<EqualityName>(py::reinterpret_borrow<py::object>(Py_NotImplemented));
            }
            return Annotated<EqualityName>(py::bool_(self == other.cast<const T&>()));
        },
        py::is_operator(), py::arg("other"));
    cls.def("__repr__", [values](const py::object& self) {
        return callRepr(py::type::handle_of(self).attr("__name__"), values(self.cast<const T&>()));
    });
    cls.def("__copy__", [](const T& self) { return T(self); });
    // Every field is a value: a copy of the native record is already deep.
    cls.def(
        "__deepcopy__", [](const T& self, const py::typing::Dict<py::object, py::object>&) { return T(self); },
        py::arg("memo"));
    cls.def(
        kToDict, [values](const T& record) { return PlainDict(plainDict(values(record))); },
        "The record as a plain dict, field by field, for a configuration file (TOML, YAML, JSON): nested records "
        "as dicts, members of an enumeration as their names, tuples as lists. from_dict() reads it back.");
    defineFromDict(cls, shared, type_name);
    definePickle(cls, shared, type_name);
}

}  // namespace vorn::bindings
