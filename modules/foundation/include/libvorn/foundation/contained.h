#pragma once

#include <exception>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

// Guard for the outermost frame of a thread body (or of work run on behalf of
// one): an exception escaping it would end the process, so it is handed to an
// error handler instead. A forced unwind is the one exception that must go
// on: glibc ends a cancelled thread (CPython 3.12 does so to a thread that
// retakes the interpreter lock while the interpreter finalises) by unwinding
// it, and swallowing that unwind aborts the process.

namespace libvorn::foundation {

// The unwind of a thread being cancelled; never thrown where the standard
// library has no such thing.
#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif

// Runs `body()`. An exception escaping it goes to `onError(std::exception_ptr)`
// and this returns normally, except a forced unwind, which propagates. An
// exception thrown by `onError` itself propagates too.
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
