/*
 * Turns waypoints into a timed path for a robot that can translate and turn independently, and
 * samples it at a given time. The constructor splits the waypoints into turns on the spot and
 * drives, and lays dense knots along them whose derivatives are taken with respect to a path
 * coordinate q. time then gives every knot a speed and a time within the limits, and sample
 * interpolates between two knots. fromStates builds the other form, a list of ready-timed states;
 * a non-empty states_ makes sample and duration use that list instead of the knots.
 */
#include "libvorn/drive/trajectory.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "libvorn/foundation/angles.h"
#include "libvorn/foundation/hypot.h"

namespace libvorn::drive {
namespace {

using Knot = HolonomicTrajectory::Knot;

constexpr double kKnotSpacing_m = 0.001;    // arc length between knots on a drive
constexpr double kKnotSpacing_rad = 0.002;  // heading between knots on a turn on the spot
// Short legs still get a smooth shape: a 6 mm leg gets 16 intervals instead of 6.
constexpr int kMinKnotsPerLeg = 16;
// Closer waypoints are one position, where the robot turns on the spot (a
// robot that has settled on the first lies within its tolerance of it).
constexpr double kSamePosition_m = 0.005;
// Share of the acceleration limits that the path's bends may take at speed;
// the rest stays for speeding up and braking along the path.
constexpr double kBendShare = 0.9;
// Starting value of the caps below, which each applicable limit then lowers.
constexpr double kInf = std::numeric_limits<double>::infinity();

void requirePositive(double value, const char* field) {
    if (!(std::isfinite(value) && value > 0.0)) {
        throw std::invalid_argument(std::string("TrajectoryConfig: ") + field + " must be finite and > 0");
    }
}

void requireNonNegative(double value, const char* field) {
    if (!(std::isfinite(value) && value >= 0.0)) {
        throw std::invalid_argument(std::string("TrajectoryConfig: ") + field + " must be finite and >= 0");
    }
}

bool samePosition(const foundation::Pose& a, const foundation::Pose& b) {
    return foundation::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y) <= kSamePosition_m;
}

struct Vec {
    double x = 0.0;
    double y = 0.0;
};

// A zero vector stays zero instead of becoming NaN; tangentAt relies on this when two chords
// cancel.
Vec unit(Vec v) {
    const double length = foundation::hypot(v.x, v.y);
    return length > 0.0 ? Vec{v.x / length, v.y / length} : Vec{};
}

Vec chord(const foundation::Pose& from, const foundation::Pose& to) {
    return {static_cast<double>(to.x) - from.x, static_cast<double>(to.y) - from.y};
}

// Direction of the path at waypoint m of a drive through points[first..last]:
// the chord at the ends, the bisector of both chords in between.
Vec tangentAt(const std::vector<TrajectoryWaypoint>& points, std::size_t m, std::size_t first, std::size_t last) {
    if (m == first) {
        return unit(chord(points[m].pose, points[m + 1].pose));
    }
    if (m == last) {
        return unit(chord(points[m - 1].pose, points[m].pose));
    }
    const Vec before = unit(chord(points[m - 1].pose, points[m].pose));
    const Vec after = unit(chord(points[m].pose, points[m + 1].pose));
    const Vec bisector = unit({before.x + after.x, before.y + after.y});
    // Chords (1, 0) and (0, 1) give the diagonal (0.71, 0.71). On an exact reversal, (1, 0) then
    // (-1, 0), the sum is zero and has no direction, so the outgoing chord is used.
    return bisector.x == 0.0 && bisector.y == 0.0 ? after : bisector;
}

// Geometry between two neighbouring waypoints. Adjoining legs of a drive get the same tangent at
// the waypoint they share, so the direction of travel is continuous there, while the curvature may
// jump.
struct Leg {
    Vec p0, p1, d0, d1;   // ends (m) and unit directions there
    double length = 0.0;  // chord, m
    double h0 = 0.0;      // rad, unwrapped heading at the start
    double turn = 0.0;    // rad, heading change over the leg
};

// One knot of a cubic Hermite leg at parameter u in [0, 1]; q is set by the caller.
Knot legKnot(const Leg& leg, double u) {
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double l = leg.length;
    // Weighted sum of both end points and both end tangents, for one coordinate. The tangents are
    // scaled by the chord, which makes a straight leg run evenly in u. The position weights are 1,
    // 0, 0, 0 at u = 0 and 0, 0, 1, 0 at u = 1, so the curve meets both waypoints.
    const auto mix = [&](double a, double b, double c, double d, double Vec::*axis) {
        return a * (leg.p0.*axis) + b * l * (leg.d0.*axis) + c * (leg.p1.*axis) + d * l * (leg.d1.*axis);
    };
    Knot knot;
    knot.x = mix(2 * u3 - 3 * u2 + 1, u3 - 2 * u2 + u, -2 * u3 + 3 * u2, u3 - u2, &Vec::x);
    knot.y = mix(2 * u3 - 3 * u2 + 1, u3 - 2 * u2 + u, -2 * u3 + 3 * u2, u3 - u2, &Vec::y);
    // First and second derivatives of the position with respect to u; the lines below convert them
    // to derivatives per metre of path.
    const Vec r1{mix(6 * u2 - 6 * u, 3 * u2 - 4 * u + 1, -6 * u2 + 6 * u, 3 * u2 - 2 * u, &Vec::x),
                 mix(6 * u2 - 6 * u, 3 * u2 - 4 * u + 1, -6 * u2 + 6 * u, 3 * u2 - 2 * u, &Vec::y)};
    const Vec r2{mix(12 * u - 6, 6 * u - 4, -12 * u + 6, 6 * u - 2, &Vec::x),
                 mix(12 * u - 6, 6 * u - 4, -12 * u + 6, 6 * u - 2, &Vec::y)};
    const double speed = foundation::hypot(r1.x, r1.y);  // m per unit of u, > 0 for these tangents
    const Vec t{r1.x / speed, r1.y / speed};
    // Rate at which the parameter speed itself changes. Only the part of r2 across the path is
    // curvature, so this part is taken out.
    const double along = r2.x * t.x + r2.y * t.y;
    knot.dx = t.x;
    knot.dy = t.y;
    knot.ddx = (r2.x - along * t.x) / (speed * speed);  // curvature vector, 1/m
    knot.ddy = (r2.y - along * t.y) / (speed * speed);
    // Heading by smoothstep in u: no yaw rate at the waypoints.
    knot.heading = leg.h0 + leg.turn * (3 * u2 - 2 * u3);
    // Chain rule from u to path length. On a straight 2 m leg with a turn of 1 rad, h_u peaks at
    // 1.5 in the middle, so dheading is 0.75 rad/m there, and driving at 1 m/s needs 0.75 rad/s.
    const double h_u = leg.turn * (6 * u - 6 * u2);
    const double h_uu = leg.turn * (6 - 12 * u);
    knot.dheading = h_u / speed;
    knot.ddheading = (h_uu - knot.dheading * along) / (speed * speed);
    return knot;
}

// Later legs of a drive skip i = 0, because the last knot of the leg before already stands on that
// waypoint. q adds up the straight distances between knots, so it continues across legs. The first
// knot of a drive that follows another section repeats its position and gets the same q.
void appendLeg(std::vector<Knot>& knots, const Leg& leg, bool first_of_drive) {
    const int count = std::max(kMinKnotsPerLeg, static_cast<int>(std::ceil(leg.length / kKnotSpacing_m)));
    Knot previous = knots.empty() ? Knot{} : knots.back();
    for (int i = first_of_drive ? 0 : 1; i <= count; ++i) {
        Knot knot = legKnot(leg, static_cast<double>(i) / count);
        knot.q = knots.empty() ? 0.0 : previous.q + foundation::hypot(knot.x - previous.x, knot.y - previous.y);
        knots.push_back(knot);
        previous = knot;
    }
}

// Here q advances in radians instead of metres: dheading is +1 or -1 and dx and dy keep their
// defaults, so the speed along q is the yaw rate itself.
void appendTurn(std::vector<Knot>& knots, const foundation::Pose& at, double h0, double turn) {
    const int count = std::max(kMinKnotsPerLeg, static_cast<int>(std::ceil(std::fabs(turn) / kKnotSpacing_rad)));
    const double q0 = knots.empty() ? 0.0 : knots.back().q;
    for (int i = 0; i <= count; ++i) {
        const double share = static_cast<double>(i) / count;
        Knot knot;
        knot.q = q0 + share * std::fabs(turn);
        knot.x = at.x;
        knot.y = at.y;
        knot.heading = h0 + share * turn;
        knot.dheading = std::copysign(1.0, turn);
        knots.push_back(knot);
    }
    // Index of the first knot of this turn: 251 knots appended to an empty vector have count =
    // 250, and 251 - 250 - 1 = 0. Marking both ends makes the turn start and finish at rest.
    knots[knots.size() - static_cast<std::size_t>(count) - 1].stop = true;
    knots.back().stop = true;
}

// Whether the robot comes to rest at points[i] (0 < i < last): asked to, or
// turning on the spot there.
bool isStop(const std::vector<TrajectoryWaypoint>& points, std::size_t i) {
    return points[i].stop || samePosition(points[i].pose, points[i - 1].pose) ||
           samePosition(points[i].pose, points[i + 1].pose);
}

// Highest dq/dt the limits allow at a knot.
double speedCap(const Knot& k, const TrajectoryConfig& c) {
    if (k.stop) {
        return 0.0;
    }
    double cap = kInf;
    // About 1 on a drive and 0 on a turn on the spot, where the translation limits therefore drop
    // out.
    const double dp = foundation::hypot(k.dx, k.dy);
    const double bend = foundation::hypot(k.ddx, k.ddy);
    if (dp > 0.0) {
        cap = c.max_speed / dp;
    }
    if (bend > 0.0) {
        // Acceleration across the path is bend times speed squared. With a limit of 2 m/s² and a
        // radius of 0.5 m, bend is 2 and the cap is sqrt(0.9 * 2 / 2), about 0.95 m/s.
        cap = std::min(cap, std::sqrt(kBendShare * c.max_acceleration / bend));
    }
    if (k.dheading != 0.0) {
        cap = std::min(cap, c.max_yaw_rate / std::fabs(k.dheading));
    }
    if (k.ddheading != 0.0) {
        cap = std::min(cap, std::sqrt(kBendShare * c.max_yaw_acceleration / std::fabs(k.ddheading)));
    }
    // A max_wheel_speed of 0 switches this limit off.
    if (c.max_wheel_speed > 0.0) {
        const double cs = std::cos(k.heading);
        const double sn = std::sin(k.heading);
        // Travel direction turned into the body frame, then forward, sideways and yaw shares added
        // as if they all acted on one wheel. Driving along x at a heading of 45 degrees gives 0.71
        // + 0.71 = 1.41, so a wheel limit of 1 m/s allows about 0.71 m/s.
        const double rim = std::fabs(cs * k.dx + sn * k.dy) + std::fabs(-sn * k.dx + cs * k.dy) +
                           c.wheel_lever * std::fabs(k.dheading);
        if (rim > 0.0) {
            cap = std::min(cap, c.max_wheel_speed / rim);
        }
    }
    return cap;
}

// Highest |d2q/dt2| the limits leave at a knot moving at `speed`.
double accelerationCap(const Knot& k, double speed, const TrajectoryConfig& c) {
    double cap = kInf;
    const double v2 = speed * speed;
    const double dp = foundation::hypot(k.dx, k.dy);
    if (dp > 0.0) {
        const double across = foundation::hypot(k.ddx, k.ddy) * v2;
        // The limit holds for the whole acceleration vector, so the part along the path is what
        // remains of the circle: a limit of 2 with 1.2 across leaves 1.6. The clamp to zero keeps
        // the root defined if the bend uses up everything.
        cap = std::sqrt(std::max(c.max_acceleration * c.max_acceleration - across * across, 0.0)) / dp;
    }
    if (k.dheading != 0.0) {
        // Yaw acceleration is dheading times the path acceleration plus ddheading times speed
        // squared. The second part is subtracted first, at its full magnitude, so the result holds
        // for speeding up and for braking.
        cap =
            std::min(cap, std::max(c.max_yaw_acceleration - std::fabs(k.ddheading) * v2, 0.0) / std::fabs(k.dheading));
    }
    return cap;
}

}  // namespace

