#pragma once

#include <exception>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include <Python.h>

#include "libvorn/foundation/contained.h"

namespace vorn::bindings {

namespace detail {

// Storage whose content is destroyed only on request. What a thread ended by
// a forced unwind leaves in it is leaked: its destructor may need the
// interpreter lock (a result whose deleter drops a Python reference, an
// exception that holds Python objects), which that thread no longer has.
template <class T>
class LeakedOnUnwind {
public:
    LeakedOnUnwind() { ::new (static_cast<void*>(&value_)) T(); }
    LeakedOnUnwind(const LeakedOnUnwind&) = delete;
    LeakedOnUnwind& operator=(const LeakedOnUnwind&) = delete;
    ~LeakedOnUnwind() {}  // NOLINT: leaves value_ alone on purpose

    T& get() { return value_; }
    // Moves the content out and destroys what is left.
    T take() {
        T taken = std::move(value_);
        value_.~T();
        return taken;
    }

private:
    union {
        T value_;
    };
};

}  // namespace detail

// Runs `work` with the interpreter lock released, retakes the lock, then
// returns work's result or rethrows its exception.
//
// Unlike pybind11's gil_scoped_release (and call_guard<gil_scoped_release>),
// the lock is retaken in ordinary control flow rather than in a destructor:
// CPython 3.12 ends a non-main thread that retakes the lock while the
// interpreter finalises with pthread_exit, and that forced unwind turns into
// std::terminate when it starts inside a noexcept destructor. On that unwind
// work's result (or exception) is leaked rather than destroyed without the lock.
//
// `work` must not touch Python objects. Call with the interpreter lock held,
// and keep no C++ object that owns a Python reference on the stack across
// this call (take such arguments as py::handle): the forced unwind would
// release it without the lock.
#if defined(__GNUC__) && !defined(__clang__)
// GCC does not see that LeakedOnUnwind's constructor initialised its union
// member and warns that an optional's engaged flag may be read uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class Work>
auto withoutInterpreterLock(Work&& work) -> std::invoke_result_t<Work&&> {
    using Result = std::invoke_result_t<Work&&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    detail::LeakedOnUnwind<std::exception_ptr> failure;
    detail::LeakedOnUnwind<std::optional<Stored>> result;
    PyThreadState* const saved = PyEval_SaveThread();
    libvorn::foundation::runContained(
        [&] {
            if constexpr (std::is_void_v<Result>) {
                std::forward<Work>(work)();
            } else {
                result.get().emplace(std::forward<Work>(work)());
            }
        },
        [&](std::exception_ptr error) { failure.get() = std::move(error); });
    PyEval_RestoreThread(saved);  // may end this thread (see above), outside any destructor
    if (std::exception_ptr error = failure.take()) {
        result.take();
        std::rethrow_exception(std::move(error));
    }
    if constexpr (std::is_void_v<Result>) {
        result.take();
    } else {
        return *result.take();
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vorn::bindings
