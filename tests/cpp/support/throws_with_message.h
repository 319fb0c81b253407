#pragma once

#include <exception>
#include <string_view>
#include <typeinfo>
#include <utility>

#include <gtest/gtest.h>

namespace vorn::testing {

// Succeeds when `call()` throws an E (or a class derived from it) whose
// what() is exactly `message`:
//   EXPECT_TRUE(throwsWithMessage<std::invalid_argument>([&] { f(x); }, "x must be > 0"));
template <class E, class Call>
::testing::AssertionResult throwsWithMessage(Call&& call, std::string_view message) {
    try {
        std::forward<Call>(call)();
    } catch (const E& error) {
        if (std::string_view(error.what()) == message) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "threw the expected type with the message \"" << error.what()
                                             << "\" instead of \"" << message << "\"";
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure()
               << "threw " << typeid(error).name() << " (\"" << error.what() << "\") instead of " << typeid(E).name();
    }
    return ::testing::AssertionFailure() << "threw nothing";
}

}  // namespace vorn::testing
