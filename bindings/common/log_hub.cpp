/*
 * Connects native log lines to Python's logging through a queue shared by the whole process.
 * pythonLogRoute finds or makes the hub, ensures delivery is running and returns a sink; the
 * sink's write only queues a record, which the delivery thread later passes to Python. Once the
 * queue is closed, lines go to the console instead.
 */
#include "common/log_hub.h"

#include <pthread.h>

#include <chrono>
#include <map>
#include <string_view>
#include <utility>

#include <pybind11/pybind11.h>

#include "common/log_delivery.h"
#include "common/log_record.h"

namespace py = pybind11;
namespace vlog = libvorn::foundation::log;

namespace vorn::bindings {
namespace {

constexpr const char* kHubKey = "vorn.python_log_hub.v2";  // pybind11 shared-data key; bump with the layout

class PythonRoute final : public vlog::Sink {
public:
    PythonRoute(LogHub& hub, std::string logger)
        : hub_(hub),
          logger_(std::move(logger)) {}

    void write(vlog::LogLevel level, const char* source_path, int line, std::string_view message) override {
        // The record owns copies of the texts because it outlives this call. Time and thread id
        // are taken here, since delivery happens later on another thread. A null path becomes an
        // empty string.
        vlog::QueuedRecord record{logger_,
                                  level,
                                  source_path != nullptr ? source_path : "",
                                  line,
                                  std::string(message),
                                  logTimeNs(),
                                  static_cast<unsigned long>(pthread_self())};
        // The record has been moved from, so the fallback prints the original message. Only a
        // closed queue leads here; a line dropped because the queue is full is not printed.
        if (hub_.queue.push(std::move(record)) == vlog::RecordQueue::Push::kClosed) {
            vlog::writeToConsole(level, message);
        }
    }

    void flush(std::chrono::milliseconds max_wait) override {
        if (hub_.queue.isClosed()) {
            return;  // nothing waits any more: lines already go to the console
        }
        if (PyGILState_Check()) {
            max_wait = std::chrono::milliseconds::zero();  // the delivery thread needs the lock this thread holds
        }
        for (const vlog::QueuedRecord& record : hub_.queue.drain(max_wait)) {
            vlog::writeToConsole(record.level, record.message);
        }
    }

private:
    LogHub& hub_;
    const std::string logger_;
};

}  // namespace

// The interpreter lock keeps two modules from both finding nothing and making separate hubs.
LogHub& logHub() {
    if (void* const found = py::get_shared_data(kHubKey)) {
        return *static_cast<LogHub*>(found);
    }
    auto* const made = new LogHub();
    py::set_shared_data(kHubKey, made);
    return *made;
}

vlog::Sink* pythonLogRoute(const std::string& logger_name) {
    LogHub& hub = logHub();
    // Runs before the map is touched, so if starting delivery throws, no route is stored and a
    // later call tries again.
    ensureDelivery(hub);
    // This module's routes, one per logger name; guarded by the interpreter lock.
    static auto* const routes = new std::map<std::string, PythonRoute*>();
    // A new name inserts a null pointer, which the check below replaces; a known name gets its
    // existing route back.
    PythonRoute*& route = (*routes)[logger_name];
    if (route == nullptr) {
        route = new PythonRoute(hub, logger_name);
    }
    return route;
}

}  // namespace vorn::bindings