void TrajectoryConfig::validate() const {
    requirePositive(max_speed, "max_speed");
    requirePositive(max_acceleration, "max_acceleration");
    requirePositive(max_yaw_rate, "max_yaw_rate");
    requirePositive(max_yaw_acceleration, "max_yaw_acceleration");
    requireNonNegative(max_wheel_speed, "max_wheel_speed");
    requireNonNegative(wheel_lever, "wheel_lever");
    // A share of 1 would scale the acceleration limits to zero in time and divide by zero in
    // fromStates.
    if (!(std::isfinite(feedback_share) && feedback_share >= 0.0 && feedback_share < 1.0)) {
        throw std::invalid_argument("TrajectoryConfig: feedback_share must be finite, >= 0 and < 1");
    }
}

HolonomicTrajectory::HolonomicTrajectory(const std::vector<TrajectoryWaypoint>& waypoints,
                                         const TrajectoryConfig& config)
    : waypoints_(waypoints),
      config_(config) {
    config_.validate();
    if (waypoints_.size() < 2) {
        throw std::invalid_argument("HolonomicTrajectory: at least two waypoints are needed");
    }
    for (const TrajectoryWaypoint& w : waypoints_) {
        if (!(std::isfinite(w.pose.x) && std::isfinite(w.pose.y) && std::isfinite(w.pose.heading))) {
            throw std::invalid_argument("HolonomicTrajectory: waypoints must be finite");
        }
    }
    // Positions closer than kSamePosition_m are merged into the first of them.
    std::vector<TrajectoryWaypoint> points = waypoints_;
    // Each point is compared with its predecessor after that one has been moved, so close points
    // cannot drift together in a chain: at 0, 4 and 8 mm the second moves to 0 and the third, now
    // 8 mm away, stays. Headings and stop flags are kept.
    for (std::size_t i = 1; i < points.size(); ++i) {
        if (samePosition(points[i].pose, points[i - 1].pose)) {
            points[i].pose.x = points[i - 1].pose.x;
            points[i].pose.y = points[i - 1].pose.y;
        }
    }
    const std::size_t last = points.size() - 1;
    std::vector<double> heading(points.size());  // unwrapped, rad
    heading[0] = points[0].pose.heading;
    for (std::size_t i = 1; i <= last; ++i) {
        // Adds the short way round to the running value: from 3.0 to -3.0 rad the step is about
        // +0.28, giving 3.28. The knots can then be interpolated without a jump at the wrap.
        heading[i] = heading[i - 1] + foundation::wrapAngle(points[i].pose.heading - heading[i - 1]);
    }
    // Index of the knot where each waypoint is reached, filled while the knots are laid because
    // their times are not known yet.
    std::vector<std::size_t> waypoint_knot(points.size(), 0);
    std::size_t first = 0;
    while (first < last) {
        // Two waypoints on one position are a turn on the spot, even if the headings are equal;
        // such a turn has no length in q and takes no time.
        if (samePosition(points[first].pose, points[first + 1].pose)) {
            appendTurn(knots_, points[first].pose, heading[first], heading[first + 1] - heading[first]);
            waypoint_knot[first + 1] = knots_.size() - 1;
            ++first;
            continue;
        }
        std::size_t end = first + 1;
        // A drive runs through all waypoints up to the next one where the robot rests, so the
        // tangents in between can be rounded.
        while (end < last && !isStop(points, end)) {
            ++end;
        }
        const std::size_t drive_start = knots_.size();
        for (std::size_t m = first; m < end; ++m) {
            const Vec p0{points[m].pose.x, points[m].pose.y};
            const Vec p1{points[m + 1].pose.x, points[m + 1].pose.y};
            const Leg leg{p0,
                          p1,
                          tangentAt(points, m, first, end),
                          tangentAt(points, m + 1, first, end),
                          foundation::hypot(p1.x - p0.x, p1.y - p0.y),
                          heading[m],
                          heading[m + 1] - heading[m]};
            appendLeg(knots_, leg, m == first);
            waypoint_knot[m + 1] = knots_.size() - 1;
        }
        // The first leg of the drive has placed its own knot at the start, next to the last knot
        // of any section before it. Both lie at the same q and at rest, and each carries the
        // derivatives of its own section.
        knots_[drive_start].stop = true;
        knots_.back().stop = true;
        first = end;
    }
    time(knots_);
    for (std::size_t i = 0; i <= last; ++i) {
        // Must follow time, which fills in the knot times read here. A waypoint that ends a turn
        // counts as reached when the turn is complete.
        waypoint_times_.push_back(knots_[waypoint_knot[i]].t);
    }
}

