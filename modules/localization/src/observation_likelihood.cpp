#include "libvorn/localization/observation_likelihood.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/units.h"
#include "libvorn/localization/cpu_features.h"
#include "libvorn/localization/fast_exp_log.h"

namespace libvorn::localization {
namespace {

// The foundation's factor as a float: surface readings are scored in float centimetres.
constexpr float kCmPerM = static_cast<float>(foundation::kCmPerM);

// +0 or v, by a mask of all zeros or all ones: subtracting it selects
// without a conditional floating-point operation (x - +0 is x, bit for bit),
// so that loops over particles compile to vectors.
double maskedTerm(double v, std::uint64_t mask) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) & mask);
}
std::uint64_t maskOf(std::uint8_t flag) { return 0u - static_cast<std::uint64_t>(flag); }

// The product of a particle's mixtures never goes below this (it is at least
// p^readings): its logarithm stays finite.
constexpr double kSmallestMixture = 1e-300;

// The false-reading mixture over a block: mixed[k] *= true_share e^(term[k]
// - peak) + false_share; and ll[k] += peaks + ln mixed[k]. Vectors of the
// baseline width, or twice as wide where the processor has them: the same
// operations (no fused steps), so the same bits.
struct MixtureArithmetic {
    static inline __attribute__((always_inline)) void mix(double* mixed, const double* term, std::size_t n,
                                                          double true_share, double false_share, double peak) {
        for (std::size_t k = 0; k < n; ++k) {
            mixed[k] *= true_share * fast_math::expNonPositive(term[k] - peak) + false_share;
        }
    }
    static inline __attribute__((always_inline)) void addLogs(double* ll, const double* mixed, std::size_t n,
                                                              double peaks) {
        for (std::size_t k = 0; k < n; ++k) {
            // At least p^readings; kept normal for the logarithm.
            ll[k] += peaks + fast_math::logPositive(fast_math::atLeast(mixed[k], kSmallestMixture));
        }
    }
};

#if defined(VORN_RUNTIME_DISPATCH)
__attribute__((target("avx2"))) void mixWide(double* mixed, const double* term, std::size_t n, double true_share,
                                             double false_share, double peak) {
    MixtureArithmetic::mix(mixed, term, n, true_share, false_share, peak);
}
__attribute__((target("avx2"))) void addLogsWide(double* ll, const double* mixed, std::size_t n, double peaks) {
    MixtureArithmetic::addLogs(ll, mixed, n, peaks);
}
#endif

// True when every term of the block is `peak`: an absent reading that no
// particle's sensor came near. Each mixture then is true_share e^0 +
// false_share, the same bits without the exponentials.
bool allAtPeak(const double* term, std::size_t n, double peak) {
    std::size_t off = 0;
    for (std::size_t k = 0; k < n; ++k) {
        off += term[k] != peak;
    }
    return off == 0;
}

void mixReading(double* mixed, const double* term, std::size_t n, double true_share, double false_share, double peak) {
    if (allAtPeak(term, n, peak)) {
        const double at_peak = true_share + false_share;  // e^0 is exactly 1
        for (std::size_t k = 0; k < n; ++k) {
            mixed[k] *= at_peak;
        }
        return;
    }
#if defined(VORN_RUNTIME_DISPATCH)
    if (cpu::hasAvx2Fma()) {
        mixWide(mixed, term, n, true_share, false_share, peak);
        return;
    }
#endif
    MixtureArithmetic::mix(mixed, term, n, true_share, false_share, peak);
}

void addMixtureLogs(double* ll, const double* mixed, std::size_t n, double peaks) {
#if defined(VORN_RUNTIME_DISPATCH)
    if (cpu::hasAvx2Fma()) {
        addLogsWide(ll, mixed, n, peaks);
        return;
    }
#endif
    MixtureArithmetic::addLogs(ll, mixed, n, peaks);
}

// The pose of particle i, for addSurfaceTerms.
struct ParticlePoses {
    std::span<const Particle> particles;
    const foundation::Pose& operator()(std::size_t i) const { return particles[i].pose; }
};

// One reading's terms over a block of particles, in steps: load the poses
// (one float sine and cosine per particle, shared by all readings), project
// the sensor, then score it detected or absent. The loops without calls have
// no branches, so that they compile to vectors; the steps are inlined into
// one function so that the compiler sees the arrays as that function's own.
class SurfaceBlock {
public:
    static constexpr std::size_t kSize = 64;  // particles

    template <class PoseAt>
    __attribute__((always_inline)) void load(PoseAt poseAt, std::size_t first, std::size_t count) {
        n_ = count;
        for (std::size_t k = 0; k < n_; ++k) {
            const foundation::Pose& pose = poseAt(first + k);
            x_cm_[k] = pose.x * kCmPerM;
            y_cm_[k] = pose.y * kCmPerM;
            cos_h_[k] = std::cos(pose.heading);
            sin_h_[k] = std::sin(pose.heading);
        }
    }

