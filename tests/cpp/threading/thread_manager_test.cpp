#include "libvorn/threading/thread_manager.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"

using libvorn::threading::DaemonHandle;
using libvorn::threading::ThreadManager;
using namespace std::chrono_literals;

namespace {

// A body that runs until its stop token is set, recording that it ran and ended.
struct Flags {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
};

ThreadManager::Body waitForStop(Flags& flags) {
    return [&flags](std::stop_token stop) {
        flags.started = true;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(20ms);  // slow to return: joins must wait for this
        flags.finished = true;
    };
}

// Whether every stopped daemon gets joined (and unregistered) once it has
// finished: later calls to the manager, here a no-op stopDaemon, join it.
bool joinedSoon(ThreadManager& manager) {
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (manager.registeredCount() != 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
        manager.stopDaemon(0);
    }
    return manager.registeredCount() == 0;
}

}  // namespace

TEST(ThreadManager, IdsStartAtOneAndAreNeverReused) {
    ThreadManager manager;
    Flags a, b, c;
    DaemonHandle first = manager.startDaemon("a", waitForStop(a));
    DaemonHandle second = manager.startDaemon("b", waitForStop(b));
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(second.id, 2u);
    EXPECT_EQ(first.manager, &manager);

    manager.stopDaemon(first.id);
    EXPECT_TRUE(a.finished);  // joined before returning
    DaemonHandle third = manager.startDaemon("c", waitForStop(c));
    EXPECT_EQ(third.id, 3u);
}

TEST(ThreadManager, StoppingUnknownIdsDoesNothing) {
    ThreadManager manager;
    Flags a;
    DaemonHandle handle = manager.startDaemon("a", waitForStop(a));
    manager.stopDaemon(0);
    manager.stopDaemon(42);
    EXPECT_FALSE(a.finished);
    manager.stopDaemon(handle.id);
    manager.stopDaemon(handle.id);  // already stopped
    EXPECT_TRUE(a.finished);
}