// Speeds come from three sweeps: the local cap at every knot, then a forward pass for speeding up
// and a backward pass for braking. The passes can only lower a speed, so the caps and the zero
// speed at stops hold to the end. The times are added up last, from the final speeds.
void HolonomicTrajectory::time(std::vector<Knot>& knots) const {
    TrajectoryConfig timing = config_;  // the limits less the follower's room
    timing.max_acceleration *= 1.0 - config_.feedback_share;
    timing.max_yaw_acceleration *= 1.0 - config_.feedback_share;
    for (Knot& k : knots) {
        k.speed = speedCap(k, timing);
    }
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {  // speeding up
        const double dq = knots[i + 1].q - knots[i].q;
        const double a = accelerationCap(knots[i], knots[i].speed, timing);
        // Speed reachable over dq at constant acceleration: from rest with a = 2 over 0.001 m it
        // is sqrt(0.004), about 0.063 m/s.
        knots[i + 1].speed =
            std::min(knots[i + 1].speed, std::sqrt(knots[i].speed * knots[i].speed + 2.0 * a * std::max(dq, 0.0)));
    }
    for (std::size_t i = knots.size() - 1; i > 0; --i) {  // braking
        const double dq = knots[i].q - knots[i - 1].q;
        const double a = accelerationCap(knots[i], knots[i].speed, timing);
        // The same relation read backwards: the highest speed at the earlier knot from which
        // braking can still reach the later one.
        knots[i - 1].speed =
            std::min(knots[i - 1].speed, std::sqrt(knots[i].speed * knots[i].speed + 2.0 * a * std::max(dq, 0.0)));
    }
    knots[0].t = 0.0;
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
        const double dq = knots[i + 1].q - knots[i].q;
        const double sum = knots[i].speed + knots[i + 1].speed;
        // At constant acceleration the mean speed is half the sum, so the time is 2 dq / sum.
        // Knots at the same q take no time, and the tiny floor avoids dividing by zero between two
        // knots at rest.
        knots[i + 1].t = knots[i].t + (dq > 0.0 ? 2.0 * dq / std::max(sum, 1e-12) : 0.0);
    }
}

