#include "module_init.h"

#include "libvorn/foundation/log.h"

namespace py = pybind11;

namespace vorn::bindings {

void initModule(py::module_& m, const char* doc, std::initializer_list<const char*> siblings) {
    m.doc() = doc;
    for (const char* sibling : siblings) {
        py::module_::import(sibling);
    }
}

void addSetLogging(py::module_& m, SetLoggingHook extra) {
    m.def(
        "set_logging",
        [extra](bool enabled, int level) {
            libvorn::foundation::log::setDefaultLevel(level);
            libvorn::foundation::log::setEnabled(enabled);
            if (extra != nullptr) {
                extra(enabled, level);
            }
        },
        py::arg("enabled"), py::arg("level") = libvorn::foundation::log::kInfo,
        "Turn this module's log output on or off and set its default level "
        "(0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 critical, 6 off).");
}

}  // namespace vorn::bindings
