/*
 * Checks what the mock motors record and log when commanded. Tests issue commands through Motor
 * handles and read the outcome from portRegisters, claimedPorts and the captured log lines;
 * encoder and BEMF values travel the other way, written into the registers and read through a
 * handle. Registers, port claims, the speed mode flag and the logging switch are shared by the
 * process, so the fixture resets registers and flag around each test, while destroying the handles
 * removes the claims.
 */
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/hal/speed_mode.h"
#include "support/log_capture.h"
#include "support/throws_with_message.h"

using libvorn::hal::mock::claimedPorts;
using libvorn::hal::mock::portRegisters;
using libvorn::hal::mock::PortRegisters;
using libvorn::hal::motor::Motor;
using libvorn::hal::motor::MotorCalibration;
using vorn::testing::throwsWithMessage;
namespace mock = libvorn::hal::mock;

namespace {

// Fixed by the controller interface that programs and the simulation rely on.
static_assert(mock::kDirectionOff == 0 && mock::kDirectionReverse == 1 && mock::kDirectionForward == 2);
static_assert(mock::kSpeedMagnitudePerPercent == 4);
static_assert(libvorn::hal::motor::kVelocityCommandRateHz == 200);

constexpr int kOff = mock::kDirectionOff;
constexpr int kRev = mock::kDirectionReverse;
constexpr int kFwd = mock::kDirectionForward;
constexpr int kPerPercent = mock::kSpeedMagnitudePerPercent;

// The registers are process-wide: every test starts from switched-off ports
// at position 0, speed mode off, and captures the platform's log lines.
class MockMotorTest : public ::testing::Test {
protected:
    // Resets before switching logging on, because disableAll inside resetHardware logs a line of
    // its own; tests that compare the whole list of lines need an empty start. TearDown switches
    // logging off first for the same reason.
    void SetUp() override {
        resetHardware();
        libvorn::hal::mock::setPlatformLogging(true, libvorn::foundation::log::kInfo);
        log_.clear();
    }
    void TearDown() override {
        libvorn::hal::mock::setPlatformLogging(false, libvorn::foundation::log::kInfo);
        resetHardware();
    }
    static void resetHardware() {
        libvorn::hal::speedModeFlag() = false;
        Motor::disableAll();
        for (int p = 0; p < 4; ++p) {
            libvorn::hal::mock::setEncoderPosition(p, 0.0f);
            libvorn::hal::mock::setBemfRegister(p, 0.0f);
        }
    }
    std::vector<std::string> lines() const { return log_.lines(); }

    vorn::testing::LogCapture log_{"%v"};
};

// Checks a single snapshot, so direction and magnitude come from the same read. Command kind,
// position and BEMF are not compared.
void expectRegisters(int port, int direction, int magnitude) {
    const PortRegisters r = portRegisters(port);
    EXPECT_EQ(r.direction, direction) << "port " << port;
    EXPECT_EQ(r.magnitude, magnitude) << "port " << port;
}

struct CommandCase {
    bool inverted;
    int value;
    int direction;
    int magnitude;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << (c.inverted ? "inverted " : "normal ") << c.value; }

class SetSpeedTest : public MockMotorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SetSpeedTest, RecordsDirectionAndFourTimesPercent) {
    const CommandCase& c = GetParam();
    // For the row with true and -50 the two signs cancel: the port runs forward with 50 * 4 = 200.
    Motor motor(2, c.inverted);
    motor.setSpeed(c.value);
    expectRegisters(2, c.direction, c.magnitude);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetSpeedTest,
                         ::testing::Values(CommandCase{false, 50, kFwd, 50 * kPerPercent},
                                           CommandCase{true, 50, kRev, 50 * kPerPercent},
                                           CommandCase{false, -50, kRev, 50 * kPerPercent},
                                           CommandCase{true, -50, kFwd, 50 * kPerPercent},
                                           CommandCase{false, 0, kOff, 0}, CommandCase{true, 0, kOff, 0},
                                           CommandCase{false, 100, kFwd, 100 * kPerPercent},
                                           CommandCase{false, -100, kRev, 100 * kPerPercent}));

class SetVelocityTest : public MockMotorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SetVelocityTest, RecordsSignAndAbsoluteValue) {
    const CommandCase& c = GetParam();
    Motor motor(1, c.inverted);
    // INT_MIN is the hard row: neither its negation for the inverted motor nor its absolute value
    // fits in an int, so the magnitude becomes INT_MAX while the direction still follows the sign.
    motor.setVelocity(c.value);
    expectRegisters(1, c.direction, c.magnitude);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetVelocityTest,
                         ::testing::Values(CommandCase{false, 7, kFwd, 7}, CommandCase{true, -7, kFwd, 7},
                                           CommandCase{false, -7, kRev, 7}, CommandCase{true, 7, kRev, 7},
                                           CommandCase{false, 0, kOff, 0},
                                           // The most negative int has no positive counterpart: saturates.
                                           CommandCase{false, INT_MIN, kRev, INT_MAX},
                                           CommandCase{true, INT_MIN, kFwd, INT_MAX}));