namespace {

bool isFiniteState(const TrajectoryState& s) {
    const double values[] = {s.t,
                             s.x,
                             s.y,
                             s.heading,
                             s.velocity.vx,
                             s.velocity.vy,
                             s.velocity.wz,
                             s.acceleration.vx,
                             s.acceleration.vy,
                             s.acceleration.wz};
    return std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); });
}

// Cubic Hermite between (p0, v0) and (p1, v1) over span seconds, at share u.
double hermite(double p0, double v0, double p1, double v1, double span, double u) {
    const double u2 = u * u;
    const double u3 = u2 * u;
    // The velocities are per second while u runs from 0 to 1, hence the factor span.
    return (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * span * v0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * span * v1;
}

}  // namespace

// Takes a finished motion as it is: no knots are built and no limits are enforced. The times are
// shifted to start at 0 and the headings unwrapped, then the limits are derived from the largest
// values found.
HolonomicTrajectory HolonomicTrajectory::fromStates(std::vector<TrajectoryState> states) {
    if (states.size() < 2) {
        throw std::invalid_argument("HolonomicTrajectory::fromStates: at least two states are needed");
    }
    if (!std::all_of(states.begin(), states.end(), isFiniteState)) {
        throw std::invalid_argument("HolonomicTrajectory::fromStates: states must be finite");
    }
    const double start = states.front().t;
    double heading = states.front().heading;  // unwrapped, so that interpolation turns the short way
    for (std::size_t i = 0; i < states.size(); ++i) {
        // sampleStates divides by the time between neighbours, so equal times are refused as well.
        if (i > 0 && !(states[i].t > states[i - 1].t)) {
            throw std::invalid_argument("HolonomicTrajectory::fromStates: times must increase strictly");
        }
        heading += i > 0 ? foundation::wrapAngle(states[i].heading - heading) : 0.0;
        states[i].heading = heading;
    }
    for (TrajectoryState& s : states) {
        s.t -= start;
    }
    HolonomicTrajectory trajectory;
    // The limits the states keep (a limit they never reach, such as the yaw
    // rate of a drive without turning, keeps its default).
    TrajectoryConfig& limits = trajectory.config_;
    // Reverses the reduction made in time: states that reach 1.6 with a feedback_share of 0.2
    // correspond to a full limit of 1.6 / 0.8 = 2.
    const double room = 1.0 / (1.0 - limits.feedback_share);
    const auto largest = [&states](auto of) {
        double most = 0.0;
        for (const TrajectoryState& s : states) {
            most = std::max(most, of(s));
        }
        return most;
    };
    const auto keep = [](double& limit, double reached) { limit = reached > 0.0 ? reached : limit; };
    keep(limits.max_speed,
         largest([](const TrajectoryState& s) { return foundation::hypot(s.velocity.vx, s.velocity.vy); }));
    keep(limits.max_yaw_rate, largest([](const TrajectoryState& s) { return std::fabs(s.velocity.wz); }));
    keep(limits.max_acceleration, room * largest([](const TrajectoryState& s) {
                                      return foundation::hypot(s.acceleration.vx, s.acceleration.vy);
                                  }));
    keep(limits.max_yaw_acceleration,
         room * largest([](const TrajectoryState& s) { return std::fabs(s.acceleration.wz); }));
    // Only the start and the end count as waypoints here. The states are moved afterwards, because
    // this line and the limits above still read them.
    trajectory.waypoint_times_ = {0.0, states.back().t};
    trajectory.states_ = std::move(states);
    return trajectory;
}

