#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace libvorn::threading {

// Thrown through a thread that is being cancelled (e.g. by the interpreter at
// shutdown); a catch-all in a thread body must rethrow it.
#if defined(__GLIBCXX__)
using ForcedUnwind = abi::__forced_unwind;
#else
struct ForcedUnwind {};
#endif

class ThreadManager;

// Owns one daemon: destroying or overwriting a set handle stops and joins it.
struct DaemonHandle {
    ThreadManager* manager = nullptr;
    std::uint64_t id = 0;  // 0 never names a daemon

    DaemonHandle() = default;
    DaemonHandle(ThreadManager* owner, std::uint64_t daemon_id) : manager(owner), id(daemon_id) {}
    DaemonHandle(const DaemonHandle&) = delete;
    DaemonHandle& operator=(const DaemonHandle&) = delete;
    DaemonHandle(DaemonHandle&& other) noexcept;
    DaemonHandle& operator=(DaemonHandle&& other) noexcept;
    ~DaemonHandle();

    bool isSet() const { return manager != nullptr && id != 0; }
    // Stops and joins the daemon if the handle is set, then empties the handle.
    void reset() noexcept;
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
    // Requests the stop and joins; does nothing for an unknown id. Must not be
    // called from the daemon's own thread.
    void stopDaemon(std::uint64_t id) noexcept;
    // Requests every stop first, then joins all; refuses later starts. Idempotent.
    void shutdown() noexcept;

private:
    struct Daemon {
        std::uint64_t id = 0;
        std::string name;
        std::jthread thread;
    };

    std::mutex mutex_;               // guards the three members below, never held while joining
    std::vector<Daemon> daemons_;    // in start order
    std::uint64_t next_id_ = 1;      // ids are never reused
    bool shut_down_ = false;
};

}  // namespace libvorn::threading
