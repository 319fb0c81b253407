/*
 * Tests Drive against a fake model and a settable IMU, with gains simple enough to work out the
 * expected command by hand. A test sets a target and a measurement, calls update, and reads the
 * last entry in FakeKinematics::commands. Linear velocity comes from the model's estimateState,
 * while yaw rate comes from the gyro as read by the latest update. The stop, reset and bad-input
 * tests then look at what the controllers remember from one update to the next.
 */
#include "libvorn/drive/drive.h"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/hal/motor/Motor.h"
#include "support/fake_motor.h"
#include "support/throws_with_message.h"

namespace {

using libvorn::drive::AxisVelocityControlConfig;
using libvorn::drive::ChassisVelocityControlConfig;
using libvorn::drive::Drive;
using libvorn::foundation::ChassisVelocity;
using libvorn::foundation::Feedforward;
using libvorn::foundation::PidGains;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::IMotor;
using libvorn::kinematics::IKinematics;
using libvorn::kinematics::KinematicsMatrices;
using libvorn::kinematics::MotorCommands;
using vorn::testing::throwsWithMessage;

// Records what the drive asks of its model; the measurement is settable.
struct FakeKinematics : IKinematics {
    std::size_t wheelCount() const override { return 4; }
    // Echoes its inputs as wheel velocities, so a caller can recognise the result: index 3 holds
    // dt.
    MotorCommands applyCommand(const ChassisVelocity& cmd, double dt) override {
        commands.push_back(cmd);
        last_dt = dt;
        return MotorCommands{{cmd.vx, cmd.vy, cmd.wz, dt}, false, 0};
    }
    ChassisVelocity estimateState() const override { return measured; }
    void hardStop() override { ++hard_stops; }
    bool supportsLateralMotion() const override { return true; }
    void resetEncoders() override {}
    double getWheelRadius() const override { return 0.04; }
    std::vector<IMotor*> getMotors() const override { return motors; }
    KinematicsMatrices getKinematicsMatrices() const override { return {}; }
    void applyPowerCommand(const ChassisVelocity& direction, int power_percent) override {
        power_commands.push_back({direction, power_percent});
    }

    ChassisVelocity measured{};
    std::vector<ChassisVelocity> commands;
    double last_dt = 0.0;
    int hard_stops = 0;
    std::vector<IMotor*> motors;
    std::vector<std::pair<ChassisVelocity, int>> power_commands;
};

class DriveTest : public ::testing::Test {
protected:
    // With only ki and kV set to 1, the vx command is target + integral of the error, so whatever
    // the integral holds shows directly in the command. The other axes keep their defaults.
    ChassisVelocityControlConfig integralConfig() const {
        ChassisVelocityControlConfig config;
        config.vx = AxisVelocityControlConfig{PidGains{0.0, 1.0, 0.0}, Feedforward{0.0, 1.0, 0.0}};
        return config;
    }

