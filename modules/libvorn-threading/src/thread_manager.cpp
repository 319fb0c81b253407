#include "thread_manager.h"

#include <exception>
#include <utility>

#include "libvorn/foundation/log.h"

namespace libvorn::threading {

using foundation::log::kWarn;

DaemonHandle::DaemonHandle(DaemonHandle&& other) noexcept
    : manager(std::exchange(other.manager, nullptr)), id(std::exchange(other.id, 0)) {}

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

ThreadManager::~ThreadManager() { shutdown(); }

ThreadManager& ThreadManager::instance() {
    static constinit ThreadManager manager;
    return manager;
}

DaemonHandle ThreadManager::startDaemon(std::string name, Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) {
        VORN_LOG(kWarn, "ThreadManager: refusing to start daemon '{}' after shutdown", name);
        return {};
    }
    const std::uint64_t id = next_id_++;
    // An exception escaping a body would terminate the process; the daemon
    // ends instead and stays registered until it is stopped and joined.
    std::jthread thread([body = std::move(body), daemon_name = name](std::stop_token stop) {
        try {
            body(std::move(stop));
        } catch (const ForcedUnwind&) {
            throw;  // thread cancellation must unwind, not be swallowed
        } catch (const std::exception& e) {
            VORN_LOG(kWarn, "ThreadManager: daemon '{}' ended by an exception: {}", daemon_name, e.what());
        } catch (...) {
            VORN_LOG(kWarn, "ThreadManager: daemon '{}' ended by an unknown exception", daemon_name);
        }
    });
    daemons_.push_back(Daemon{id, std::move(name), std::move(thread)});
    return DaemonHandle(this, id);
}

void ThreadManager::stopDaemon(std::uint64_t id) noexcept {
    Daemon daemon;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = daemons_.begin();
        while (it != daemons_.end() && it->id != id) {
            ++it;
        }
        if (it == daemons_.end()) {
            return;
        }
        daemon = std::move(*it);
        daemons_.erase(it);
    }
    daemon.thread.request_stop();
    if (daemon.thread.joinable()) {
        daemon.thread.join();
    }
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
        if (daemon.thread.joinable()) {
            daemon.thread.join();
        }
    }
}

}  // namespace libvorn::threading
