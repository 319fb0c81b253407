#pragma once

#include <bit>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "libvorn/foundation/types.h"
#include "libvorn/localization/particle_cloud.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/surface_index.h"

// The log-likelihood of one observation for a particle's pose: a Gaussian term
// per measured pose axis plus one term per surface reading, scored against the
// table map. Built once per observation, so everything that depends on the
// observation alone (floored sigmas and their logarithms) is computed once,
// not once per particle.

namespace libvorn::localization {

// Whether l - exp(e) is l itself, told without computing exp: true only when
// exp(e) lies below 2^-55 |l|, under half the spacing of doubles at l on
// either side, for a normal, finite l (2^(E - 56) with 2^E <= |l| leaves a
// factor two for exp's own error). False for anything else, NaN e included.
// Branch-free, so that loops over particles can use vectors.
inline bool negligibleExp(double l, double e) {
    const int biased_exponent = static_cast<int>((std::bit_cast<std::uint64_t>(l) >> 52) & 0x7ff);
    const bool special = (biased_exponent == 0) | (biased_exponent == 0x7ff);
    return !special & (e < static_cast<double>(biased_exponent - 1023 - 56) * std::numbers::ln2);
}

// One pose axis: -0.5 (e / s)^2 - ln s with s = max(sigma, kMinPoseSigma).
// An axis whose sigma or observed value is not finite is unmeasured: it adds
// nothing here and is not redrawn by injection.
struct AxisTerm {
    bool measured = false;
    double sigma = 1.0;  // m or rad, floored; meaningful when measured
    double log_sigma = 0.0;

    AxisTerm() = default;
    AxisTerm(double raw_sigma, float observed);
    double operator()(double error) const {
        if (!measured) {
            return 0.0;
        }
        const double z = error / sigma;
        return -0.5 * z * z - log_sigma;
    }
};

class ObservationLikelihood {
public:
    // Penalties, in log-likelihood, of a surface reading that disagrees with the map.
    static constexpr double kMissedHitPenalty = 0.5;  // detected, but not within the hit threshold
    static constexpr double kFalseHitPenalty = 1.0;   // reported absent, but within the hit threshold

    // An observation that measures nothing: every pose scores 0.
    ObservationLikelihood() = default;
    explicit ObservationLikelihood(const Observation& observation) { assign(observation); }

    // Takes the constants of `observation`. The storage for surface readings
    // is kept, so this allocates only for more readings than seen before.
    // With a false_reading_probability p > 0 every surface reading's term t
    // becomes a mixture with a false reading, which tells nothing:
    // peak + ln((1 - p) exp(t - peak) + p), peak being the reading's best
    // term (-ln s detected, 0 absent); so one reading costs a particle at
    // most ln(1 / p) against another.
    void assign(const Observation& observation, double false_reading_probability = 0.0);

    // Log-likelihood of the observation for a particle at `pose` (x, y in m,
    // heading in rad), the sum of:
    // - the axis terms of y, x and heading, with the errors pose - observed
    //   (float subtractions; the heading error wrapped in double);
    // - when `surfaces` is given, per surface reading, with d the distance (cm)
    //   from the sensor projected from the pose to the nearest surface of its
    //   kind, s = max(sigma_cm, kMinSurfaceSigma_cm) and r = d / s:
    //   detected: -r^2 / 2 - ln s, and -kMissedHitPenalty more when the sensor
    //   is not within the kind's hit threshold; reported absent: -(r^2 / 2 +
    //   kFalseHitPenalty) within the threshold, else -exp(-r^2 / 2).
    // Without a table map (nullptr) surface readings score nothing.
    double operator()(const foundation::Pose& pose, const SurfaceIndex* surfaces) const;
    // The log-likelihood of each particle's pose, into `out` (one per particle).
    void score(std::span<const Particle> particles, const SurfaceIndex* surfaces, std::span<double> out) const;

    // The pose axes' terms alone.
    double poseTerms(const foundation::Pose& pose) const;
    // The largest log-likelihood a pose can score (every measured axis and
    // reading on its mark), and the number of terms (measured axes, and
    // readings when there is a map to score them against).
    double peak(bool with_map) const { return pose_peak_ + (with_map ? surface_peak_ : 0.0); }
    int terms(bool with_map) const { return pose_terms_ + (with_map ? static_cast<int>(surfaces_.size()) : 0); }
    bool measuresPose() const { return x_.measured || y_.measured || heading_.measured; }

    const AxisTerm& x() const { return x_; }
    const AxisTerm& y() const { return y_; }
    const AxisTerm& heading() const { return heading_; }

private:
    struct SurfaceTerm {
        Observation::SurfaceKind kind = Observation::SurfaceKind::LINE;
        map::SensorOffset sensor{};  // cm, robot frame
        bool detected = true;
        double sigma_cm = 1.0;  // floored
        double log_sigma = 0.0;
    };
    // Adds the surface readings' terms of the poses poseAt(0 .. count) to ll[0 .. count).
    template <class PoseAt>
    void addSurfaceTerms(std::size_t count, PoseAt poseAt, const SurfaceIndex* surfaces, double* ll) const;

    foundation::Pose observed_{};  // m and rad
    AxisTerm x_, y_, heading_;
    std::vector<SurfaceTerm> surfaces_;
    double pose_peak_ = 0.0;
    double surface_peak_ = 0.0;
    int pose_terms_ = 0;
    // The false-reading mixture: off when p is 0.
    bool mixture_ = false;
    double true_share_ = 1.0;   // 1 - p
    double false_share_ = 0.0;  // p
};

}  // namespace libvorn::localization
