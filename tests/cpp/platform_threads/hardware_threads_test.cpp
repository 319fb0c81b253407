// The mock hardware commanded, read and switched off from several threads at once, with the
// logging facade toggled meanwhile: every register access is serialised by the hardware state.

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/motor/Motor.h"

using libvorn::hal::motor::Motor;
namespace mock = libvorn::hal::mock;

TEST(MockHardwareThreads, CommandsReadsAndDisableAllFromSeveralThreads) {
    constexpr int kRounds = 2000;
    const auto previous = spdlog::default_logger();
    // The null sink discards the lines, and its _mt form locks, as several threads log through it.
    // The previous logger is put back after the joins.
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_mt>()));

    std::vector<std::thread> threads;
    for (int port = 0; port < 4; ++port) {
        threads.emplace_back([port] {
            // Lives inside the thread function, so its destructor has braked the port and removed
            // the claim before join returns; the empty claimedPorts below depends on that.
            Motor motor(port, port % 2 == 1);
            for (int i = 0; i < kRounds; ++i) {
                // Sweeps -100 to 100 and wraps: i = 200 gives 100, i = 201 gives -100. A value
                // outside that range would throw, and an exception leaving a thread function ends
                // the process.
                motor.setSpeed(i % 201 - 100);
                motor.setVelocity(i - kRounds / 2);
                (void)motor.getPosition();
                (void)motor.getBemf();
                if (i % 100 == 0) {
                    motor.brake();
                }
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < kRounds; ++i) {
            Motor::disableAll();
            mock::setEncoderPosition(i % 4, static_cast<float>(i));
            mock::setBemfRegister(i % 4, static_cast<float>(-i));
            (void)mock::portRegisters(i % 4);
            (void)mock::claimedPorts();
            mock::setPlatformLogging(i % 2 == 0, libvorn::foundation::log::kInfo);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }

    mock::setPlatformLogging(false, libvorn::foundation::log::kInfo);
    spdlog::set_default_logger(previous);
    EXPECT_TRUE(mock::claimedPorts().empty());
    Motor::disableAll();
    for (int port = 0; port < 4; ++port) {
        EXPECT_EQ(mock::portRegisters(port).direction, 0) << "port " << port;
        EXPECT_EQ(mock::portRegisters(port).magnitude, 0) << "port " << port;
        // The last thread leaves its values behind, such as position 1999 on port 3, so they are
        // cleared for later tests in this process.
        mock::setEncoderPosition(port, 0.0f);
        mock::setBemfRegister(port, 0.0f);
    }
}