    // The sensor's table positions and their cells, in a pass of their own:
    // the processor overlaps more queries when nothing else is between them.
    __attribute__((always_inline)) void project(map::SensorOffset sensor, const SegmentGrid& grid) {
        for (std::size_t k = 0; k < n_; ++k) {
            const TablePoint p = projectSensor(x_cm_[k], y_cm_[k], cos_h_[k], sin_h_[k], sensor);
            sensor_x_cm_[k] = p.x_cm;
            sensor_y_cm_[k] = p.y_cm;
            cell_[k] = grid.cellAt(p.x_cm, p.y_cm);
        }
    }

    // out[k] - r^2 / 2 - ln s, and kMissedHitPenalty less without a hit.
    __attribute__((always_inline)) void scoreDetected(const SegmentGrid& grid, double sigma_cm, double log_sigma,
                                                      double* out) {
        grid.nearestEach(sensor_x_cm_, sensor_y_cm_, cell_, n_, distance_cm_, hit_);
        for (std::size_t k = 0; k < n_; ++k) {
            const double r = static_cast<double>(distance_cm_[k]) / sigma_cm;
            const double q = 0.5 * r * r;
            const double l = out[k] - q - log_sigma;
            out[k] = l - maskedTerm(ObservationLikelihood::kMissedHitPenalty, ~maskOf(hit_[k]));
        }
    }

    // out[k] - (r^2 / 2 + kFalseHitPenalty) with a hit, else out[k] - exp(-r^2 / 2).
    __attribute__((always_inline)) void scoreAbsent(const SegmentGrid& grid, double sigma_cm, double* out) {
        queryWhereTheTermCounts(grid, sigma_cm, out);
        for (std::size_t k = 0; k < n_; ++k) {
            const double r = static_cast<double>(distance_cm_[k]) / sigma_cm;
            const double q = 0.5 * r * r;
            const double e = -0.5 * r * r;
            exponent_[k] = e;
            needed_[k] = !hit_[k] & !negligibleExp(out[k], e);
            out[k] -= maskedTerm(q + ObservationLikelihood::kFalseHitPenalty, maskOf(hit_[k]));
        }
        const std::size_t exponentials = pack(needed_);
        for (std::size_t j = 0; j < exponentials; ++j) {
            const std::size_t k = pending_[j];
            out[k] -= std::exp(exponent_[k]);
        }
    }

private:
    // Distances and hits of the absent reading's sensors. Where the cell
    // proves no hit and a distance whose exp(-r^2 / 2) cannot change the sum
    // (the term is monotonic in the distance; a zero floor never qualifies),
    // the floor scores the same as the query, which is then skipped.
    __attribute__((always_inline)) void queryWhereTheTermCounts(const SegmentGrid& grid, double sigma_cm,
                                                                const double* out) {
        for (std::size_t k = 0; k < n_; ++k) {
            distance_cm_[k] = grid.quietFloor(cell_[k]);
            hit_[k] = 0;
        }
        for (std::size_t k = 0; k < n_; ++k) {
            const double r = static_cast<double>(distance_cm_[k]) / sigma_cm;
            needed_[k] = !negligibleExp(out[k], -0.5 * r * r);
        }
        std::size_t queries = 0;
        for (std::size_t k = 0; k < n_; ++k) {
            queries += needed_[k];
        }
        if (queries == n_) {
            // Every particle (a dense map): nothing to pack.
            grid.nearestEach(sensor_x_cm_, sensor_y_cm_, cell_, n_, distance_cm_, hit_);
            return;
        }
        queries = 0;
        for (std::size_t k = 0; k < n_; ++k) {
            pending_[queries] = static_cast<std::uint8_t>(k);
            query_x_cm_[queries] = sensor_x_cm_[k];
            query_y_cm_[queries] = sensor_y_cm_[k];
            query_cell_[queries] = cell_[k];
            queries += needed_[k];
        }
        grid.nearestEach(query_x_cm_, query_y_cm_, query_cell_, queries, query_distance_cm_, query_hit_);
        for (std::size_t j = 0; j < queries; ++j) {
            distance_cm_[pending_[j]] = query_distance_cm_[j];
            hit_[pending_[j]] = query_hit_[j];
        }
    }

    // The particles whose flag is set, packed at the front of pending_; their count.
    __attribute__((always_inline)) std::size_t pack(const std::uint8_t* flags) {
        std::size_t count = 0;
        for (std::size_t k = 0; k < n_; ++k) {
            pending_[count] = static_cast<std::uint8_t>(k);
            count += flags[k];
        }
        return count;
    }

    std::size_t n_ = 0;  // particles in the block
    // Robot positions (cm), cosine and sine of the heading.
    float x_cm_[kSize], y_cm_[kSize], cos_h_[kSize], sin_h_[kSize];
    // The sensor's table positions (cm) and their cells; the grid's answers there.
    float sensor_x_cm_[kSize], sensor_y_cm_[kSize];
    std::uint32_t cell_[kSize];
    float distance_cm_[kSize];
    std::uint8_t hit_[kSize];
    // Absent readings: which particles need a query, then an exponential;
    // the exponents; the particles concerned, packed.
    std::uint8_t needed_[kSize];
    double exponent_[kSize];
    std::uint8_t pending_[kSize];
    // The packed queries and their answers.
    float query_x_cm_[kSize], query_y_cm_[kSize];
    std::uint32_t query_cell_[kSize];
    float query_distance_cm_[kSize];
    std::uint8_t query_hit_[kSize];
};

}  // namespace