TEST(ThreadManager, HandleDestructionStopsAndJoins) {
    ThreadManager manager;
    Flags a;
    {
        DaemonHandle handle = manager.startDaemon("a", waitForStop(a));
        while (!a.started) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(a.finished);
}

TEST(ThreadManager, MoveAssignOverSetHandleStopsTheOldDaemonFirst) {
    ThreadManager manager;
    Flags a, b;
    DaemonHandle handle = manager.startDaemon("a", waitForStop(a));
    handle = manager.startDaemon("b", waitForStop(b));
    EXPECT_TRUE(a.finished);
    EXPECT_FALSE(b.finished);
    EXPECT_EQ(handle.id, 2u);

    DaemonHandle moved(std::move(handle));
    EXPECT_FALSE(handle.isSet());
    EXPECT_TRUE(moved.isSet());
    moved.reset();
    EXPECT_TRUE(b.finished);
}

TEST(ThreadManager, ShutdownRequestsEveryStopBeforeTheFirstJoin) {
    ThreadManager manager;
    std::atomic<bool> last_saw_stop{false};
    std::atomic<bool> first_waited_in_vain{false};
    // The first daemon only returns once the last one has seen its stop request
    // (or after a generous timeout, which the test then reports).
    auto first = manager.startDaemon("first", [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        const auto give_up = std::chrono::steady_clock::now() + 2s;
        while (!last_saw_stop && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(1ms);
        }
        first_waited_in_vain = !last_saw_stop;
    });
    Flags middle;
    auto second = manager.startDaemon("middle", waitForStop(middle));
    auto third = manager.startDaemon("last", [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        last_saw_stop = true;
    });

    manager.shutdown();
    EXPECT_FALSE(first_waited_in_vain);
    EXPECT_TRUE(middle.finished);
    EXPECT_TRUE(last_saw_stop);
    manager.shutdown();  // second call does nothing
}

TEST(ThreadManager, RefusesToStartAfterShutdownWithAWarning) {
    vorn::testing::LogCapture log;
    ThreadManager manager;
    manager.shutdown();
    std::atomic<bool> ran{false};
    {
        DaemonHandle handle = manager.startDaemon("late", [&](std::stop_token) { ran = true; });
        EXPECT_FALSE(handle.isSet());
        EXPECT_EQ(handle.manager, nullptr);
        EXPECT_EQ(handle.id, 0u);
    }  // destroying the empty handle does nothing

    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(log.text(), "warning ThreadManager: refusing to start daemon 'late' after shutdown\n");
}

TEST(ThreadManager, ABodyThatThrowsEndsItsDaemonOnly) {
    ThreadManager manager;
    DaemonHandle handle = manager.startDaemon("thrower", [](std::stop_token) { throw std::runtime_error("boom"); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(handle.isSet());  // still registered until stopped
    handle.reset();
    Flags a;
    DaemonHandle next = manager.startDaemon("after", waitForStop(a));
    EXPECT_EQ(next.id, 2u);
}

// Every caller of instance() reaches the same live manager: a daemon started
// through one call is registered in the manager the next call returns.
TEST(ThreadManager, InstanceIsOneSharedManager) {
    ThreadManager& first = ThreadManager::instance();
    const std::size_t before = first.registeredCount();
    Flags a;
    DaemonHandle handle = first.startDaemon("shared", waitForStop(a));
    EXPECT_EQ(handle.manager, &ThreadManager::instance());
    EXPECT_EQ(ThreadManager::instance().registeredCount(), before + 1);
    handle.reset();
    EXPECT_TRUE(a.finished);
    EXPECT_EQ(ThreadManager::instance().registeredCount(), before);
}

TEST(ThreadManager, ADaemonStoppingItselfOnlyRequestsTheStopAndIsJoinedLater) {
    ThreadManager manager;
    std::atomic<std::uint64_t> own_id{0};
    std::atomic<bool> saw_stop{false};
    Flags flags;
    DaemonHandle handle = manager.startDaemon("self", [&](std::stop_token stop) {
        while (own_id == 0) {
            std::this_thread::sleep_for(1ms);
        }
        manager.stopDaemon(own_id);  // a thread cannot join itself
        saw_stop = stop.stop_requested();
        flags.finished = true;
    });
    own_id = handle.id;
    while (!flags.finished) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(saw_stop);
    EXPECT_TRUE(joinedSoon(manager));
}

TEST(ThreadManager, RequestStopReturnsAtOnceAndShutdownStillJoins) {
    ThreadManager manager;
    std::atomic<bool> may_return{false};
    Flags a, b;
    DaemonHandle first = manager.startDaemon("a", [&](std::stop_token stop) {
        while (!stop.stop_requested() || !may_return) {
            std::this_thread::sleep_for(1ms);
        }
        a.finished = true;
    });
    DaemonHandle second = manager.startDaemon("b", waitForStop(b));
    first.requestStop();  // returns although the body cannot
    EXPECT_FALSE(first.isSet());
    EXPECT_EQ(manager.registeredCount(), 2u);
    may_return = true;
    manager.shutdown();
    EXPECT_TRUE(a.finished);
    EXPECT_TRUE(b.finished);
}

TEST(ThreadManager, AStoppedDaemonIsJoinedOnceFinished) {
    ThreadManager manager;
    Flags a;
    DaemonHandle handle = manager.startDaemon("a", waitForStop(a));
    handle.requestStop();
    EXPECT_TRUE(joinedSoon(manager));
}

// A stopDaemon on one thread has taken the daemon out of the registry and is
// joining it while another thread shuts the manager down: shutdown returns
// only once that body has returned too (at interpreter exit, a body still
// running after shutdown could call into a finalising interpreter).
TEST(ThreadManager, ShutdownWaitsForAJoinInProgressElsewhere) {
    ThreadManager manager;
    std::atomic<bool> stop_seen{false};
    std::atomic<bool> may_return{false};
    std::atomic<bool> body_returned{false};
    DaemonHandle handle = manager.startDaemon("slow", [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        stop_seen = true;
        while (!may_return) {
            std::this_thread::sleep_for(1ms);
        }
        body_returned = true;
    });
    std::thread stopper([&] { handle.reset(); });  // joins until the body may return
    while (!stop_seen) {
        std::this_thread::sleep_for(1ms);
    }
    std::atomic<bool> shutdown_returned{false};
    std::atomic<bool> body_returned_before_shutdown{false};
    std::thread closer([&] {
        manager.shutdown();
        body_returned_before_shutdown = body_returned.load();
        shutdown_returned = true;
    });
    std::this_thread::sleep_for(20ms);  // room for a shutdown that would not wait
    EXPECT_FALSE(shutdown_returned);
    may_return = true;
    closer.join();
    stopper.join();
    EXPECT_TRUE(body_returned_before_shutdown);
}