    std::shared_ptr<FakeKinematics> kinematics_ = std::make_shared<FakeKinematics>();
    IMU imu_;
};

TEST_F(DriveTest, DefaultConfigPassesTargetThrough) {
    Drive drive(kinematics_, ChassisVelocityControlConfig{}, &imu_);
    drive.setVelocity(ChassisVelocity{0.2, 0.0, 0.5});
    // The extreme measurements expose even a tiny feedback gain: against -1e6, a gain of 1e-6
    // would move the vx command by about 1.
    const ChassisVelocity measurements[] = {{0.0, 0.0, 0.0}, {5.0, -3.0, 9.0}, {-1e6, 1e6, 2.0}};
    for (const ChassisVelocity& measured : measurements) {
        kinematics_->measured = measured;
        imu_.setRates(0.0, 0.0, static_cast<float>(measured.wz));
        const MotorCommands result = drive.update(0.02);
        EXPECT_EQ(result.wheel_velocities[3], 0.02);  // the model's result is passed back
        // This reference is good only until the next update, whose push_back may move the vector's
        // storage.
        const ChassisVelocity& cmd = kinematics_->commands.back();
        EXPECT_EQ(cmd.vx, 0.2);
        EXPECT_EQ(cmd.vy, 0.0);
        EXPECT_EQ(cmd.wz, 0.5);
    }
}

struct YawCase {
    int yaw_axis;
    float expected;  // rad/s, from rates (0.1, 0.2, 0.3) and scale -1
};

class DriveYawTest : public DriveTest, public ::testing::WithParamInterface<YawCase> {};

TEST_P(DriveYawTest, SelectsAndScalesTheGyroAxis) {
    // Axis and scale are set before update, the call that reads the gyro.
    imu_.yaw_axis = GetParam().yaw_axis;
    imu_.yaw_scale = -1.0f;
    imu_.setRates(0.1f, 0.2f, 0.3f);
    ChassisVelocityControlConfig config;
    // With kp 1 and no feedforward, the command is minus the yaw rate. For axis 1 the rate is 0.1
    // x -1 = -0.1, so the command is 0.1.
    config.wz = AxisVelocityControlConfig{PidGains{1.0, 0.0, 0.0}, Feedforward{0.0, 0.0, 0.0}};
    Drive drive(kinematics_, config, &imu_);
    kinematics_->measured = ChassisVelocity{0.0, 0.0, 42.0};  // the model's wz is not the measurement
    drive.update(0.01);
    // The expected value stays a float until it is widened, because -0.1f and the double -0.1
    // differ and the comparison is exact.
    EXPECT_EQ(drive.estimateState().wz, static_cast<double>(GetParam().expected));
    EXPECT_EQ(kinematics_->commands.back().wz, -static_cast<double>(GetParam().expected));  // kp x (0 - yaw)
}

// Values 1, 2 and 3 select the x, y and z rates. 0 and 7 name no axis of their own and give the
// same result as z.
INSTANTIATE_TEST_SUITE_P(Cases, DriveYawTest,
                         ::testing::Values(YawCase{0, -0.3f}, YawCase{1, -0.1f}, YawCase{2, -0.2f}, YawCase{3, -0.3f},
                                           YawCase{7, -0.3f}));

TEST_F(DriveTest, EstimateUsesLastYawRateNotTheModel) {
    Drive drive(kinematics_, ChassisVelocityControlConfig{}, &imu_);
    kinematics_->measured = ChassisVelocity{0.1, 0.2, 3.0};
    imu_.setRates(0.0, 0.0, 0.7f);
    ChassisVelocity state = drive.estimateState();
    EXPECT_EQ(state.vx, 0.1);
    EXPECT_EQ(state.vy, 0.2);
    EXPECT_EQ(state.wz, 0.0);  // no update yet
    drive.update(0.01);
    // Changing the gyro without an update must not show in the estimate, which keeps 0.7; vx and
    // vy, by contrast, come from the model.
    imu_.setRates(0.0, 0.0, 0.9f);  // read only by update
    EXPECT_EQ(drive.estimateState().wz, static_cast<double>(0.7f));
}

TEST_F(DriveTest, SoftStopKeepsIntegralsHardStopClearsThem) {
    Drive drive(kinematics_, integralConfig(), &imu_);
    drive.setVelocity(ChassisVelocity{1.0, 0.0, 0.0});
    drive.update(0.1);  // integral 0.1
    drive.update(0.1);  // integral 0.2
    drive.softStop();
    // The target is now 0 and so is the measurement, so the error adds nothing and the command is
    // the kept integral, 0.2.
    drive.update(0.1);
    EXPECT_NEAR(kinematics_->commands.back().vx, 0.2, 1e-12);
    EXPECT_EQ(kinematics_->hard_stops, 0);

    // A target is set again before the hard stop so that the final zero proves both were cleared.
    // A surviving target would give at least 1.0, a surviving integral 0.2 or more.
    drive.setVelocity(ChassisVelocity{1.0, 0.0, 0.0});
    drive.hardStop();
    EXPECT_EQ(kinematics_->hard_stops, 1);
    drive.update(0.1);
    EXPECT_EQ(kinematics_->commands.back().vx, 0.0);  // target cleared, integral cleared
}

// kA acts on the acceleration reference of setReference; setVelocity leaves
// it, and both stops clear it.
TEST_F(DriveTest, AccelerationReferenceFeedsKaUntilAStop) {
    ChassisVelocityControlConfig config;
    config.vx.ff = Feedforward{0.0, 1.0, 0.5};
    config.wz.ff = Feedforward{0.0, 1.0, 0.25};
    Drive drive(kinematics_, config, &imu_);
    // Expected commands are target + kA x acceleration: vx 0.2 + 0.5 = 0.7 and wz 0.4 + 0.5 = 0.9.
    // The acceleration of 3 on vy must have no effect.
    drive.setReference({0.2, 0.1, 0.4}, {1.0, 3.0, 2.0});
    drive.update(0.01);
    EXPECT_DOUBLE_EQ(kinematics_->commands.back().vx, 0.2 + 0.5 * 1.0);
    EXPECT_DOUBLE_EQ(kinematics_->commands.back().vy, 0.1);  // kA 0 on vy
    EXPECT_DOUBLE_EQ(kinematics_->commands.back().wz, 0.4 + 0.25 * 2.0);
    // Only the velocity target changes here, so the earlier acceleration of 1 still adds 0.5 and
    // vx becomes 0.8.
    drive.setVelocity({0.3, 0.0, 0.0});
    drive.update(0.01);
    EXPECT_DOUBLE_EQ(kinematics_->commands.back().vx, 0.3 + 0.5 * 1.0);
    for (const bool hard : {false, true}) {
        // Set afresh in each pass because the stop in the pass before has cleared it. If a stop
        // dropped only the target, vx and wz would both still be commanded at 0.5.
        drive.setReference({0.2, 0.0, 0.0}, {1.0, 0.0, 2.0});
        hard ? drive.hardStop() : drive.softStop();
        drive.update(0.01);
        EXPECT_EQ(kinematics_->commands.back().vx, 0.0) << hard;
        EXPECT_EQ(kinematics_->commands.back().wz, 0.0) << hard;
    }
}

TEST_F(DriveTest, ReplacingConfigClearsControllerState) {
    const ChassisVelocityControlConfig config = integralConfig();
    Drive drive(kinematics_, config, &imu_);
    drive.setVelocity(ChassisVelocity{1.0, 0.0, 0.0});
    drive.update(0.1);                       // error 1: integral 0.1
    drive.setVelocityControlConfig(config);  // same values
    kinematics_->measured.vx = 1.0;          // zero error: command is kV x target + ki x integral
    drive.update(0.1);
    // An integral that survived the new configuration would make this 1.1.
    EXPECT_EQ(kinematics_->commands.back().vx, 1.0);

    kinematics_->measured.vx = 0.0;
    drive.update(0.1);  // integral 0.1 again
    drive.resetVelocityControllers();
    kinematics_->measured.vx = 1.0;
    drive.update(0.1);
    EXPECT_EQ(kinematics_->commands.back().vx, 1.0);
    // Resetting the controllers drops their state but leaves the configured gains in place.
    EXPECT_EQ(drive.getVelocityControlConfig().vx.pid.ki, 1.0);
}

TEST_F(DriveTest, PowerCommandBypassesLoopUntilNextUpdate) {
    Drive drive(kinematics_, ChassisVelocityControlConfig{}, &imu_);
    drive.setVelocity(ChassisVelocity{0.3, 0.0, 0.0});
    drive.applyPowerCommand(ChassisVelocity{0.0, 1.0, 0.0}, 40);
    ASSERT_EQ(kinematics_->power_commands.size(), 1u);
    EXPECT_EQ(kinematics_->power_commands[0].first.vy, 1.0);
    EXPECT_EQ(kinematics_->power_commands[0].second, 40);
    // The target set before the power command is still in force, so the loop resumes with 0.3
    // without another setVelocity.
    drive.update(0.01);
    EXPECT_EQ(kinematics_->commands.back().vx, 0.3);
}

TEST_F(DriveTest, PassThroughQueries) {
    Drive drive(kinematics_, ChassisVelocityControlConfig{}, &imu_);
    EXPECT_EQ(drive.wheelCount(), 4u);
    EXPECT_EQ(drive.getWheelRadius(), 0.04);
    EXPECT_TRUE(drive.supportsLateralMotion());
}

TEST_F(DriveTest, NullKinematicsIsRefused) {
    // The refusal comes from the constructor, so no Drive without a model comes into being.
    EXPECT_TRUE(throwsWithMessage<std::invalid_argument>(
        [&] { Drive drive(nullptr, ChassisVelocityControlConfig{}, &imu_); }, "Kinematics pointer cannot be null"));
}

TEST_F(DriveTest, MotorsAreTheModelsInItsOrder) {
    // One motor is the platform's own class and the other a different IMotor. Comparing pointers
    // checks that the same objects come back, in the model's order.
    libvorn::hal::motor::Motor platform_motor(1);
    vorn::testing::FakeMotor foreign_motor(2);
    kinematics_->motors = {&platform_motor, &foreign_motor};
    Drive drive(kinematics_, ChassisVelocityControlConfig{}, &imu_);
    EXPECT_EQ(drive.getMotors(), (std::vector<libvorn::hal::motor::IMotor*>{&platform_motor, &foreign_motor}));
}

TEST_F(DriveTest, SharesOwnershipOfTheModel) {
    std::weak_ptr<FakeKinematics> weak = kinematics_;
    {
        // Moving the fixture's pointer in leaves the drive as sole owner, so the weak pointer
        // shows that the model lives exactly as long as the drive. The fixture's kinematics_ is
        // null from here on.
        Drive drive(std::move(kinematics_), ChassisVelocityControlConfig{}, &imu_);
        EXPECT_FALSE(weak.expired());
    }
    EXPECT_TRUE(weak.expired());
}

// One control cycle's inputs.
struct CycleInputs {
    ChassisVelocity target;
    ChassisVelocity measured;
    float gyro_z;  // rad/s
    double dt;     // seconds
};

struct BadCycleCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    CycleInputs bad;
};

