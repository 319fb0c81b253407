/*
 * Exposes to Python the records that configure the localization filter and feed it: surface
 * measurements, observations, the filter configuration, and the robustness options with their
 * health thresholds. bindRecords is the entry point. It registers a type before the code that uses
 * it in a default argument, because pybind11 turns defaults into Python objects while a
 * constructor is being defined. The constructors turn Python arguments into C++ structs, the
 * properties read and write the members, and defineRecord receives the same fields as a list. The
 * service's constructor then takes the configuration and options, and its observe() takes an
 * Observation.
 */
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/record.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"
#include "libvorn/localization/trust_signals.h"
#include "localization/localization_bindings.h"
#include "localization/localization_conversions.h"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::localization::Health;
using libvorn::localization::HealthThresholds;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::MotionFrame;
using libvorn::localization::Observation;
using libvorn::localization::Robustness;
using vorn::bindings::defineRecord;
using vorn::bindings::field;
using SurfaceKind = Observation::SurfaceKind;
using SurfaceMeasurement = Observation::SurfaceMeasurement;

namespace vorn::bindings::localization {
namespace {

// Must run before bindRobustnessRecord, whose constructor has a MotionFrame as a default value.
// The values are not exported to the module, so Python code writes MotionFrame.ROBOT, not ROBOT.
void bindRobustnessEnums(py::module_& m) {
    // py::enum_ adds no implicit conversion from integers, so passing motion_frame=1 raises
    // TypeError; callers have to pass the enum value.
    py::enum_<MotionFrame>(m, "MotionFrame",
                           "The frame in which an odometry increment moves the particles.\n\n"
                           "TABLE: the table-frame delta along the table axes for every particle (specified).\n"
                           "ROBOT: the increment in the odometry's own frame (forward, left, turn), applied along "
                           "each particle's own heading.")
        .value("TABLE", MotionFrame::kTable)
        .value("ROBOT", MotionFrame::kRobot);
    // No constructor here takes a Health: it is a result that the service reports, while the
    // limits that decide it go in through HealthThresholds.
    py::enum_<Health>(m, "Health",
                      "Whether to trust the pose (LocalizationStatus.health): TRACKING, UNCERTAIN (drive with care), "
                      "LOST (do not trust the pose). The thresholds are HealthThresholds.")
        .value("TRACKING", Health::kTracking)
        .value("UNCERTAIN", Health::kUncertain)
        .value("LOST", Health::kLost);
}

// A threshold appears in five places here: the lambda's parameters, the braces, the py::arg list,
// the def_readwrite calls and the field list. A parameter without its py::arg stops the build,
// since pybind11 compares the two counts. A forgotten def_readwrite or field entry still compiles,
// and the threshold is then missing from the attributes or from the record.
void bindHealthThresholds(py::module_& m) {
    using H = HealthThresholds;
    // The type is registered by this statement, before it has a constructor or attributes. It is
    // kept in a named variable because defineRecord needs the same class object afterwards.
    py::class_<H> thresholds(
        m, "HealthThresholds",
        "When LocalizationStatus.health turns UNCERTAIN or LOST; math.inf never fires.\n\n"
        "Spreads are square roots of the cloud's covariance (position: the long axis of its x-y ellipse), in m and "
        "rad. LOST when the position or heading spread reaches lost_*, when likelihood_short / likelihood_long falls "
        "below lost_likelihood_ratio, when the odometry's reading has not changed for lost_odometry_stale_s seconds "
        "(a real odometry changes every tick, even at rest), or for fix_alarm_s seconds after a fix that lay "
        "lost_fix_distance_sigma or more (Mahalanobis) from the cloud, applied or refused. Otherwise UNCERTAIN when a "
        "spread reaches uncertain_*, the likelihood ratio falls below uncertain_likelihood_ratio or the odometry has "
        "travelled uncertain_distance_since_fix_m since the last fix or seed. Seconds are tick time (ticks x "
        "tick_period_ms).");
    // Each default is read from a default-constructed H, so HealthThresholds() in Python equals
    // H{} in C++ and the numbers live in the struct alone. kw_only makes callers name what they
    // set: HealthThresholds(0.05) raises TypeError instead of quietly filling the first of ten
    // doubles.
    thresholds
        .def(py::init([](double uncertain_position_sigma_m, double lost_position_sigma_m,
                         double uncertain_heading_sigma_rad, double lost_heading_sigma_rad,
                         double uncertain_likelihood_ratio, double lost_likelihood_ratio, double lost_odometry_stale_s,
                         double lost_fix_distance_sigma, double fix_alarm_s, double uncertain_distance_since_fix_m) {
                 // Braces fill the members by position, and the py::arg names attach to the
                 // lambda's parameters by position too, so the three orders have to agree with the
                 // struct. As all ten values are doubles, exchanging two of them compiles and only
                 // shows as a limit stored under the wrong name.
                 return H{uncertain_position_sigma_m,    lost_position_sigma_m,      uncertain_heading_sigma_rad,
                          lost_heading_sigma_rad,        uncertain_likelihood_ratio, lost_likelihood_ratio,
                          lost_odometry_stale_s,         lost_fix_distance_sigma,    fix_alarm_s,
                          uncertain_distance_since_fix_m};
             }),
             py::kw_only(), py::arg("uncertain_position_sigma_m") = H{}.uncertain_position_sigma_m,
             py::arg("lost_position_sigma_m") = H{}.lost_position_sigma_m,
             py::arg("uncertain_heading_sigma_rad") = H{}.uncertain_heading_sigma_rad,
             py::arg("lost_heading_sigma_rad") = H{}.lost_heading_sigma_rad,
             py::arg("uncertain_likelihood_ratio") = H{}.uncertain_likelihood_ratio,
             py::arg("lost_likelihood_ratio") = H{}.lost_likelihood_ratio,
             py::arg("lost_odometry_stale_s") = H{}.lost_odometry_stale_s,
             py::arg("lost_fix_distance_sigma") = H{}.lost_fix_distance_sigma, py::arg("fix_alarm_s") = H{}.fix_alarm_s,
             py::arg("uncertain_distance_since_fix_m") = H{}.uncertain_distance_since_fix_m)
        .def_readwrite("uncertain_position_sigma_m", &H::uncertain_position_sigma_m)
        .def_readwrite("lost_position_sigma_m", &H::lost_position_sigma_m)
        .def_readwrite("uncertain_heading_sigma_rad", &H::uncertain_heading_sigma_rad)
        .def_readwrite("lost_heading_sigma_rad", &H::lost_heading_sigma_rad)
        .def_readwrite("uncertain_likelihood_ratio", &H::uncertain_likelihood_ratio)
        .def_readwrite("lost_likelihood_ratio", &H::lost_likelihood_ratio)
        .def_readwrite("lost_odometry_stale_s", &H::lost_odometry_stale_s)
        .def_readwrite("lost_fix_distance_sigma", &H::lost_fix_distance_sigma)
        .def_readwrite("fix_alarm_s", &H::fix_alarm_s)
        .def_readwrite("uncertain_distance_since_fix_m", &H::uncertain_distance_since_fix_m);
    // The names equal the constructor's keywords and the attributes above, so renaming a threshold
    // means changing all three. Member pointers are enough here because a double needs no
    // conversion function, unlike sigma or sensor further down.
    defineRecord(thresholds,
                 {field("uncertain_position_sigma_m", &H::uncertain_position_sigma_m),
                  field("lost_position_sigma_m", &H::lost_position_sigma_m),
                  field("uncertain_heading_sigma_rad", &H::uncertain_heading_sigma_rad),
                  field("lost_heading_sigma_rad", &H::lost_heading_sigma_rad),
                  field("uncertain_likelihood_ratio", &H::uncertain_likelihood_ratio),
                  field("lost_likelihood_ratio", &H::lost_likelihood_ratio),
                  field("lost_odometry_stale_s", &H::lost_odometry_stale_s),
                  field("lost_fix_distance_sigma", &H::lost_fix_distance_sigma), field("fix_alarm_s", &H::fix_alarm_s),
                  field("uncertain_distance_since_fix_m", &H::uncertain_distance_since_fix_m)});
}

// Completes the class object created by bindRobustnessRecord; it comes by reference so that the
// attributes and validate() land on that same Python type. An assignment checks only that the
// value converts to the member's type. A number without meaning therefore stays in the record
// until a check such as validate() is run.
void defineRobustnessFields(py::class_<Robustness>& robustness) {
    using R = Robustness;
    // def_readwrite returns a class-type member as a reference into its owner. So
    // robustness.health.fix_alarm_s = 2.0 changes this Robustness in place, and the returned
    // thresholds object keeps the Robustness alive. Numbers and flags come back as plain Python
    // values.
    robustness.def_readwrite("motion_frame", &R::motion_frame)
        .def_readwrite("forward_noise_per_m", &R::forward_noise_per_m, "m of forward sigma per m travelled")
        .def_readwrite("strafe_noise_per_m", &R::strafe_noise_per_m, "m of sideways sigma per m travelled")
        .def_readwrite("turn_noise_per_rad", &R::turn_noise_per_rad, "rad of turn sigma per rad turned")
        .def_readwrite("turn_noise_per_m", &R::turn_noise_per_m, "rad of turn sigma per m travelled")
        .def_readwrite("false_reading_probability", &R::false_reading_probability)
        .def_readwrite("fix_gate_sigma", &R::fix_gate_sigma)
        .def_readwrite("multiply_weights", &R::multiply_weights)
        .def_readwrite("recovery", &R::recovery)
        .def_readwrite("recovery_ratio", &R::recovery_ratio)
        .def_readwrite("recovery_max_share", &R::recovery_max_share)
        .def_readwrite("likelihood_short_rate", &R::likelihood_short_rate)
        .def_readwrite("likelihood_long_rate", &R::likelihood_long_rate)
        .def_readwrite("keep_on_table", &R::keep_on_table)
        .def_readwrite("health", &R::health)
        .def(
            "validate",
            [](const R& self) {
                // checkRobustness reports a bad value by throwing; when it returns normally,
                // validate() gives None. The message is passed on unchanged in the ValueError, and
                // an exception of another type goes on to pybind11's own translation.
                try {
                    libvorn::localization::checkRobustness(self);
                } catch (const std::invalid_argument& e) {
                    throw py::value_error(e.what());
                }
            },
            "Raise ValueError naming the first field (in declaration order) whose value has no meaning.");
    // Follows the order of the constructor's keywords. Two entries are not plain numbers or flags:
    // motion_frame is an enum value, and health is a nested record with its own field list in
    // bindHealthThresholds.
    defineRecord(
        robustness,
        {field("motion_frame", &R::motion_frame), field("forward_noise_per_m", &R::forward_noise_per_m),
         field("strafe_noise_per_m", &R::strafe_noise_per_m), field("turn_noise_per_rad", &R::turn_noise_per_rad),
         field("turn_noise_per_m", &R::turn_noise_per_m),
         field("false_reading_probability", &R::false_reading_probability), field("fix_gate_sigma", &R::fix_gate_sigma),
         field("multiply_weights", &R::multiply_weights), field("recovery", &R::recovery),
         field("recovery_ratio", &R::recovery_ratio), field("recovery_max_share", &R::recovery_max_share),
         field("likelihood_short_rate", &R::likelihood_short_rate),
         field("likelihood_long_rate", &R::likelihood_long_rate), field("keep_on_table", &R::keep_on_table),
         field("health", &R::health)});
}

// Needs MotionFrame and HealthThresholds registered already: both serve as default values, and
// pybind11 raises an error at import when it cannot convert a default. A new option goes into the
// parameters, the braces and the py::arg list here, then into both lists of
// defineRobustnessFields.
void bindRobustnessRecord(py::module_& m) {
    using H = HealthThresholds;
    using R = Robustness;
    // Nothing ties this text to the filter's code, so a change in what an option does has to be
    // written here as well. The promise that a default Robustness is the specified filter rests on
    // the initial values in the C++ structs, since the constructor below takes its defaults from
    // them.
    py::class_<R> robustness(
        m, "Robustness",
        "Options of a Localization for a robot that leaves its nominal run; each is off by default, and a default "
        "Robustness is the specified filter (same estimates, same random draws). Recorded in recordings.\n\n"
        "motion_frame: MotionFrame.TABLE (specified) or MotionFrame.ROBOT: the odometry's increment in its own frame "
        "applied along each particle's heading, with per-step noise sigmas process_translation_noise_m + d * "
        "forward_noise_per_m forward and + d * strafe_noise_per_m sideways (m, d the step's length in m), "
        "process_heading_noise_rad + |turn| * turn_noise_per_rad + d * turn_noise_per_m on the turn (rad).\n"
        "false_reading_probability: chance that a surface reading is false; its likelihood becomes (1 - p) * the "
        "specified one + p * its peak, so one misread costs a particle at most ln(1 / p). 0: specified.\n"
        "fix_gate_sigma: a fix farther than this from the cloud (Mahalanobis over its measured axes, cloud covariance "
        "plus the fix's own) is refused and counted in status().fixes_gated, unless observe(..., force=True). "
        "math.inf: no gate.\n"
        "multiply_weights: weights multiply across observations until resampling, resampled particles restart at "
        "equal weight, particles injected around a fix are weighted by likelihood x prior / proposal (prior: a "
        "Gaussian fitted to the cloud). False: every observation replaces the weights (specified).\n"
        "recovery: when likelihood_short falls below recovery_ratio x likelihood_long, up to recovery_max_share of "
        "the particles are redrawn uniformly over the table before an observation weighs them (needs a table map).\n"
        "likelihood_short_rate, likelihood_long_rate: smoothing rates per observation of the two averages.\n"
        "keep_on_table: a particle outside the table's extent gets no weight at the next observation.\n"
        "health: the HealthThresholds of status().health.\n\n"
        "validate() raises ValueError naming the first field without a meaning; Localization does too.");
    // pybind11 shows a default in the signature by its repr(). For an enum that is a form in angle
    // brackets, not valid Python, so arg_v supplies the text itself; it is a literal and has to be
    // edited if the struct's default frame changes. The default for health comes from H{}, not
    // from R{}.health, so an initial value given to that member inside Robustness would not be
    // used here.
    robustness.def(py::init([](MotionFrame motion_frame, double forward_noise_per_m, double strafe_noise_per_m,
                               double turn_noise_per_rad, double turn_noise_per_m, double false_reading_probability,
                               double fix_gate_sigma, bool multiply_weights, bool recovery, double recovery_ratio,
                               double recovery_max_share, double likelihood_short_rate, double likelihood_long_rate,
                               bool keep_on_table, const H& health) {
                       // Filled by position as well. Braces reject exchanging a double with a
                       // bool, as a narrowing conversion, but exchanging two doubles such as
                       // recovery_ratio and recovery_max_share compiles. health is copied, so
                       // later changes to the caller's HealthThresholds do not reach this
                       // Robustness.
                       return R{motion_frame,         forward_noise_per_m, strafe_noise_per_m,
                                turn_noise_per_rad,   turn_noise_per_m,    false_reading_probability,
                                fix_gate_sigma,       multiply_weights,    recovery,
                                recovery_ratio,       recovery_max_share,  likelihood_short_rate,
                                likelihood_long_rate, keep_on_table,       health};
                   }),
                   py::kw_only(), py::arg_v("motion_frame", R{}.motion_frame, "MotionFrame.TABLE"),
                   py::arg("forward_noise_per_m") = R{}.forward_noise_per_m,
                   py::arg("strafe_noise_per_m") = R{}.strafe_noise_per_m,
                   py::arg("turn_noise_per_rad") = R{}.turn_noise_per_rad,
                   py::arg("turn_noise_per_m") = R{}.turn_noise_per_m,
                   py::arg("false_reading_probability") = R{}.false_reading_probability,
                   py::arg("fix_gate_sigma") = R{}.fix_gate_sigma, py::arg("multiply_weights") = R{}.multiply_weights,
                   py::arg("recovery") = R{}.recovery, py::arg("recovery_ratio") = R{}.recovery_ratio,
                   py::arg("recovery_max_share") = R{}.recovery_max_share,
                   py::arg("likelihood_short_rate") = R{}.likelihood_short_rate,
                   py::arg("likelihood_long_rate") = R{}.likelihood_long_rate,
                   py::arg("keep_on_table") = R{}.keep_on_table, py::arg("health") = H{});
    // Without this call the class would have its constructor but no attributes, no validate() and
    // no record fields.
    defineRobustnessFields(robustness);
}

// The first two calls do not depend on each other; the third depends on both and has to stay last.
void bindRobustness(py::module_& m) {
    bindRobustnessEnums(m);
    bindHealthThresholds(m);
    // By now HealthThresholds has been through defineRecord too, so the repr() that pybind11 takes
    // of the default health for the signature is the finished record's.
    bindRobustnessRecord(m);
}

// A sensor position enters by two routes, sensorFromPython in the constructor and assignSensor in
// the property, so a new accepted form has to work in both. forward_cm and strafe_cm have no
// setter: moving the sensor means assigning sensor as a whole.
void bindSurfaceMeasurement(py::module_& m) {
    py::class_<SurfaceMeasurement> measurement(
        m, "SurfaceMeasurement", "Map-projected boolean sensor observation used as a soft particle likelihood.");
    // The empty overload gives the struct's own initial values. The other one requires kind and
    // sensor, so SurfaceMeasurement(SurfaceKind.LINE) matches neither and raises TypeError. Its
    // defaults for detected and sigma_cm are written here and are not read from the struct.
    measurement.def(py::init<>())
        .def(py::init([](SurfaceKind kind, const SensorArgument& sensor, bool detected, double sigma_cm) {
                 // Example: SurfaceMeasurement(SurfaceKind.WALL, (8.0, -3.0)) stores a sensor 8 cm
                 // forward and 3 cm to the right, since strafe counts to the left, with detected
                 // true and sigma_cm 1.0.
                 return SurfaceMeasurement{kind, sensorFromPython(sensor.value), detected, sigma_cm};
             }),
             py::arg("kind"), py::arg("sensor"), py::arg("detected") = true, py::arg("sigma_cm") = 1.0,
             "sensor: a SensorOffset or a (forward_cm, strafe_cm) pair, cm; sigma_cm in cm.")
        .def_readwrite("kind", &SurfaceMeasurement::kind, "What the sensor looks for: SurfaceKind.LINE or WALL.")
        .def_property("sensor", &sensorToPython, &assignSensor,
                      "The sensor's place on the robot, (forward_cm, strafe_cm), cm (body frame).")
        .def_property_readonly(
            "forward_cm", [](const SurfaceMeasurement& s) { return s.sensor.forward_cm; },
            "The sensor's offset along the robot's heading, cm.")
        .def_property_readonly(
            "strafe_cm", [](const SurfaceMeasurement& s) { return s.sensor.strafe_cm; },
            "The sensor's offset to the robot's left, cm.")
        .def_readwrite("detected", &SurfaceMeasurement::detected, "Whether the sensor sees the surface.")
        .def_readwrite("sigma_cm", &SurfaceMeasurement::sigma_cm,
                       "Uncertainty of where the surface is seen, cm (standard deviation).");
    // sensor uses the same getter and setter as the property, so the record and the attribute
    // present it in the same form. forward_cm and strafe_cm are not listed, being parts of sensor
    // already.
    defineRecord(
        measurement,
        {field("kind", &SurfaceMeasurement::kind), field<SurfaceMeasurement>("sensor", &sensorToPython, &assignSensor),
         field("detected", &SurfaceMeasurement::detected), field("sigma_cm", &SurfaceMeasurement::sigma_cm)});
}

// pybind11 picks among the three constructors by the arguments given. surface_measurements is
// keyword-only and has no default, so naming it selects the last one, and a call with only pose
// and sigma falls to the second.
void bindObservation(py::module_& m) {
    // pybind11/stl.h converts surface_measurements to a new Python list at each read. Calling
    // append() on that list leaves the Observation unchanged; assign a complete list instead.
    py::class_<Observation> observation(
        m, "Observation",
        "Soft-snap observation pushed by Resync-Steps.\n\nsigma is the per-axis (x, y, theta) measurement standard "
        "deviation. An axis with infinite sigma is left untouched.");
    // The default sigma, 1 mm, 1 mm and 0.001 rad (about 0.06 degrees), is written out in both
    // overloads below. The two have to stay equal, or adding surface measurements would also
    // change how precise the pose is taken to be.
    observation.def(py::init<>())
        .def(py::init([](const Pose& pose, const SigmaArgument& sigma) {
                 // Starting from a default Observation leaves surface_measurements at its initial
                 // value, as this overload has no argument for it.
                 Observation o;
                 o.pose = pose;
                 // The default tuple takes this same path as a caller's sequence. If the
                 // conversion throws, no Observation is created.
                 o.sigma = sigmaFromPython(sigma.value);
                 return o;
             }),
             py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001),
             "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, numpy array). Use "
             "``math.inf`` on an axis to leave it untouched.")
        // Every field at once, so that the record's repr() evaluates back to it.
        .def(py::init([](const Pose& pose, const SigmaArgument& sigma, std::vector<SurfaceMeasurement> measurements) {
                 // The vector is the call's own copy of the Python list, so it can be moved into
                 // the record, and later changes to the caller's list or its measurements have no
                 // effect on it.
                 return Observation{pose, sigmaFromPython(sigma.value), std::move(measurements)};
             }),
             py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001), py::kw_only(),
             py::arg("surface_measurements"),
             "Construct an Observation with its surface measurements (a list of SurfaceMeasurement).")
        .def_readwrite("pose", &Observation::pose, "The measured pose (table frame: m, rad).")
        .def_property("sigma", &sigmaToPython, &assignSigma,
                      "Standard deviations (x m, y m, heading rad); math.inf leaves an axis unmeasured.")
        .def_readwrite("surface_measurements", &Observation::surface_measurements,
                       "Floor-line and wall readings taken at the pose.");
    // These names have to equal the keywords of the constructor that takes all three fields,
    // otherwise the repr() could not be evaluated back.
    defineRecord(observation,
                 {field("pose", &Observation::pose), field<Observation>("sigma", &sigmaToPython, &assignSigma),
                  field("surface_measurements", &Observation::surface_measurements)});
}

