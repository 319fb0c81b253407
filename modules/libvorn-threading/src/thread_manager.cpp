#include "libvorn/threading/thread_manager.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "libvorn/foundation/contained.h"
#include "libvorn/foundation/log.h"

namespace libvorn::threading {

using foundation::log::kWarn;

DaemonHandle::DaemonHandle(DaemonHandle&& other) noexcept
    : manager(std::exchange(other.manager, nullptr)),
      id(std::exchange(other.id, 0)) {}

DaemonHandle& DaemonHandle::operator=(DaemonHandle&& other) noexcept {
    if (this != &other) {
        reset();
        manager = std::exchange(other.manager, nullptr);
        id = std::exchange(other.id, 0);
    }
    return *this;
}

DaemonHandle::~DaemonHandle() { reset(); }

void DaemonHandle::reset() noexcept {
    if (isSet()) {
        manager->stopDaemon(id);
    }
    manager = nullptr;
    id = 0;
}

void DaemonHandle::requestStop() noexcept {
    if (isSet()) {
        manager->requestStop(id);
    }
    manager = nullptr;
    id = 0;
}

ThreadManager::~ThreadManager() { shutdown(); }

ThreadManager& ThreadManager::instance() {
    static constinit ThreadManager manager;
    return manager;
}

DaemonHandle ThreadManager::startDaemon(std::string name, Body body) {
    joinFinished();
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) {
        VORN_LOG(kWarn, "ThreadManager: refusing to start daemon '{}' after shutdown", name);
        return {};
    }
    const std::uint64_t id = next_id_++;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // An exception escaping a body would terminate the process; the daemon
    // ends instead and stays registered until it is stopped and joined.
    std::jthread thread([body = std::move(body), daemon_name = name, finished](std::stop_token stop) mutable {
        foundation::runContained(
            [&] { body(std::move(stop)); },
            [&](const std::exception_ptr& failure) {
                if (const char* what = foundation::describe(failure)) {
                    VORN_LOG(kWarn, "ThreadManager: daemon '{}' ended by an exception: {}", daemon_name, what);
                } else {
                    VORN_LOG(kWarn, "ThreadManager: daemon '{}' ended by an unknown exception", daemon_name);
                }
            });
        // What the body owns goes now, so that a join after `finished` is immediate.
        body = nullptr;
        finished->store(true, std::memory_order_release);
    });
    daemons_.push_back(Daemon{id, std::move(name), std::move(thread), false, std::move(finished)});
    return DaemonHandle(this, id);
}

void ThreadManager::join(Daemon& daemon) noexcept {
    if (!daemon.thread.joinable()) {
        return;
    }
    daemon.thread.request_stop();
    if (daemon.thread.get_id() == std::this_thread::get_id()) {
        daemon.thread.detach();  // only reachable when the manager goes away on a daemon's thread
    } else {
        daemon.thread.join();
    }
}

void ThreadManager::joinTaken(std::vector<Daemon>& taken) noexcept {
    for (Daemon& daemon : taken) {
        const std::thread::id thread_id = daemon.thread.get_id();
        join(daemon);
        std::lock_guard<std::mutex> lock(mutex_);
        joining_.erase(std::find(joining_.begin(), joining_.end(), thread_id));
    }
}

void ThreadManager::stopDaemon(std::uint64_t id) noexcept {
    std::vector<Daemon> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find_if(daemons_.begin(), daemons_.end(), [id](const Daemon& d) { return d.id == id; });
        if (it != daemons_.end() && it->thread.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself: leave the join to whoever comes next.
            it->thread.request_stop();
            it->stop_requested = true;
        } else if (it != daemons_.end()) {
            joining_.push_back(it->thread.get_id());
            taken.push_back(std::move(*it));
            daemons_.erase(it);
        }
    }
    joinTaken(taken);
    joinFinished();
}

void ThreadManager::requestStop(std::uint64_t id) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(daemons_.begin(), daemons_.end(), [id](const Daemon& d) { return d.id == id; });
    if (it != daemons_.end()) {
        it->thread.request_stop();
        it->stop_requested = true;
    }
}

void ThreadManager::joinFinished() noexcept {
    std::vector<Daemon> done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto finished = [](const Daemon& d) {
            return d.stop_requested && d.finished->load(std::memory_order_acquire) &&
                   d.thread.get_id() != std::this_thread::get_id();
        };
        for (auto it = daemons_.begin(); it != daemons_.end();) {
            if (finished(*it)) {
                joining_.push_back(it->thread.get_id());
                done.push_back(std::move(*it));
                it = daemons_.erase(it);
            } else {
                ++it;
            }
        }
    }
    joinTaken(done);
}

void ThreadManager::shutdown() noexcept {
    std::vector<Daemon> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shut_down_) {
            return;
        }
        shut_down_ = true;
        taken = std::move(daemons_);
        daemons_.clear();
    }
    for (Daemon& daemon : taken) {
        daemon.thread.request_stop();
    }
    for (Daemon& daemon : taken) {
        join(daemon);
    }
    // A stopDaemon on another thread may have taken a daemon out of the
    // registry just before and still be joining it: that body may still be
    // running (and, at interpreter exit, about to call into Python). Wait for
    // those joins too, except for one of this very thread. Polled: the manager
    // is constant-initialised, which a condition variable would not allow.
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool others_joined = std::all_of(joining_.begin(), joining_.end(),
                                                   [](std::thread::id id) { return id == std::this_thread::get_id(); });
            if (others_joined) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::size_t ThreadManager::registeredCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return daemons_.size();
}

}  // namespace libvorn::threading
