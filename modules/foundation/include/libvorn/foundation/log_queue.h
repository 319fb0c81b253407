#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "libvorn/foundation/log.h"

// Hand-over of log lines from any thread to one consumer thread that passes
// them on (to Python's logging, which needs its interpreter lock). Producers
// only ever hold the queue's own lock, for a copy-free append: they never
// wait for the consumer, and a full queue drops the line and counts it.

namespace libvorn::foundation::log {

struct QueuedRecord {
    std::string logger;  // name of the destination logger
    LogLevel level = kInfo;
    std::string source_path;
    int line = 0;  // of the call site in source_path; 0 when unknown
    std::string message;
    std::int64_t time_ns = 0;  // wall clock when logged, ns since the Unix epoch
    unsigned long thread = 0;  // pthread_self() of the logging thread
};

class RecordQueue {
public:
    enum class Push { kQueued, kDropped, kClosed };

    explicit RecordQueue(std::size_t capacity);
    ~RecordQueue();
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // Any thread. kDropped: the queue was full; kClosed: the consumer is gone
    // for good, the caller writes the record elsewhere.
    Push push(QueuedRecord record);

    // Consumer: blocks until a record waits (true) or the queue is closed (false).
    bool waitForRecords();
    // Consumer: the oldest waiting record, if any; call finished() once it is handed on.
    std::optional<QueuedRecord> pop();
    void finished();
    // Records dropped since the previous call.
    std::uint64_t takeDropped();

    // Any thread: waits at most `max_wait` until every record queued before the
    // call is finished. When that time runs out, the records still waiting are
    // taken out and returned, oldest first, for the caller to write elsewhere.
    std::vector<QueuedRecord> drain(std::chrono::milliseconds max_wait);

    // From now on push() answers kClosed and waitForRecords() false; returns
    // the records that were still waiting, oldest first.
    std::vector<QueuedRecord> close();
    bool isClosed() const;

    // Around fork(): the forking thread holds the lock across the fork, so
    // that the child's copy of the queue is consistent. In the child only the
    // forking thread lives on; the records waiting belong to the parent's
    // consumer and are discarded there, and the queue accepts records again.
    void lockForFork();
    void unlockAfterFork();
    void resetInChild();

private:
    // Replaced, never destroyed, in a forked child: the parent's threads may
    // be recorded as waiters in it.
    struct Sync {
        std::mutex mutex;
        std::condition_variable ready;     // a record waits, or the queue closed
        std::condition_variable progress;  // `finished_` moved, or the queue closed
    };

    std::vector<QueuedRecord> takeAllLocked();

    Sync* sync_;
    const std::size_t capacity_;
    std::deque<QueuedRecord> records_;
    std::uint64_t accepted_ = 0;  // records ever queued
    std::uint64_t finished_ = 0;  // of those: handed on, or taken out by drain() or close()
    std::uint64_t dropped_ = 0;   // since the last takeDropped()
    bool closed_ = false;
};

}  // namespace libvorn::foundation::log