// Unlike the thresholds and Robustness, the defaults here are literals. LocalizationConfig() takes
// the empty constructor and gets the struct's initial values, while a call with at least one
// argument gets the literals for the rest. A default changed in the struct therefore has to be
// changed here too, or the two calls would disagree.
void bindLocalizationConfig(py::module_& m) {
    py::class_<LocalizationConfig> config(
        m, "LocalizationConfig", "Configuration for the Localization background tick loop and particle filter.");
    // There is no kw_only, so the argument order is part of the Python interface:
    // LocalizationConfig(20, 256) means a 20 ms tick, 50 per second, with 256 particles. Put a new
    // parameter at the end, or existing positional calls change their meaning.
    config.def(py::init<>())
        .def(py::init([](std::int32_t tick_period_ms, std::int32_t particle_count, double process_translation_noise_m,
                         double process_translation_noise_per_m, double process_heading_noise_rad,
                         double process_heading_noise_per_rad, double observation_injection_ratio,
                         double resample_effective_sample_ratio, std::uint32_t rng_seed) {
                 // No range is checked here; the conversion from Python only enforces type and
                 // width. rng_seed is an unsigned 32-bit value, so -1 or 4294967296 raises
                 // TypeError. In the braces, an integer exchanged with a double fails to compile,
                 // but two exchanged doubles do not.
                 return LocalizationConfig{tick_period_ms,
                                           particle_count,
                                           process_translation_noise_m,
                                           process_translation_noise_per_m,
                                           process_heading_noise_rad,
                                           process_heading_noise_per_rad,
                                           observation_injection_ratio,
                                           resample_effective_sample_ratio,
                                           rng_seed};
             }),
             py::arg("tick_period_ms") = 10, py::arg("particle_count") = 128,
             py::arg("process_translation_noise_m") = 0.002, py::arg("process_translation_noise_per_m") = 0.02,
             py::arg("process_heading_noise_rad") = 0.01, py::arg("process_heading_noise_per_rad") = 0.05,
             py::arg("observation_injection_ratio") = 0.35, py::arg("resample_effective_sample_ratio") = 0.5,
             py::arg("rng_seed") = 1592594996u)
        .def_readwrite("tick_period_ms", &LocalizationConfig::tick_period_ms,
                       "Background tick period in milliseconds (default 10 = 100 Hz).")
        .def_readwrite("particle_count", &LocalizationConfig::particle_count,
                       "Number of particles made when the cloud is seeded.")
        .def_readwrite("process_translation_noise_m", &LocalizationConfig::process_translation_noise_m,
                       "Fixed part of the per-tick translation noise (standard deviation), m.")
        .def_readwrite("process_translation_noise_per_m", &LocalizationConfig::process_translation_noise_per_m,
                       "Translation noise (standard deviation) per m travelled in the tick, m per m.")
        .def_readwrite("process_heading_noise_rad", &LocalizationConfig::process_heading_noise_rad,
                       "Fixed part of the per-tick heading noise (standard deviation), rad.")
        .def_readwrite("process_heading_noise_per_rad", &LocalizationConfig::process_heading_noise_per_rad,
                       "Heading noise (standard deviation) per rad turned in the tick, rad per rad.")
        .def_readwrite("observation_injection_ratio", &LocalizationConfig::observation_injection_ratio,
                       "Share of the particles redrawn around every observation, 0 to 1.")
        .def_readwrite("resample_effective_sample_ratio", &LocalizationConfig::resample_effective_sample_ratio,
                       "Resample when the effective sample size falls below this share of the particles, 0 to 1.")
        .def_readwrite("rng_seed", &LocalizationConfig::rng_seed, "Seed of the filter's random generator.");
    using C = LocalizationConfig;
    // Lists the nine constructor parameters in the same order and under the same names; a setting
    // added above needs its entry here to belong to the record.
    defineRecord(config, {field("tick_period_ms", &C::tick_period_ms), field("particle_count", &C::particle_count),
                          field("process_translation_noise_m", &C::process_translation_noise_m),
                          field("process_translation_noise_per_m", &C::process_translation_noise_per_m),
                          field("process_heading_noise_rad", &C::process_heading_noise_rad),
                          field("process_heading_noise_per_rad", &C::process_heading_noise_per_rad),
                          field("observation_injection_ratio", &C::observation_injection_ratio),
                          field("resample_effective_sample_ratio", &C::resample_effective_sample_ratio),
                          field("rng_seed", &C::rng_seed)});

    // Robustness is not a member of LocalizationConfig: the service takes it as a separate keyword
    // argument. Nothing above depends on this call, and it needs nothing from the configuration.
    bindRobustness(m);
}

}  // namespace

// Has to run before bindService, whose constructors use LocalizationConfig() as a default
// argument; with the type still unregistered, importing the module would fail there. Pose is not
// registered here, yet an Observation can only be built from Python once it is.
void bindRecords(py::module_& m) {
    // Registered first so that the signatures of SurfaceMeasurement, which are generated when its
    // constructor is defined, show the Python name SurfaceKind and not the C++ type name.
    py::enum_<SurfaceKind>(m, "SurfaceKind", "What a surface measurement looks for.")
        .value("LINE", SurfaceKind::LINE, "a line painted on the table (a floor sensor)")
        .value("WALL", SurfaceKind::WALL, "a wall or the table's edge (a distance sensor)");
    // Comes before bindObservation for the same reason: one Observation constructor takes a list
    // of SurfaceMeasurement and names that type in its signature.
    bindSurfaceMeasurement(m);
    bindObservation(m);
    // Also registers the robustness types, through its last statement, so this one call covers
    // both option records that the service's constructor accepts.
    bindLocalizationConfig(m);
}

}  // namespace vorn::bindings::localization