class SpeedRangeTest : public MockMotorTest, public ::testing::WithParamInterface<int> {};

TEST_P(SpeedRangeTest, OutOfRangeThrowsAndLeavesRegisters) {
    Motor motor(0);
    // A valid command goes first: the rejected one must leave 120 forward, where a clamped 101
    // would show 400 and a switched-off port 0.
    motor.setSpeed(30);
    EXPECT_TRUE(throwsWithMessage<std::out_of_range>([&] { motor.setSpeed(GetParam()); }, "speed -100 - 100"));
    expectRegisters(0, kFwd, 30 * kPerPercent);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpeedRangeTest, ::testing::Values(101, -101, INT_MAX, INT_MIN));

// Both calls leave the same direction and magnitude, so only the log lines tell them apart here.
TEST_F(MockMotorTest, BrakeAndOffZeroTheOutputAndLog) {
    Motor motor(3);
    motor.setSpeed(80);
    motor.brake();
    expectRegisters(3, kOff, 0);
    motor.setVelocity(-20);
    motor.off();
    expectRegisters(3, kOff, 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Mock Motor port=3 brake", "Mock Motor port=3 off"}));
}

TEST_F(MockMotorTest, SpeedAndVelocityCommandsDoNotLog) {
    Motor motor(0);
    motor.setSpeed(10);
    motor.setVelocity(10);
    EXPECT_TRUE(lines().empty());
}

// A copy shares the port, and claims are not counted per handle: destroying the copy brakes the
// port and removes the claim although the original still exists.
TEST_F(MockMotorTest, DestructionBrakesAndFreesThePortAlsoForACopy) {
    auto original = std::make_unique<Motor>(1);
    EXPECT_EQ(claimedPorts(), std::vector<int>{1});
    {
        Motor copy(*original);
        EXPECT_EQ(copy.getPort(), 1);
        copy.setSpeed(40);
    }
    expectRegisters(1, kOff, 0);
    EXPECT_EQ(claimedPorts(), std::vector<int>{});
    EXPECT_EQ(lines(), std::vector<std::string>{"Mock Motor port=1 brake"});

    // Commands the port again, so that the zeros below are the work of the original's destructor
    // and not left over from the copy's brake.
    original->setVelocity(9);
    original.reset();
    expectRegisters(1, kOff, 0);
    EXPECT_EQ(claimedPorts(), std::vector<int>{});
}

TEST_F(MockMotorTest, ClaimedPortsAreAscending) {
    Motor a(3);
    Motor b(0);
    Motor c(2);
    EXPECT_EQ(claimedPorts(), (std::vector<int>{0, 2, 3}));
}

TEST_F(MockMotorTest, ConstructorRejectsInvalidCalibrationWithoutClaiming) {
    MotorCalibration bad;
    bad.ticks_to_rad = 0.0;
    // Motor's destructor does not run when its constructor throws, so a port claimed before the
    // calibration check would stay claimed.
    EXPECT_THROW(Motor(2, false, bad), std::invalid_argument);
    EXPECT_EQ(claimedPorts(), std::vector<int>{});
}

TEST_F(MockMotorTest, DisableAllZeroesEveryPortAndLogsOnce) {
    Motor m0(0);
    Motor m3(3, true);
    m0.setSpeed(100);
    m3.setVelocity(55);
    log_.clear();
    Motor::disableAll();
    for (int p = 0; p < 4; ++p) {
        expectRegisters(p, kOff, 0);
    }
    EXPECT_EQ(lines(), std::vector<std::string>{"Mock Motor disableAll executed"});
}

// The shutdown guard's watcher and a watchdog switch ports off while the
// program's thread commands them: a reader sees one whole command at a time,
// never the direction of one with the magnitude or kind of another.
TEST_F(MockMotorTest, CommandsFromSeveralThreadsAreNeverTorn) {
    libvorn::hal::mock::setPlatformLogging(false, libvorn::foundation::log::kInfo);  // disableAll logs each time
    constexpr int kPort = 2;
    constexpr int kIterations = 20000;
    Motor program(kPort);
    Motor other(kPort);  // a second handle on the same port, as a copy would be
    // Builds a whole register image, because the search below compares every field. Position and
    // BEMF stay 0: the fixture cleared them and nothing here writes them.
    const auto command = [](int direction, int magnitude, std::uint8_t kind) {
        return PortRegisters{static_cast<std::uint8_t>(direction), magnitude, 0.0f, 0.0f, kind};
    };
    // The only states a reader may see. Each magnitude belongs to one command, so a foreign
    // direction or kind beside it matches no entry: reverse with 200 and the velocity kind, for
    // instance, counts as torn. The stop entry also covers reads made before the first command.
    const std::vector<PortRegisters> commands = {
        command(kOff, 0, mock::kCommandStop),                    // disableAll
        command(kFwd, 7, mock::kCommandVelocity),                // setVelocity(7)
        command(kRev, 1000, mock::kCommandVelocity),             // setVelocity(-1000)
        command(kRev, 50 * kPerPercent, mock::kCommandPercent),  // setSpeed(-50)
    };

    std::thread velocity([&] {
        for (int i = 0; i < kIterations; ++i) {
            program.setVelocity(i % 2 == 0 ? 7 : -1000);
        }
    });
    std::thread percent([&] {
        for (int i = 0; i < kIterations; ++i) {
            other.setSpeed(-50);
            if (i % 16 == 0) {
                Motor::disableAll();
            }
        }
    });
    // Mismatches are counted and reported after the joins: leaving the test body while a thread is
    // still joinable would call std::terminate, and the threads hold references to both motors.
    int torn = 0;
    for (int i = 0; i < kIterations; ++i) {
        const PortRegisters seen = portRegisters(kPort);
        torn += std::find(commands.begin(), commands.end(), seen) == commands.end() ? 1 : 0;
    }
    velocity.join();
    percent.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(MockMotorTest, PortOutsideRangeIsIgnoredButStillLogs) {
    // Construction and commands accept port 7 without throwing, but writes are dropped and reads
    // give 0. The loop over ports 0 to 3 would catch a command that wrapped round, such as to 7 %
    // 4 = 3.
    Motor motor(7);
    motor.setSpeed(50);
    motor.setVelocity(5);
    libvorn::hal::mock::setEncoderPosition(7, 12.0f);
    EXPECT_EQ(motor.getPosition(), 0);
    EXPECT_EQ(motor.getBemf(), 0);
    for (int p = 0; p < 4; ++p) {
        expectRegisters(p, kOff, 0);
    }
    const PortRegisters r = portRegisters(7);
    EXPECT_EQ(r.position, 0.0f);
    motor.brake();
    EXPECT_EQ(lines(), std::vector<std::string>{"Mock Motor port=7 brake"});
}

struct PositionCase {
    float position;
    int expected;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.position; }

class PositionTest : public MockMotorTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PositionTest, RoundsHalfAwayFromZeroAndSaturates) {
    Motor motor(2);
    // Casting NaN or a float beyond the int range straight to int is undefined in C++, so
    // getPosition has to settle those rows first: NaN reads 0, 1e20 reads INT_MAX and minus
    // infinity INT_MIN.
    libvorn::hal::mock::setEncoderPosition(2, GetParam().position);
    EXPECT_EQ(motor.getPosition(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PositionTest,
                         ::testing::Values(PositionCase{0.0f, 0}, PositionCase{2.5f, 3}, PositionCase{-2.5f, -3},
                                           PositionCase{2.49f, 2}, PositionCase{1234.0f, 1234},
                                           PositionCase{std::numeric_limits<float>::quiet_NaN(), 0},
                                           PositionCase{1e20f, INT_MAX},
                                           PositionCase{-std::numeric_limits<float>::infinity(), INT_MIN}));

TEST_F(MockMotorTest, PositionStaysZeroHoweverTheMotorIsCommanded) {
    Motor motor(0);
    for (int i = 0; i < 50; ++i) {
        motor.setVelocity(1000);
        motor.setSpeed(100);
    }
    EXPECT_EQ(motor.getPosition(), 0);
}

TEST_F(MockMotorTest, PositionRefusedInSpeedMode) {
    Motor motor(0);
    // Set after construction, so the refusal comes from getPosition itself. The fixture clears the
    // flag again, otherwise later position reads would throw too.
    libvorn::hal::speedModeFlag() = true;
    EXPECT_TRUE(throwsWithMessage<std::logic_error>(
        [&] { motor.getPosition(); },
        "Motor::getPosition: BEMF is disabled (speed mode active). Distance/angle-based termination "
        "is unavailable. Provide an explicit until-condition instead."));
}

TEST_F(MockMotorTest, BemfRegisterTruncatesTowardZero) {
    Motor motor(1);
    for (const auto& [value, expected] : std::vector<std::pair<float, int>>{{7.9f, 7}, {-7.9f, -7}, {0.4f, 0}}) {
        libvorn::hal::mock::setBemfRegister(1, value);
        EXPECT_EQ(motor.getBemf(), expected) << value;
    }
}

TEST_F(MockMotorTest, BemfSimulationFollowsFirstOrderStepAndRestarts) {
    using namespace std::chrono_literals;
    Motor motor(0);
    // Steady value 100, time constant 0.1 s: ideally the reading is 100 * (1 - exp(-t / 0.1)),
    // with t in seconds since the latest setVelocity. It takes about 22 ms to reach the 20 allowed
    // right after a command.
    motor.setBemfSimulation(true, 100, 0.1);
    motor.setVelocity(10);
    EXPECT_LE(motor.getBemf(), 20);  // a few ms at most since the command
    std::this_thread::sleep_for(100ms);
    const int after_one_tau = motor.getBemf();  // ideally 63
    // The ideal curve passes 55 at 80 ms and 95 at 300 ms, so a sleep that overruns by nearly 200
    // ms still passes.
    EXPECT_GE(after_one_tau, 55);
    EXPECT_LE(after_one_tau, 95);
    std::this_thread::sleep_for(1s);
    // After 1.1 s the ideal curve stands at 99.998, which truncation would turn into 99, so the
    // simulated value cannot simply be truncated as the plain register is.
    EXPECT_EQ(motor.getBemf(), 100);
    // Repeating the same velocity still restarts the curve.
    motor.setVelocity(10);
    EXPECT_LE(motor.getBemf(), 20);
}

TEST_F(MockMotorTest, BemfSimulationTimeConstantFloor) {
    Motor motor(0);
    for (const double tau : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        motor.setBemfSimulation(true, -40, tau);
        // Restarts the step for each time constant, so -40 has to be reached from the start within
        // about 1 ms. The floor must therefore be far shorter than that, and it must also catch
        // NaN, for which ordered comparisons are false.
        motor.setVelocity(-3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(motor.getBemf(), -40) << tau;
    }
}

TEST_F(MockMotorTest, SetCalibrationWithGainsPushesThemFirst) {
    Motor motor(2);
    MotorCalibration calibration;
    calibration.ticks_to_rad = 0.1;
    calibration.kp = 1.5;
    calibration.ki = 0.25;
    calibration.kd = 0.5;
    calibration.has_pid_gains = true;
    motor.setCalibration(calibration);
    float kp = 0, ki = 0, kd = 0;
    motor.getFirmwarePidGains(kp, ki, kd);
    EXPECT_EQ(kp, 1.5f);
    EXPECT_EQ(ki, 0.25f);
    EXPECT_EQ(kd, 0.5f);
    EXPECT_EQ(motor.getCalibration().ticks_to_rad, 0.1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Mock Motor port=2 setFirmwarePidGains kp=1.5 ki=0.25 kd=0.5",
                                                 "Mock Motor port=2 setCalibration ticks_to_rad=0.1"}));
}

TEST_F(MockMotorTest, SetCalibrationWithoutGainsKeepsStoredGains) {
    Motor motor(2);
    motor.setFirmwarePidGains(3.0f, 2.0f, 1.0f);
    log_.clear();
    MotorCalibration calibration;
    // has_pid_gains keeps its default here, so this kp must not replace the stored 3.
    calibration.kp = 9.0;
    calibration.ticks_to_rad = 0.001;
    motor.setCalibration(calibration);
    float kp = 0, ki = 0, kd = 0;
    motor.getFirmwarePidGains(kp, ki, kd);
    EXPECT_EQ(kp, 3.0f);
    EXPECT_EQ(ki, 2.0f);
    EXPECT_EQ(kd, 1.0f);
    EXPECT_EQ(lines(), std::vector<std::string>{"Mock Motor port=2 setCalibration ticks_to_rad=0.001"});
}

TEST_F(MockMotorTest, InvalidCalibrationStoresNothingAndLogsNothing) {
    Motor motor(2);
    MotorCalibration bad;
    // This value alone makes the calibration invalid. Gains are pushed before the rest is stored,
    // so the check has to come earlier still, or the kp of 4 below would be kept and logged.
    bad.vel_lpf_alpha = 1.5;
    bad.has_pid_gains = true;
    bad.kp = 4.0;
    EXPECT_THROW(motor.setCalibration(bad), std::invalid_argument);
    EXPECT_EQ(motor.getCalibration().vel_lpf_alpha, MotorCalibration{}.vel_lpf_alpha);
    // Starting at -1 shows that the getter really wrote the 0.
    float kp = -1, ki = -1, kd = -1;
    motor.getFirmwarePidGains(kp, ki, kd);
    EXPECT_EQ(kp, 0.0f);
    EXPECT_TRUE(lines().empty());
}

TEST_F(MockMotorTest, LevelFilterOnPlatformSilencesTheMotor) {
    // Replaces the fixture's kInfo threshold; brake and disableAll log below kWarn, so neither
    // line is captured.
    libvorn::hal::mock::setPlatformLogging(true, libvorn::foundation::log::kWarn);
    Motor motor(0);
    motor.brake();
    Motor::disableAll();
    EXPECT_TRUE(lines().empty());
}

}  // namespace
