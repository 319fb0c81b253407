#include <pybind11/pybind11.h>

#include "common/interpreter_lock.h"
#include "libvorn/threading/thread_manager.h"
#include "localization/localization_bindings.h"

namespace py = pybind11;

namespace vorn::bindings::localization {

// Stop every worker before the interpreter finalizes: a worker calling a
// Python odometry could otherwise wait forever for the interpreter lock.
void registerTeardown(py::module_&) {
    py::module_::import("atexit").attr("register")(py::cpp_function(
        [] { withoutInterpreterLock([] { libvorn::threading::ThreadManager::instance().shutdown(); }); }));
}

}  // namespace vorn::bindings::localization