TrajectoryState HolonomicTrajectory::sampleStates(double t) const {
    const double clamped = std::clamp(t, 0.0, states_.back().t);
    // Leaving the first and last state out of the search guarantees a neighbour on both sides: at
    // the end time the result is the last state with u = 1, and with just two states the range is
    // empty and yields the second.
    const auto after = std::upper_bound(states_.begin() + 1, states_.end() - 1, clamped,
                                        [](double time, const TrajectoryState& s) { return time < s.t; });
    const TrajectoryState& s0 = *(after - 1);
    const TrajectoryState& s1 = *after;
    const double span = s1.t - s0.t;
    const double u = (clamped - s0.t) / span;
    const auto lerp = [u](double from, double to) { return from + u * (to - from); };
    TrajectoryState state;
    // Reports the time asked for, even outside the motion, where the other values are those of the
    // nearest end state, including its velocity.
    state.t = t;
    state.x = hermite(s0.x, s0.velocity.vx, s1.x, s1.velocity.vx, span, u);
    state.y = hermite(s0.y, s0.velocity.vy, s1.y, s1.velocity.vy, span, u);
    state.heading = foundation::wrapAngle(hermite(s0.heading, s0.velocity.wz, s1.heading, s1.velocity.wz, span, u));
    // Velocity and acceleration are interpolated linearly on their own, not derived from the
    // position curve; they match the given states at both ends.
    state.velocity = {lerp(s0.velocity.vx, s1.velocity.vx), lerp(s0.velocity.vy, s1.velocity.vy),
                      lerp(s0.velocity.wz, s1.velocity.wz)};
    state.acceleration = {lerp(s0.acceleration.vx, s1.acceleration.vx), lerp(s0.acceleration.vy, s1.acceleration.vy),
                          lerp(s0.acceleration.wz, s1.acceleration.wz)};
    return state;
}

