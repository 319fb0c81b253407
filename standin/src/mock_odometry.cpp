/*
 * Keeps one pose that setPose replaces and getPose copies out under the same mutex, so no reader
 * gets a half-written pose; reads are counted in an atomic outside the lock.
 */
#include "velkor/mock_odometry.h"

namespace velkor::odometry {

MockOdometry::MockOdometry(const libvorn::foundation::Pose& pose)
    : pose_(pose) {}

libvorn::foundation::Pose MockOdometry::getPose() {
    libvorn::foundation::Pose pose;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pose = pose_;
    }
    read_count_.fetch_add(1, std::memory_order_relaxed);
    return pose;
}

void MockOdometry::setPose(const libvorn::foundation::Pose& pose) {
    std::lock_guard<std::mutex> lock(mutex_);
    pose_ = pose;
}

std::uint64_t MockOdometry::readCount() const { return read_count_.load(std::memory_order_relaxed); }

}  // namespace velkor::odometry
