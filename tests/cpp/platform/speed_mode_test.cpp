/*
 * Checks the shared speed mode flag and the guard that reads it: with the flag off the guard
 * accepts any name, even null; with it on, it throws std::logic_error naming the operation.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "libvorn/hal/speed_mode.h"
#include "support/throws_with_message.h"

using vorn::testing::throwsWithMessage;

namespace {

constexpr const char* kBemfDisabled =
    ": BEMF is disabled (speed mode active). Distance/angle-based termination is unavailable. "
    "Provide an explicit until-condition instead.";

class SpeedModeTest : public ::testing::Test {
protected:
    // The flag outlives a test, so leaving it set would break the test that expects it off at the
    // start.
    void TearDown() override { libvorn::hal::speedModeFlag() = false; }
};

TEST_F(SpeedModeTest, OffAtStartAndSilentForAnyName) {
    EXPECT_FALSE(libvorn::hal::isSpeedModeActive());
    EXPECT_NO_THROW(libvorn::hal::ensureBemfAvailable("Motor::getPosition"));
    EXPECT_NO_THROW(libvorn::hal::ensureBemfAvailable(nullptr));
}

TEST_F(SpeedModeTest, OnThrowsWithOperationNameOrUnknown) {
    libvorn::hal::speedModeFlag() = true;
    EXPECT_TRUE(libvorn::hal::isSpeedModeActive());
    // Without the cast the list would mix const char* and nullptr_t, and its element type could
    // not be deduced.
    for (const char* name : {"Drive::turn", static_cast<const char*>(nullptr)}) {
        EXPECT_TRUE(
            throwsWithMessage<std::logic_error>([&] { libvorn::hal::ensureBemfAvailable(name); },
                                                std::string(name != nullptr ? name : "<unknown>") + kBemfDisabled));
    }
}

}  // namespace
