/*
 * Exposes the simulation to Python: a pose type with its motion step, the robot with its settings
 * and odometry, and a clock that paces a control loop. A script passes four motors, an IMU, a map
 * and a SimConfig to MecanumSim, then alternates step(dt) with reads of the sensors or the
 * odometry. The clock knows nothing of the robot, so the loop has to call both step() and wait();
 * their times agree when each cycle steps by period_s. SimConfig is registered before MecanumSim
 * because pybind11 converts a default argument at the moment the function is defined.
 */
#include <tuple>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/interpreter_lock.h"
#include "common/log_switch.h"
#include "common/module_init.h"
#include "common/record.h"
#include "velkor/body_motion.h"
#include "velkor/loop_clock.h"
#include "velkor/sim.h"

namespace py = pybind11;

using libvorn::foundation::Pose;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::IMotor;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using velkor::sim::LoopClock;
using velkor::sim::MecanumSim;
using velkor::sim::PlanarPose;
using velkor::sim::SimConfig;
using velkor::sim::SimOdometry;
using vorn::bindings::field;

PYBIND11_MODULE(sim, m) {
    // Pose and IOdometry are used below but not registered here. pybind11 must know them before it
    // reaches the Pose{} default and the base class of SimOdometry, or the import fails, so this
    // call with its list of modules has to stay first.
    vorn::bindings::initModule(m,
                               "Desktop simulation of a mecanum robot on a table map: wheels, encoders, gyro, "
                               "dead-reckoning odometry and floor/wall sensors, stepped in simulated time.",
                               {"velkor.foundation", "velkor.hal", "velkor.map", "velkor.odometry"});

    // The robot itself takes and returns the float Pose. This double type belongs to
    // integrate_body_motion, whose result can be fed back in many times without float rounding.
    py::class_<PlanarPose> planar_pose(m, "PlanarPose", "A pose on the table in double precision (m, m, rad).");
    planar_pose
        .def(py::init([](double x, double y, double heading) { return PlanarPose{x, y, heading}; }), py::arg("x") = 0.0,
             py::arg("y") = 0.0, py::arg("heading") = 0.0, "x, y in m, heading in rad (table frame).")
        .def_readwrite("x", &PlanarPose::x, "m")
        .def_readwrite("y", &PlanarPose::y, "m")
        .def_readwrite("heading", &PlanarPose::heading, "rad, counter-clockwise from the table's x axis");
    vorn::bindings::defineRecord(
        planar_pose, {field("x", &PlanarPose::x), field("y", &PlanarPose::y), field("heading", &PlanarPose::heading)});

    // From (0, 0, 0) with vx 1, wz pi/2 and dt 1 the heading halfway is pi/4, so the result is x
    // 0.707, y 0.707, heading pi/2. The pose passed in is left unchanged. A negative dt is not
    // refused: it runs the step backwards and, apart from rounding, returns to the start.
    m.def("integrate_body_motion", &velkor::sim::integrateBodyMotion, py::arg("pose").none(false),
          py::arg("velocity").none(false), py::arg("dt"),
          "The pose after moving at a body-frame velocity (m/s, m/s, rad/s) for dt seconds, turned into the "
          "table frame at the heading halfway through the step; the new heading is wrapped to [-pi, pi).");

    // MecanumSim copies its config at construction and its config property returns another copy,
    // so setting a field afterwards does not reach a running robot: sim.config.gyro_bias = 0.1
    // changes a temporary object, while set_gyro_bias(0.1) takes effect at the next step. The
    // setters check no ranges; a wheelbase of 0 is noticed only when a MecanumSim is built from
    // it.
    py::class_<SimConfig> sim_config(m, "SimConfig", "Geometry, wheel response and noise of the simulated robot.");
    // The first five defaults are read from SimConfig{} and follow the struct by themselves. From
    // slip_std on they are written out here, so a change of such a default in the struct has to be
    // repeated in this list.
    sim_config
        .def(py::init([](double wheelbase, double track_width, double wheel_radius, double wheel_time_constant,
                         double max_wheel_speed, double slip_std, double slip_bias, double strafe_efficiency,
                         double gyro_noise_std, double gyro_bias, double sensor_misread_prob, std::uint32_t seed) {
                 // Filled by position: eleven doubles and then the seed, in the order the struct
                 // declares them. Two doubles swapped here or in the struct would still compile
                 // and quietly trade their meaning.
                 return SimConfig{wheelbase,       track_width, wheel_radius,        wheel_time_constant,
                                  max_wheel_speed, slip_std,    slip_bias,           strafe_efficiency,
                                  gyro_noise_std,  gyro_bias,   sensor_misread_prob, seed};
             }),
             py::arg("wheelbase") = SimConfig{}.wheelbase, py::arg("track_width") = SimConfig{}.track_width,
             py::arg("wheel_radius") = SimConfig{}.wheel_radius,
             py::arg("wheel_time_constant") = SimConfig{}.wheel_time_constant,
             py::arg("max_wheel_speed") = SimConfig{}.max_wheel_speed, py::arg("slip_std") = 0.0,
             py::arg("slip_bias") = 0.0, py::arg("strafe_efficiency") = 1.0, py::arg("gyro_noise_std") = 0.0,
             py::arg("gyro_bias") = 0.0, py::arg("sensor_misread_prob") = 0.0, py::arg("seed") = 1u,
             "Lengths in m, times in s, speeds in rad/s, slip, strafe and misread figures as fractions.")
        .def_readwrite("wheelbase", &SimConfig::wheelbase, "m")
        .def_readwrite("track_width", &SimConfig::track_width, "m")
        .def_readwrite("wheel_radius", &SimConfig::wheel_radius, "m")
        .def_readwrite("wheel_time_constant", &SimConfig::wheel_time_constant, "s")
        .def_readwrite("max_wheel_speed", &SimConfig::max_wheel_speed, "rad/s at 100 % open-loop power")
        .def_readwrite("slip_std", &SimConfig::slip_std, "fractional ground-slip noise per step and wheel")
        .def_readwrite("slip_bias", &SimConfig::slip_bias, "fraction of wheel travel lost on the ground")
        .def_readwrite("strafe_efficiency", &SimConfig::strafe_efficiency, "share of lateral velocity delivered")
        .def_readwrite("gyro_noise_std", &SimConfig::gyro_noise_std, "rad/s")
        .def_readwrite("gyro_bias", &SimConfig::gyro_bias, "rad/s")
        .def_readwrite("sensor_misread_prob", &SimConfig::sensor_misread_prob,
                       "Chance that a floor or wall sensor reads wrong, per reading, 0 to 1.")
        .def_readwrite("seed", &SimConfig::seed, "Seed of the simulated noise.");
    // These are the same twelve fields as in the constructor and the properties above, so a new
    // config field has to be added in all three places.
    vorn::bindings::defineRecord(
        sim_config,
        {field("wheelbase", &SimConfig::wheelbase), field("track_width", &SimConfig::track_width),
         field("wheel_radius", &SimConfig::wheel_radius), field("wheel_time_constant", &SimConfig::wheel_time_constant),
         field("max_wheel_speed", &SimConfig::max_wheel_speed), field("slip_std", &SimConfig::slip_std),
         field("slip_bias", &SimConfig::slip_bias), field("strafe_efficiency", &SimConfig::strafe_efficiency),
         field("gyro_noise_std", &SimConfig::gyro_noise_std), field("gyro_bias", &SimConfig::gyro_bias),
         field("sensor_misread_prob", &SimConfig::sensor_misread_prob), field("seed", &SimConfig::seed)});

    // The shared_ptr holder matches the pointer that MecanumSim::odometry() returns, so Python
    // shares ownership and the odometry object may outlive its robot; it then keeps its last pose.
    // No constructor is bound: a script gets one only from a MecanumSim.
    py::class_<SimOdometry, libvorn::odometry::IOdometry, std::shared_ptr<SimOdometry>>(
        m, "SimOdometry", "Dead reckoning of the simulated robot from its wheel encoders and gyro. Thread-safe.");

    // The simulation stores motors and IMU as raw pointers, so keep_alive ties their Python
    // objects to it: index 1 is the new MecanumSim, 2 to 5 are the motors, 6 is the IMU. Without
    // it Python could free a motor that step() still reads. Map and config are copied and need no
    // tie. None for a motor or the IMU is refused with a TypeError before the constructor runs;
    // geometry that the constructor rejects arrives as a ValueError.
    py::class_<MecanumSim>(m, "MecanumSim", "A mecanum robot on a table, driven by the mock motors' last commands.")
        .def(py::init([](IMotor* fl, IMotor* fr, IMotor* bl, IMotor* br, IMU* imu, const WorldMap& map,
                         const SimConfig& config,
                         const Pose& start) { return new MecanumSim({fl, fr, bl, br}, imu, map, config, start); }),
             py::arg("front_left_motor").none(false), py::arg("front_right_motor").none(false),
             py::arg("back_left_motor").none(false), py::arg("back_right_motor").none(false),
             py::arg("imu").none(false), py::arg("table_map"), py::arg("config") = SimConfig{},
             py::arg("start") = Pose{}, py::keep_alive<1, 2>(), py::keep_alive<1, 3>(), py::keep_alive<1, 4>(),
             py::keep_alive<1, 5>(), py::keep_alive<1, 6>(),
             "The robot on table_map at start (table frame: m, rad), its wheels driven by the four motors.")
        .def("step", &MecanumSim::step, py::arg("dt"), "Advance by dt seconds of simulated time.")
        .def_property_readonly("true_pose", &MecanumSim::truePose, "True pose on the table (m, rad).")
        .def_property_readonly("true_velocity", &MecanumSim::trueVelocity, "True body velocity (m/s, rad/s).")
        .def_property_readonly(
            "wheel_speeds",
            [](const MecanumSim& s) {
                const auto w = s.wheelSpeeds();
                // Built as a tuple on purpose of type: the std::array would reach Python as a
                // list, which a caller could change without any effect on the wheels.
                return std::tuple<double, double, double, double>{w[0], w[1], w[2], w[3]};
            },
            "Wheel angular velocities in rad/s (front-left, front-right, back-left, back-right).")
        .def_property_readonly("time", &MecanumSim::time, "Simulated seconds since construction.")
        .def_property_readonly("odometry", &MecanumSim::odometry, "The robot's dead-reckoning odometry.")
        .def_property_readonly("config", &MecanumSim::config, py::return_value_policy::copy,
                               "A copy of the simulation's configuration.")
        .def("is_on_line", &MecanumSim::isOnLine, py::arg("sensor"),
             "Whether a floor sensor at this offset sees a line (noise included).")
        .def("is_at_wall", &MecanumSim::isAtWall, py::arg("sensor"),
             "Whether a wall sensor at this offset touches a wall or table edge (noise included).")
        .def("measure_pose", &MecanumSim::measurePose, py::arg("sigma_x"), py::arg("sigma_y"), py::arg("sigma_heading"),
             "An absolute pose fix with Gaussian error per axis (m, m, rad).")
        .def("teleport", &MecanumSim::teleport, py::arg("pose"),
             "Put the robot at rest at a pose; the odometry restarts there.")
        .def("bump", &MecanumSim::bump, py::arg("dx"), py::arg("dy"), py::arg("dheading"),
             "A bump: shove the robot by (dx, dy) m on the table and turn it by dheading rad at once; the wheels, "
             "the encoders and the gyro feel nothing of it.")
        .def_property("odometry_frozen", &MecanumSim::odometryFrozen, &MecanumSim::setOdometryFrozen,
                      "While True the odometry keeps reporting its last pose (a dead odometry) as the robot moves.")
        .def("set_gyro_bias", &MecanumSim::setGyroBias, py::arg("bias_rad_s"),
             "Add a constant offset (rad/s) to the gyro's yaw rate from now on (config.gyro_bias).");

    // A period out of range raises ValueError. real_time is keyword-only and has no default, so
    // each caller has to name the mode: LoopClock(0.02, real_time=False). After 50 calls of wait()
    // that clock shows now = 1.0, however long the calls took.
    py::class_<LoopClock>(
        m, "LoopClock",
        "The clock of a control loop: each wait() ends one period of the program's time.\n\n"
        "real_time=False (simulated time): wait() returns at once, so a run goes as fast as the machine allows and "
        "repeats bit for bit for a seed. Background workers on the wall clock do not see the motion at its pace: "
        "tick the localization from the loop (Localization(..., worker=False) and tick()).\n"
        "real_time=True: wait() sleeps until the period's wall-clock deadline, fixed rate without catch-up, so that "
        "background workers (the localization's 100 Hz worker) see the motion as on the robot.")
        .def(py::init<double, bool>(), py::arg("period_s"), py::kw_only(), py::arg("real_time"),
             "period_s: seconds per cycle, greater than 0 and at most 86400.")
        .def(
            "wait",
            [](LoopClock& self) {
                // Only the real-time wait sleeps. Holding the interpreter lock through it would
                // stall the other Python threads for up to a period; in simulated time wait() just
                // counts, so giving the lock up and taking it back would be wasted work in a fast
                // loop.
                if (self.realTime()) {
                    vorn::bindings::withoutInterpreterLock([&] { self.wait(); });
                } else {
                    self.wait();
                }
            },
            "End the current cycle: in real time, sleep until its deadline (other Python threads run meanwhile).")
        .def_property_readonly("now", &LoopClock::now, "Seconds of program time: cycles * period_s.")
        .def_property_readonly("cycles", &LoopClock::cycles, "Cycles ended so far (wait() calls).")
        .def_property_readonly("period_s", &LoopClock::period, "Seconds per cycle.")
        .def_property_readonly("real_time", &LoopClock::realTime, "Whether wait() paces the loop to the wall clock.")
        .def_property_readonly("late_cycles", &LoopClock::lateCycles,
                               "Real-time cycles that were already past their deadline when wait() was called.");

    vorn::bindings::addSetLogging(m);
}
