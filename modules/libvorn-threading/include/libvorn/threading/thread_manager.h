#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace libvorn::threading {

class ThreadManager;

// Owns one daemon: destroying or overwriting a set handle stops and joins it
// (from the daemon's own thread: see ThreadManager::stopDaemon).
struct DaemonHandle {
    ThreadManager* manager = nullptr;
    std::uint64_t id = 0;  // 0 never names a daemon

    DaemonHandle() = default;
    DaemonHandle(ThreadManager* owner, std::uint64_t daemon_id)
        : manager(owner),
          id(daemon_id) {}
    DaemonHandle(const DaemonHandle&) = delete;
    DaemonHandle& operator=(const DaemonHandle&) = delete;
    DaemonHandle(DaemonHandle&& other) noexcept;
    DaemonHandle& operator=(DaemonHandle&& other) noexcept;
    ~DaemonHandle();

    bool isSet() const { return manager != nullptr && id != 0; }
    // Stops and joins the daemon if the handle is set, then empties the handle.
    void reset() noexcept;
    // Asks the daemon to stop without waiting for it and empties the handle;
    // the manager joins the thread later (see ThreadManager::requestStop).
    void requestStop() noexcept;
};

// Owner of the module's long-running background threads ("daemons").
class ThreadManager {
public:
    using Body = std::function<void(std::stop_token)>;

    constexpr ThreadManager() = default;
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;
    // Stops and joins whatever is still registered.
    ~ThreadManager();

    // The module's single manager; constant-initialised, torn down at exit.
    static ThreadManager& instance();

    // Starts `body` on its own thread with that thread's stop token. Returns the
    // empty handle, without running the body, once the manager has shut down.
    // \throw std::system_error when the thread cannot be created.
    DaemonHandle startDaemon(std::string name, Body body);
    // Requests the stop and joins; does nothing for an unknown id. Called from
    // the daemon's own thread (which cannot join itself) it acts as requestStop.
    void stopDaemon(std::uint64_t id) noexcept;
    // Requests the stop and returns at once: for callers that must not block,
    // such as a destructor that runs with a lock the daemon may be waiting for.
    // The daemon stays registered until it has finished; then the next
    // startDaemon or stopDaemon joins it, or at the latest shutdown does.
    void requestStop(std::uint64_t id) noexcept;
    // Requests every stop first, then joins all; refuses later starts. Idempotent.
    // Never joins the calling thread itself, should that be a daemon. Also waits
    // for daemons that other threads are joining at that moment (a stopDaemon
    // in progress elsewhere), so that no body is still running once it returns.
    void shutdown() noexcept;

    // Number of registered daemons, including stopped ones not yet joined.
    std::size_t registeredCount();

private:
    struct Daemon {
        std::uint64_t id = 0;
        std::string name;
        std::jthread thread;
        bool stop_requested = false;                  // by requestStop: join once finished
        std::shared_ptr<std::atomic<bool>> finished;  // set by the thread after its body is gone
    };

    // Joins, outside the registry lock, the daemons whose stop was requested
    // and whose bodies have returned.
    void joinFinished() noexcept;
    static void join(Daemon& daemon) noexcept;
    // Joins daemons already taken out of the registry (their thread ids listed
    // in `joining_` under the lock by the caller), then lists them as done.
    void joinTaken(std::vector<Daemon>& taken) noexcept;

    std::mutex mutex_;             // guards the members below, never held while joining
    std::vector<Daemon> daemons_;  // in start order
    std::uint64_t next_id_ = 1;    // ids are never reused
    bool shut_down_ = false;
    // Daemons out of the registry whose join is in progress on some thread.
    std::vector<std::thread::id> joining_;
};

}  // namespace libvorn::threading
