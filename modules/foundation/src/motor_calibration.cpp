#include <cmath>
#include <stdexcept>

#include "libvorn/hal/motor/IMotor.h"

namespace libvorn::hal::motor {

void MotorCalibration::validate() const {
    // Written so that NaN fails every range check. An infinite factor is no
    // usable scale either: a still wheel would read 0 x inf = NaN rad/s.
    if (!(ticks_to_rad > 0.0) || std::isinf(ticks_to_rad)) {
        throw std::invalid_argument("MotorCalibration: ticks_to_rad must be > 0");
    }
    if (!(vel_lpf_alpha >= 0.0 && vel_lpf_alpha <= 1.0)) {
        throw std::invalid_argument("MotorCalibration: vel_lpf_alpha must be in [0, 1]");
    }
    if (has_pid_gains && !(std::isfinite(kp) && std::isfinite(ki) && std::isfinite(kd))) {
        throw std::invalid_argument("MotorCalibration: pid gains must be finite");
    }
}

}  // namespace libvorn::hal::motor
