#include <csignal>
#include <cstddef>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/mock/shutdown_guard.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/safety/shutdown_guard.h"
#include "libvorn/safety/shutdown_guard_detail.h"

namespace mock = libvorn::hal::mock;
namespace safety = libvorn::safety;

namespace {

volatile std::sig_atomic_t g_previous_handler_calls = 0;

extern "C" void countCall(int) { g_previous_handler_calls = g_previous_handler_calls + 1; }

std::thread failToStart(void (*)()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "watcher");
}

// A termination request that arrives while the guard's handlers are in place.
std::thread terminateThenFailToStart(void (*body)()) {
    std::raise(SIGTERM);
    return failToStart(body);
}

struct sigaction currentAction(int signal_number) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action;
}

::testing::AssertionResult sameAction(int signal_number, const struct sigaction& expected) {
    const struct sigaction actual = currentAction(signal_number);
    if (actual.sa_handler != expected.sa_handler) {
        return ::testing::AssertionFailure() << "signal " << signal_number << ": another handler";
    }
    // Linux's SA_RESTORER, which the C library adds whenever it installs an
    // action (its return trampoline) and does not declare: with or without
    // it an action is the same.
    constexpr int kLibraryFlags = 0x04000000;
    if ((actual.sa_flags & ~kLibraryFlags) != (expected.sa_flags & ~kLibraryFlags)) {
        return ::testing::AssertionFailure()
               << "signal " << signal_number << ": flags " << actual.sa_flags << " instead of " << expected.sa_flags;
    }
    // A mask acts only while a handler runs; that of a default or ignored
    // action means nothing (ThreadSanitizer fills it when it passes one on).
    const bool runs_handler =
        (expected.sa_flags & SA_SIGINFO) != 0 || (expected.sa_handler != SIG_DFL && expected.sa_handler != SIG_IGN);
    for (int other = 1; runs_handler && other < NSIG; ++other) {
        if (sigismember(&actual.sa_mask, other) != sigismember(&expected.sa_mask, other)) {
            return ::testing::AssertionFailure() << "signal " << signal_number << ": mask differs at " << other;
        }
    }
    return ::testing::AssertionSuccess();
}

struct FailedStart {
    const char* name;
    safety::detail::WatcherStarter start;
    int previous_handler_calls;  // signals that the restored handlers receive
};

void PrintTo(const FailedStart& failed_start, std::ostream* out) { *out << failed_start.name; }

// Each guarded signal starts with a handler of the program's, with its own
// flags and mask, which a failed arming must leave exactly as they were.
class ShutdownGuardFailedStartTest : public ::testing::TestWithParam<FailedStart> {
protected:
    void SetUp() override {
        const int flags[] = {SA_RESTART | SA_NODEFER, 0, SA_RESTART};
        for (std::size_t i = 0; i < std::size(safety::kGuardedSignals); ++i) {
            struct sigaction action {};
            action.sa_handler = countCall;
            action.sa_flags = flags[i];
            sigemptyset(&action.sa_mask);
            sigaddset(&action.sa_mask, i % 2 == 0 ? SIGUSR1 : SIGUSR2);
            ASSERT_EQ(sigaction(safety::kGuardedSignals[i], &action, nullptr), 0);
            installed_[i] = currentAction(safety::kGuardedSignals[i]);  // as the C library reports it
        }
        g_previous_handler_calls = 0;
    }

    void TearDown() override {
        for (const int signal_number : safety::kGuardedSignals) {
            std::signal(signal_number, SIG_DFL);
        }
    }

    struct sigaction installed_[std::size(safety::kGuardedSignals)]{};
};

// The fatal and ending signals as the process had them before the attempt.
std::vector<std::pair<int, struct sigaction>> otherActions() {
    std::vector<std::pair<int, struct sigaction>> actions;
    for (const int signal_number : safety::kFatalSignals) {
        actions.emplace_back(signal_number, currentAction(signal_number));
    }
    for (const int signal_number : safety::kEndingSignals) {
        actions.emplace_back(signal_number, currentAction(signal_number));
    }
    return actions;
}

TEST_P(ShutdownGuardFailedStartTest, LeavesTheSignalActionsAsFoundAndStaysUnarmed) {
    const auto others = otherActions();
    EXPECT_THROW(safety::detail::armShutdownGuardWith(&libvorn::hal::motor::Motor::disableAll, GetParam().start),
                 std::system_error);

    for (const auto& [signal_number, action] : others) {
        EXPECT_TRUE(sameAction(signal_number, action));
    }
    for (std::size_t i = 0; i < std::size(safety::kGuardedSignals); ++i) {
        EXPECT_TRUE(sameAction(safety::kGuardedSignals[i], installed_[i]));
    }
    EXPECT_EQ(g_previous_handler_calls, GetParam().previous_handler_calls);
    EXPECT_FALSE(safety::reclaimSignal(SIGINT));  // not armed: nothing to hand back to
    EXPECT_TRUE(sameAction(SIGINT, installed_[0]));
}

INSTANTIATE_TEST_SUITE_P(Starts, ShutdownGuardFailedStartTest,
                         ::testing::Values(FailedStart{"NoThread", failToStart, 0},
                                           FailedStart{"SignalWhileArming", terminateThenFailToStart, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// After a failed attempt the guard still arms: a termination request then
// switches the motors off and ends the process by that signal.
TEST(ShutdownGuardDeathTest, ArmsAfterAFailedStart) {
    EXPECT_EXIT(
        {
            spdlog::set_default_logger(
                std::make_shared<spdlog::logger>("stderr", std::make_shared<spdlog::sinks::stderr_sink_st>()));
            mock::setPlatformLogging(true, 2);
            try {
                safety::detail::armShutdownGuardWith(&libvorn::hal::motor::Motor::disableAll, failToStart);
            } catch (const std::system_error&) {
            }
            mock::armShutdownGuard();
            if (!safety::guardHandles(SIGTERM)) {
                _exit(1);
            }
            std::raise(SIGTERM);
            for (;;) {
                pause();
            }
        },
        ::testing::KilledBySignal(SIGTERM), "Mock Motor disableAll executed");
}

}  // namespace
