#pragma once

#include <optional>
#include <string>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/pose_tracker.h"
#include "libvorn/localization/records.h"

// What a localization service tells about every step it applies, in the order
// the steps took its filter lock, each with the estimate after it. A recording
// (libvorn/localization/recording.h) is one.

namespace libvorn::localization {

// Called under the service's filter lock: each call must be quick (no file
// I/O) and must not call back into the service. `time_s` is the step's time,
// s: the program's own when it passed one, else the steady clock since the
// service was constructed.
class IStepSink {
public:
    virtual ~IStepSink() = default;

    // A tick's odometry reading that reached the filter.
    virtual void addTick(const foundation::Pose& reading, const foundation::Pose& estimate, double time_s) = 0;
    // An observation, with the odometry reading observe() took (empty without
    // an odometry, or when the read threw); `forced` past the fix gate.
    virtual void addObservation(const Observation& observation, const std::optional<foundation::Pose>& reading,
                                const foundation::Pose& estimate, bool forced, double time_s) = 0;
    // A seed asked for by the program, with the odometry reading it took.
    virtual void addSeed(const SeedRequest& request, const std::optional<foundation::Pose>& reading,
                         const foundation::Pose& estimate, double time_s) = 0;
    // Why the sink stopped taking steps before it was detached (e.g. a write
    // that failed), or empty. Thread-safe.
    virtual std::optional<std::string> failure() const = 0;
};

}  // namespace libvorn::localization
