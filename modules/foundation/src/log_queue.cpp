/*
 * Bounded queue between threads that push log records and a worker that writes them. The worker
 * loops over waitForRecords, pop and finished; the last call is what lets drain see progress. One
 * mutex guards the records, the counters and the closed flag.
 */
#include "libvorn/foundation/log_queue.h"

#include <iterator>
#include <utility>

namespace libvorn::foundation::log {

RecordQueue::RecordQueue(std::size_t capacity)
    : sync_(new Sync()),
      capacity_(capacity) {}

RecordQueue::~RecordQueue() { delete sync_; }

RecordQueue::Push RecordQueue::push(QueuedRecord record) {
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        if (closed_) {
            return Push::kClosed;
        }
        // A full queue refuses the new record and keeps the older ones, so push never waits for
        // space.
        if (records_.size() >= capacity_) {
            ++dropped_;
            return Push::kDropped;
        }
        records_.push_back(std::move(record));
        ++accepted_;
    }
    sync_->ready.notify_one();
    return Push::kQueued;
}

// False means closed and empty, the worker's signal to end. True reserves nothing: drain or close
// may empty the queue before pop.
bool RecordQueue::waitForRecords() {
    std::unique_lock<std::mutex> lock(sync_->mutex);
    sync_->ready.wait(lock, [this] { return closed_ || !records_.empty(); });
    return !records_.empty();
}

std::optional<QueuedRecord> RecordQueue::pop() {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    if (records_.empty()) {
        return std::nullopt;
    }
    std::optional<QueuedRecord> record(std::move(records_.front()));
    records_.pop_front();
    return record;
}

// Call once per popped record, after handling it; otherwise drain waits out its full limit.
void RecordQueue::finished() {
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        ++finished_;
    }
    sync_->progress.notify_all();
}

std::uint64_t RecordQueue::takeDropped() {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return std::exchange(dropped_, 0);
}

std::vector<QueuedRecord> RecordQueue::drain(std::chrono::milliseconds max_wait) {
    std::unique_lock<std::mutex> lock(sync_->mutex);
    // Fixing the target now keeps later pushes from prolonging the wait.
    const std::uint64_t target = accepted_;
    if (sync_->progress.wait_for(lock, max_wait, [&] { return closed_ || finished_ >= target; })) {
        return {};
    }
    // On timeout the caller gets what is still queued, including records pushed during the wait. A
    // record the worker has already popped is not among them.
    return takeAllLocked();
}

std::vector<QueuedRecord> RecordQueue::close() {
    std::vector<QueuedRecord> rest;
    {
        std::lock_guard<std::mutex> lock(sync_->mutex);
        closed_ = true;
        rest = takeAllLocked();
    }
    // Wakes idle workers and pending drain calls, whose predicates both test closed_.
    sync_->ready.notify_all();
    sync_->progress.notify_all();
    return rest;
}

bool RecordQueue::isClosed() const {
    std::lock_guard<std::mutex> lock(sync_->mutex);
    return closed_;
}

// Holding the mutex across the fork keeps the child's copy of the queue consistent.
void RecordQueue::lockForFork() { sync_->mutex.lock(); }

void RecordQueue::unlockAfterFork() { sync_->mutex.unlock(); }

void RecordQueue::resetInChild() {
    sync_ = new Sync();  // the old one stays locked, and allocated, for good
    records_.clear();
    accepted_ = finished_ = dropped_ = 0;
    closed_ = false;
}

std::vector<QueuedRecord> RecordQueue::takeAllLocked() {
    std::vector<QueuedRecord> taken(std::make_move_iterator(records_.begin()), std::make_move_iterator(records_.end()));
    records_.clear();
    // Taken records count as finished because no worker will report them, which keeps later drain
    // targets reachable.
    finished_ += taken.size();
    return taken;
}

}  // namespace libvorn::foundation::log
