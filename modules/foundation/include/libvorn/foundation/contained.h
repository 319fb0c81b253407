#pragma once

#include <exception>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

// The one place that decides what a catch-all may catch. glibc ends a
// cancelled thread by unwinding it with a "forced unwind", and CPython 3.12
// ends that way a thread that retakes the interpreter lock while the
// interpreter finalises (a daemon thread inside a library call at exit).
// That unwind must go on: swallowing it (catch (...) without rethrowing)
// aborts the process, with the motors still on. So code that contains
// exceptions (a thread body, a brake that must not stop the others, a count
// of failures) does it through runContained rather than its own catch (...).

namespace libvorn::foundation {

// The unwind of a thread being cancelled (only runContained names it); never
// thrown where the standard library has no such thing.
#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif

// Runs `body()`. An exception escaping it goes to `onError(std::exception_ptr)`
// and this returns normally, except a forced unwind, which propagates. An
// exception thrown by `onError` itself propagates too (so `onError` may count
// a failure and rethrow it).
template <class Body, class OnError>
void runContained(Body&& body, OnError&& onError) {
    std::exception_ptr failure;
    try {
        std::forward<Body>(body)();
    } catch (const ForcedUnwind&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::forward<OnError>(onError)(std::move(failure));
    }
}

// what() of the exception `failure` holds, or null for anything that is not a
// std::exception. The text lives as long as `failure` does.
inline const char* describe(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace libvorn::foundation