double HolonomicTrajectory::duration() const { return states_.empty() ? knots_.back().t : states_.back().t; }

TrajectoryState HolonomicTrajectory::sample(double t) const {
    if (!std::isfinite(t)) {
        throw std::invalid_argument("HolonomicTrajectory::sample: t must be finite");
    }
    if (!states_.empty()) {
        return sampleStates(t);
    }
    // Pose of an end knot, with velocity and acceleration left at their defaults; used before the
    // start and from the end on.
    const auto at_rest = [&](const Knot& k) {
        TrajectoryState state;
        state.t = t;
        state.x = k.x;
        state.y = k.y;
        state.heading = foundation::wrapAngle(k.heading);
        return state;
    };
    if (t <= 0.0) {
        return at_rest(knots_.front());
    }
    if (t >= duration()) {
        return at_rest(knots_.back());
    }
    // The two early returns leave 0 < t < duration, so a later knot exists and it has a
    // predecessor.
    const auto after =
        std::upper_bound(knots_.begin(), knots_.end(), t, [](double time, const Knot& k) { return time < k.t; });
    const Knot& k0 = *(after - 1);
    const Knot& k1 = *after;
    const double dq = k1.q - k0.q;  // > 0: a knot with a later time lies further along
    // Same constant-acceleration model as in time, so the motion arrives at k1 with its speed and
    // at its time.
    const double a = (k1.speed * k1.speed - k0.speed * k0.speed) / (2.0 * dq);
    const double tau = t - k0.t;
    const double v = std::max(k0.speed + a * tau, 0.0);
    // Share of the distance covered, not of the time: from rest to 0.06 m/s over 0.001 m, a is
    // 1.8, and half of the time covers only a quarter of the way. The clamp absorbs rounding at
    // the ends.
    const double f = std::clamp((k0.speed * tau + 0.5 * a * tau * tau) / dq, 0.0, 1.0);
    const auto lerp = [f](double from, double to) { return from + f * (to - from); };
    const double dx = lerp(k0.dx, k1.dx);
    const double dy = lerp(k0.dy, k1.dy);
    const double dh = lerp(k0.dheading, k1.dheading);
    TrajectoryState state;
    state.t = t;
    state.x = lerp(k0.x, k1.x);
    state.y = lerp(k0.y, k1.y);
    state.heading = foundation::wrapAngle(lerp(k0.heading, k1.heading));
    // Chain rule: the path derivatives times the speed along q give the velocity. The acceleration
    // below has a bend part that grows with v squared and a part along the path from a.
    state.velocity = {dx * v, dy * v, dh * v};
    state.acceleration = {lerp(k0.ddx, k1.ddx) * v * v + dx * a, lerp(k0.ddy, k1.ddy) * v * v + dy * a,
                          lerp(k0.ddheading, k1.ddheading) * v * v + dh * a};
    return state;
}

}  // namespace libvorn::drive
