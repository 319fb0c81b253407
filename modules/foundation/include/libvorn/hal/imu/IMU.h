#pragma once

#include <cstdint>

namespace libvorn::hal::imu {

// Inertial unit of the hardware layer. The drive relies on the first two data
// members and on readGyro being the fifth virtual operation; the desktop
// implementation answers the rates last given to setRates.
class IMU {
public:
    IMU() = default;
    IMU(std::int32_t yaw_axis, float yaw_scale)
        : yaw_axis(yaw_axis),
          yaw_scale(yaw_scale) {}

    virtual ~IMU() = default;
    virtual bool initialize() { return true; }
    virtual void calibrate() {}
    virtual void readAccel(float out[3]) { out[0] = out[1] = out[2] = 0.0f; }
    // Angular rates about the sensor's x, y, z axes, rad/s.
    virtual void readGyro(float out[3]) {
        out[0] = rates_[0];
        out[1] = rates_[1];
        out[2] = rates_[2];
    }

    void setRates(float x, float y, float z) {
        rates_[0] = x;
        rates_[1] = y;
        rates_[2] = z;
    }

    std::int32_t yaw_axis = 0;  // 1: first rate is yaw, 2: second, anything else: third
    float yaw_scale = 1.0f;     // multiplies the selected rate

private:
    float rates_[3] = {0.0f, 0.0f, 0.0f};  // rad/s
};

// Index of the robot's yaw rate among readGyro's three rates: yaw_axis 1
// selects the first, 2 the second, any other value (0 included) the third.
inline int yawRateIndex(std::int32_t yaw_axis) { return yaw_axis == 1 ? 0 : (yaw_axis == 2 ? 1 : 2); }

}  // namespace libvorn::hal::imu
