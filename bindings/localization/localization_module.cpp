/*
 * Registers the records first, as later signatures name them, and the worker-stopping exit hook
 * after the service, so that it runs before the hook closing the recordings.
 */
#include "common/log_switch.h"
#include "common/module_init.h"
#include "localization/localization_bindings.h"

PYBIND11_MODULE(localization, m) {
    vorn::bindings::initModule(
        m,
        "Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a Phase-6 particle-filter core).",
        {"velkor.foundation", "velkor.hal", "velkor.map"});
    vorn::bindings::localization::bindRecords(m);
    vorn::bindings::localization::bindService(m);
    vorn::bindings::localization::registerTeardown(m);
    vorn::bindings::addSetLogging(m);
}
