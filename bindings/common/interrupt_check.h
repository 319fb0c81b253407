#pragma once

#include <chrono>

#include <Python.h>
#include <pybind11/pybind11.h>

#include "libvorn/foundation/interrupt_check.h"

namespace vorn::bindings {

// An interrupt check for native work that runs without the interpreter lock
// on the calling Python thread (see withoutInterpreterLock): at most every
// 20 ms it takes the lock and lets Python run its signal handlers, so that
// Ctrl-C stops the work within about 0.1 s with KeyboardInterrupt (or
// whatever the program's handler raises). Off the main thread Python runs no
// handlers and the check never throws.
inline libvorn::foundation::InterruptCheck pythonInterruptCheck() {
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::milliseconds(20);  // static: the lambda uses it uncaptured
    return [next = Clock::now() + kInterval]() mutable {
        const Clock::time_point now = Clock::now();
        if (now < next) {
            return;
        }
        next = now + kInterval;
        const PyGILState_STATE state = PyGILState_Ensure();
        if (PyErr_CheckSignals() != 0) {
            // Holds the Python error; safe to destroy without the lock.
            pybind11::error_already_set raised;
            PyGILState_Release(state);
            throw raised;
        }
        PyGILState_Release(state);
    };
}

}  // namespace vorn::bindings
