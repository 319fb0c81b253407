#include "common/record.h"

namespace py = pybind11;

namespace vorn::bindings {
namespace {

// Type.MEMBER for a member of an enumeration (pybind11's or Python's own),
// whose repr() does not evaluate; repr() for everything else.
py::str valueRepr(const py::handle& value) {
    const py::handle type = py::type::handle_of(value);
    if (py::hasattr(type, "__members__") && py::hasattr(value, "name")) {
        const py::object name = value.attr("name");
        if (py::isinstance<py::str>(name) && type.attr("__members__").contains(name)) {
            return py::str("{}.{}").format(type.attr("__name__"), name);
        }
    }
    return py::repr(value);
}

}  // namespace

py::str callRepr(const py::handle& type_name, const std::vector<std::pair<const char*, py::object>>& fields) {
    py::list parts;
    for (const auto& [name, value] : fields) {
        parts.append(py::str("{}={}").format(name, valueRepr(value)));
    }
    return py::str("{}({})").format(type_name, py::str(", ").attr("join")(parts));
}

}  // namespace vorn::bindings