template <class PoseAt>
inline __attribute__((always_inline)) void ObservationLikelihood::addSurfaceTerms(std::size_t count, PoseAt poseAt,
                                                                                  const SurfaceIndex* surfaces,
                                                                                  double* ll) const {
    if (surfaces == nullptr || surfaces_.empty()) {
        return;
    }
    // Reading by reading over a block of particles: each particle still
    // takes its readings' terms in order.
    SurfaceBlock block;
    for (std::size_t first = 0; first < count; first += SurfaceBlock::kSize) {
        block.load(poseAt, first, std::min(SurfaceBlock::kSize, count - first));
        const std::size_t n = std::min(SurfaceBlock::kSize, count - first);
        // The mixture needs each reading's own term: scored from zero, mixed
        // into a product per particle, whose logarithm is taken once.
        double term[SurfaceBlock::kSize];
        double mixed[SurfaceBlock::kSize];
        if (mixture_) {
            std::fill_n(mixed, n, 1.0);
        }
        double peaks = 0.0;
        for (const SurfaceTerm& m : surfaces_) {
            const SegmentGrid& grid = m.kind == Observation::SurfaceKind::LINE ? surfaces->lines() : surfaces->walls();
            block.project(m.sensor, grid);
            double* out = ll + first;
            // An absent reading skips the queries whose term is negligible
            // against what the particle has scored so far; for the mixture
            // that is against the reading's own scale: it starts at -1.
            const double start = m.detected ? 0.0 : -1.0;
            if (mixture_) {
                std::fill_n(term, n, start);
                out = term;
            }
            if (m.detected) {
                block.scoreDetected(grid, m.sigma_cm, m.log_sigma, out);
            } else {
                block.scoreAbsent(grid, m.sigma_cm, out);
            }
            if (mixture_) {
                const double peak = (m.detected ? -m.log_sigma : 0.0) + start;
                peaks += peak - start;
                mixReading(mixed, term, n, true_share_, false_share_, peak);
            }
        }
        if (mixture_) {
            addMixtureLogs(ll + first, mixed, n, peaks);
        }
    }
}

AxisTerm::AxisTerm(double raw_sigma, float observed) {
    if (std::isfinite(raw_sigma) && std::isfinite(observed)) {
        measured = true;
        sigma = std::max(raw_sigma, kMinPoseSigma);
        log_sigma = std::log(sigma);
    }
}

void ObservationLikelihood::assign(const Observation& observation, double false_reading_probability) {
    observed_ = observation.pose;
    x_ = AxisTerm(observation.sigma[0], observed_.x);
    y_ = AxisTerm(observation.sigma[1], observed_.y);
    heading_ = AxisTerm(observation.sigma[2], observed_.heading);
    surfaces_.clear();
    pose_peak_ = 0.0;
    surface_peak_ = 0.0;
    pose_terms_ = 0;
    for (const AxisTerm* axis : {&x_, &y_, &heading_}) {
        if (axis->measured) {
            pose_peak_ -= axis->log_sigma;
            ++pose_terms_;
        }
    }
    for (const Observation::SurfaceMeasurement& m : observation.surface_measurements) {
        const double s = std::max(kMinSurfaceSigma_cm, m.sigma_cm);
        surfaces_.push_back(SurfaceTerm{m.kind, m.sensor, m.detected, s, std::log(s)});
        surface_peak_ -= m.detected ? std::log(s) : 0.0;
    }
    mixture_ = false_reading_probability > 0.0;
    if (mixture_) {
        true_share_ = 1.0 - false_reading_probability;
        false_share_ = false_reading_probability;
    }
}

double ObservationLikelihood::poseTerms(const foundation::Pose& pose) const {
    const double ex = static_cast<double>(pose.x - observed_.x);
    const double ey = static_cast<double>(pose.y - observed_.y);
    // Wrapped in double, not rounded to float. At the wrap's end the error may
    // come out as -pi where pi is meant: the square is the same.
    const double eh = foundation::wrapAngle(static_cast<double>(pose.heading - observed_.heading));
    return y_(ey) + x_(ex) + heading_(eh);
}

double ObservationLikelihood::operator()(const foundation::Pose& pose, const SurfaceIndex* surfaces) const {
    double ll = poseTerms(pose);
    addSurfaceTerms(1, [&pose](std::size_t) -> const foundation::Pose& { return pose; }, surfaces, &ll);
    return ll;
}

void ObservationLikelihood::score(std::span<const Particle> particles, const SurfaceIndex* surfaces,
                                  std::span<double> out) const {
    for (std::size_t i = 0; i < particles.size(); ++i) {
        out[i] = poseTerms(particles[i].pose);
    }
    addSurfaceTerms(particles.size(), ParticlePoses{particles}, surfaces, out.data());
}

}  // namespace libvorn::localization
