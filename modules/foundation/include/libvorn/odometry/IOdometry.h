#pragma once

#include "libvorn/foundation/types.h"

namespace libvorn::odometry {

// Dead-reckoned pose source. getPose must stay the third virtual operation; it
// is called from native worker threads without the interpreter lock.
struct IOdometry {
    virtual ~IOdometry() = default;
    virtual void update() {}
    virtual foundation::Pose getPose() = 0;  // table frame, metres and radians
};

}  // namespace libvorn::odometry
