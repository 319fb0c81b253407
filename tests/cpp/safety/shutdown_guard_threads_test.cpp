// The shutdown guard racing the program: motors commanded from several threads while the
// watcher, the signal handler and the exit handlers switch them off. Each case runs in a
// child process, since the guard is armed once per process and ends it.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/mock/shutdown_guard.h"
#include "libvorn/hal/motor/Motor.h"

using libvorn::hal::motor::Motor;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDisableLine = "Mock Motor disableAll executed";

// Arms the guard with the platform's log lines on stderr, where the parent reads them, and
// starts a thread per port that keeps commanding its motor until the process ends.
void armWithMotorsRunning() {
    auto logger = spdlog::stderr_logger_mt("guard");
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    libvorn::hal::mock::setPlatformLogging(true, libvorn::foundation::log::kInfo);
    libvorn::hal::mock::armShutdownGuard();
    for (int port = 0; port < 4; ++port) {
        std::thread([port] {
            Motor motor(port);
            for (int i = 0;; i = (i + 1) % 100) {
                motor.setSpeed(i);
                motor.setVelocity(-i);
                std::this_thread::yield();
            }
        }).detach();
    }
    std::this_thread::sleep_for(10ms);  // the commands are flowing
}

class ShutdownGuardDeathTest : public ::testing::Test {
protected:
    // The child re-executes this binary instead of forking a process that has threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

class ShutdownGuardSignalDeathTest : public ShutdownGuardDeathTest, public ::testing::WithParamInterface<int> {};

TEST_F(ShutdownGuardDeathTest, NormalExitSwitchesTheMotorsOff) {
    EXPECT_EXIT(
        {
            armWithMotorsRunning();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), kDisableLine);
}

TEST_P(ShutdownGuardSignalDeathTest, SignalSwitchesTheMotorsOffAndEndsTheProcessByIt) {
    const int signal_number = GetParam();
    EXPECT_EXIT(
        {
            armWithMotorsRunning();
            std::raise(signal_number);
            std::this_thread::sleep_for(30s);  // the watcher ends the process long before
            std::exit(3);
        },
        ::testing::KilledBySignal(signal_number), kDisableLine);
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownGuardSignalDeathTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("SIGINT") : std::string("SIGTERM");
                         });

// An abort or a fault skips the exit handlers: the thread that takes it waits
// for the watcher to switch the motors off, then dies by it all the same.
TEST_F(ShutdownGuardDeathTest, AbortSwitchesTheMotorsOffFirst) {
    EXPECT_EXIT(
        {
            armWithMotorsRunning();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), kDisableLine);
}

TEST_F(ShutdownGuardDeathTest, FaultSwitchesTheMotorsOffFirst) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reports the fault and ends the process in its own way";
#endif
    EXPECT_EXIT(
        {
            armWithMotorsRunning();
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), kDisableLine);
}

}  // namespace
