/*
 * Gives an extension module its docstring and version, readies the log routes and then loads its
 * siblings.
 */
#include "common/module_init.h"

#include "common/log_delivery.h"

namespace py = pybind11;

namespace vorn::bindings {

void initModule(py::module_& m, const char* doc, std::initializer_list<const char*> siblings) {
    m.doc() = doc;
    m.attr("__version__") = VORN_VERSION;
    // Comes before the imports because atexit callbacks run in reverse order: those the siblings
    // register then run ahead of a log hook registered here.
    prepareLogRoutes();
    for (const char* sibling : siblings) {
        py::module_::import(sibling);
    }
}

}  // namespace vorn::bindings