constexpr CycleInputs kGoodCycle{{0.2, 0.1, 0.5}, {0.1, 0.0, 0.0}, 0.3f, 0.02};

class DriveBadCycleTest : public DriveTest, public ::testing::WithParamInterface<BadCycleCase> {};

TEST_P(DriveBadCycleTest, LaterCyclesCommandFiniteVelocities) {
    ChassisVelocityControlConfig config;
    for (AxisVelocityControlConfig* axis : {&config.vx, &config.vy, &config.wz}) {
        *axis = AxisVelocityControlConfig{PidGains{0.5, 0.5, 0.1}, Feedforward{0.0, 1.0, 0.0}};
    }
    Drive drive(kinematics_, config, &imu_);
    // Returns a copy of the last command, which stays valid when later cycles grow the vector.
    const auto run = [&](const CycleInputs& in) {
        drive.setVelocity(in.target);
        kinematics_->measured = in.measured;
        imu_.setRates(0.0f, 0.0f, in.gyro_z);
        drive.update(in.dt);
        return kinematics_->commands.back();
    };
    // A good cycle first gives the controllers a history, so the bad one meets existing state. The
    // bad cycle's own command is not checked.
    run(kGoodCycle);
    run(GetParam().bad);
    for (int cycle = 0; cycle < 3; ++cycle) {
        const ChassisVelocity cmd = run(kGoodCycle);
        EXPECT_TRUE(std::isfinite(cmd.vx) && std::isfinite(cmd.vy) && std::isfinite(cmd.wz))
            << "cycle " << cycle << ": " << cmd.vx << ", " << cmd.vy << ", " << cmd.wz;
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case spoils one kind of input. The NaN measurement leaves wz at 0 because yaw comes from
// the gyro, which has its own cases. In the subnormal case the measured vx moves from 0.1 to 0.3,
// and dividing that change by so small a dt overflows to infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveBadCycleTest,
    ::testing::Values(
        BadCycleCase{"nan_gyro", {{0.2, 0.1, 0.5}, {0.1, 0.0, 0.0}, std::numeric_limits<float>::quiet_NaN(), 0.02}},
        BadCycleCase{"infinite_gyro", {{0.2, 0.1, 0.5}, {0.1, 0.0, 0.0}, std::numeric_limits<float>::infinity(), 0.02}},
        BadCycleCase{"nan_measurement", {{0.2, 0.1, 0.5}, {kNaN, kNaN, 0.0}, 0.3f, 0.02}},
        BadCycleCase{"subnormal_dt",
                     {{0.2, 0.1, 0.5}, {0.3, -0.2, 0.0}, 0.7f, std::numeric_limits<double>::denorm_min()}},
        BadCycleCase{"nan_target", {{kNaN, kNaN, kNaN}, {0.1, 0.0, 0.0}, 0.3f, 0.02}},
        BadCycleCase{"infinite_target", {{kInf, -kInf, kInf}, {0.1, 0.0, 0.0}, 0.3f, 0.02}}),
    [](const ::testing::TestParamInfo<BadCycleCase>& info) { return std::string(info.param.name); });

}  // namespace
