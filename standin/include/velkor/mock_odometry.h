#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "libvorn/foundation/types.h"
#include "libvorn/odometry/IOdometry.h"

namespace velkor::odometry {

// Odometry that answers a pose set from outside. Safe to read from any thread
// while another thread sets the pose.
class MockOdometry : public libvorn::odometry::IOdometry {
public:
    explicit MockOdometry(const libvorn::foundation::Pose& pose = {});

    libvorn::foundation::Pose getPose() override;  // counts as one read
    void setPose(const libvorn::foundation::Pose& pose);
    std::uint64_t readCount() const;  // getPose calls answered so far

private:
    mutable std::mutex mutex_;
    libvorn::foundation::Pose pose_;
    std::atomic<std::uint64_t> read_count_{0};
};

}  // namespace velkor::odometry
