#include "common/record.h"

#include <cmath>
#include <utility>

namespace py = pybind11;

namespace vorn::bindings {
namespace {

// Type.MEMBER for a member of an enumeration (pybind11's or Python's own),
// whose repr() does not evaluate; math.inf, -math.inf and math.nan for a float
// that is not finite, whose repr() ("inf") evaluates only where that name
// exists; the items of a tuple or a list spelled alike; repr() for everything else.
py::str valueRepr(const py::handle& value) {
    const py::handle type = py::type::handle_of(value);
    if (py::hasattr(type, "__members__") && py::hasattr(value, "name")) {
        const py::object name = value.attr("name");
        if (py::isinstance<py::str>(name) && type.attr("__members__").contains(name)) {
            return py::str("{}.{}").format(type.attr("__name__"), name);
        }
    }
    if (PyFloat_CheckExact(value.ptr())) {
        const double number = PyFloat_AS_DOUBLE(value.ptr());
        if (std::isnan(number)) {
            return py::str("math.nan");
        }
        if (std::isinf(number)) {
            return py::str(number > 0 ? "math.inf" : "-math.inf");
        }
    }
    const bool is_tuple = PyTuple_CheckExact(value.ptr()) != 0;
    if (is_tuple || PyList_CheckExact(value.ptr())) {
        py::list items;
        for (const py::handle item : value) {
            items.append(valueRepr(item));
        }
        const py::str joined = py::str(", ").attr("join")(items);
        if (!is_tuple) {
            return py::str("[{}]").format(joined);
        }
        return py::str(items.size() == 1 ? "({},)" : "({})").format(joined);
    }
    return py::repr(value);
}

// A field's value in plain Python types: a record as its dict, a member of an
// enumeration as its name, a tuple or a list as a list of plain values.
py::object plainValue(const py::handle& value) {
    const py::handle type = py::type::handle_of(value);
    if (py::hasattr(type, kToDict) && py::hasattr(type, kFromDict)) {
        return value.attr(kToDict)();
    }
    if (py::hasattr(type, "__members__") && py::hasattr(value, "name")) {
        return value.attr("name");
    }
    if (PyTuple_CheckExact(value.ptr()) || PyList_CheckExact(value.ptr())) {
        py::list items;
        for (const py::handle item : value) {
            items.append(plainValue(item));
        }
        return items;
    }
    return py::reinterpret_borrow<py::object>(value);
}

// Puts the entries of `plain` into `into` (a dict of its own), dicts in dicts merged alike.
py::dict mergeInto(py::dict into, const py::dict& plain) {
    for (const auto& [key, value] : plain) {
        if (into.contains(key) && py::isinstance<py::dict>(into[key]) && py::isinstance<py::dict>(value)) {
            into[key] = mergeInto(into[key], py::reinterpret_borrow<py::dict>(value));
        } else {
            into[key] = value;
        }
    }
    return into;
}

}  // namespace

py::str callRepr(const py::handle& type_name, const std::vector<std::pair<const char*, py::object>>& fields) {
    py::list parts;
    for (const auto& [name, value] : fields) {
        parts.append(py::str("{}={}").format(name, valueRepr(value)));
    }
    return py::str("{}({})").format(type_name, py::str(", ").attr("join")(parts));
}

py::dict plainDict(const std::vector<std::pair<const char*, py::object>>& fields) {
    py::dict plain;
    for (const auto& [name, value] : fields) {
        plain[name] = plainValue(value);
    }
    return plain;
}

py::object fieldFromPlain(const py::handle& current, const py::handle& value) {
    const py::handle type = py::type::handle_of(current);
    if (py::isinstance<py::dict>(value) && py::hasattr(type, kToDict) && py::hasattr(type, kFromDict)) {
        // Over the field's present value: what the dict leaves out keeps the
        // enclosing record's default, not the nested record's own.
        return type.attr(kFromDict)(mergeInto(current.attr(kToDict)(), py::reinterpret_borrow<py::dict>(value)));
    }
    if (py::isinstance<py::str>(value) && py::hasattr(type, "__members__")) {
        const py::object members = type.attr("__members__");
        if (!members.contains(value)) {
            throw py::value_error(py::str("{} has no member {!r}").format(type.attr("__name__"), value));
        }
        return members[value];
    }
    if (PyLong_CheckExact(value.ptr()) && py::hasattr(type, "__members__")) {
        // A member by its code, as a recording writes it.
        for (const py::handle member : type.attr("__members__").attr("values")()) {
            if (py::int_(py::reinterpret_borrow<py::object>(member)).equal(value)) {
                return py::reinterpret_borrow<py::object>(member);
            }
        }
        throw py::value_error(py::str("{} has no member of code {!r}").format(type.attr("__name__"), value));
    }
    if (PyTuple_CheckExact(current.ptr()) && PyList_CheckExact(value.ptr())) {
        return py::tuple(py::reinterpret_borrow<py::list>(value));
    }
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace vorn::bindings
