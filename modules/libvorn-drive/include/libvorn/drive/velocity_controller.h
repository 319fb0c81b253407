#pragma once

#include "libvorn/foundation/types.h"

namespace libvorn::drive {

// One velocity axis: feed-forward on the reference plus PID on the error, with
// the derivative taken on the (filtered) measurement and back-calculation
// anti-windup while the output is clamped. Unit-agnostic: the command comes out
// in the unit of the reference.
class VelocityController {
public:
    VelocityController(const foundation::PidGains& gains, const foundation::Feedforward& ff);

    void setGains(const foundation::PidGains& gains);        // state kept
    void setFeedforward(const foundation::Feedforward& ff);  // state kept
    foundation::PidGains& gains();
    const foundation::PidGains& gains() const;
    foundation::Feedforward& ff();
    const foundation::Feedforward& ff() const;

    // dt: seconds since the previous call; u_max: output limit (its magnitude;
    // +inf for none). Writes *saturated when given. Returns the clamped command.
    // The state stays finite: a non-finite measurement, a subnormal dt or an
    // update that would overflow leaves that part of the state unchanged (and
    // logs a warning); the command of that call may still be NaN.
    double compute(double w_ref, double a_ref, double w_meas, double dt, double u_max, bool* saturated = nullptr);
    void reset();  // integral, previous measurement and filtered derivative to 0

private:
    foundation::PidGains gains_;
    foundation::Feedforward ff_;
    double integral_ = 0.0;  // error x seconds
    double previous_measurement_ = 0.0;
    double filtered_derivative_ = 0.0;  // of the measurement, per second
    double derivative_alpha_ = 0.3;     // weight of the newest derivative sample
    double back_calculation_gain_ = 0.4;
};

}  // namespace libvorn::drive
