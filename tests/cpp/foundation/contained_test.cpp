#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "libvorn/foundation/contained.h"

using libvorn::foundation::describe;
using libvorn::foundation::runContained;

namespace {

// What the error handler saw: "" for no call, what() or "unknown".
std::string handled(void (*body)()) {
    std::string seen;
    runContained(body, [&](const std::exception_ptr& failure) {
        const char* what = describe(failure);
        seen = what != nullptr ? what : "unknown";
    });
    return seen;
}

TEST(RunContained, HandsEveryEscapingExceptionToTheHandler) {
    EXPECT_EQ(handled([] {}), "");
    EXPECT_EQ(handled([] { throw std::runtime_error("odometry gone"); }), "odometry gone");
    EXPECT_EQ(handled([] { throw 42; }), "unknown");
}

TEST(RunContained, AnExceptionOfTheHandlerPropagates) {
    EXPECT_THROW(runContained([] { throw 1; }, [](std::exception_ptr failure) { std::rethrow_exception(failure); }),
                 int);
}

// A thread cancelled inside the guard must unwind through it: swallowing the
// forced unwind aborts the process ("exception not rethrown").
TEST(RunContainedDeathTest, LetsTheForcedUnwindOfACancelledThreadPass) {
    EXPECT_EXIT(
        {
            bool handler_called = false;
            std::thread worker([&] {
                runContained(
                    [] {
                        for (;;) {
                            pause();  // a cancellation point
                        }
                    },
                    [&](const std::exception_ptr&) { handler_called = true; });
            });
            pthread_cancel(worker.native_handle());
            worker.join();
            std::exit(handler_called ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
