#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <Python.h>

#include "libvorn/foundation/contained.h"

namespace vorn::bindings {

// Runs `work` with the interpreter lock released, retakes the lock, then
// returns work's result or rethrows its exception.
//
// Unlike pybind11's gil_scoped_release (and call_guard<gil_scoped_release>),
// the lock is retaken in ordinary control flow rather than in a destructor:
// CPython 3.12 ends a non-main thread that retakes the lock while the
// interpreter finalises with pthread_exit, and that forced unwind turns into
// std::terminate when it starts inside a noexcept destructor.
//
// `work` must not touch Python objects. Call with the interpreter lock held.
template <class Work>
auto withoutInterpreterLock(Work&& work) -> std::invoke_result_t<Work&&> {
    using Result = std::invoke_result_t<Work&&>;
    PyThreadState* const saved = PyEval_SaveThread();
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    libvorn::foundation::runContained(
        [&] {
            if constexpr (std::is_void_v<Result>) {
                std::forward<Work>(work)();
            } else {
                result.emplace(std::forward<Work>(work)());
            }
        },
        [&](std::exception_ptr error) { failure = std::move(error); });
    PyEval_RestoreThread(saved);  // may end this thread (see above), outside any destructor
    if (failure) {
        std::rethrow_exception(failure);
    }
    if constexpr (!std::is_void_v<Result>) {
        return std::move(*result);
    }
}

}  // namespace vorn::bindings
