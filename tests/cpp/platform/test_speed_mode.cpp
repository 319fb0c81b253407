/*
 * Exercises the speed mode guard by setting the shared flag directly: the guard stays silent while
 * the flag is off and throws std::logic_error with the full message while it is on.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "speed_mode.h"

namespace {

constexpr const char* kBemfDisabled =
    ": BEMF is disabled (speed mode active). Distance/angle-based termination is unavailable. "
    "Provide an explicit until-condition instead.";

class SpeedModeTest : public ::testing::Test {
protected:
    // Runs after a failed test as well, so the flag does not leak into the next one.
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
    for (const char* name : {"Drive::turn", static_cast<const char*>(nullptr)}) {
        try {
            libvorn::hal::ensureBemfAvailable(name);
            // Reached only when the guard returned normally. FAIL leaves the test body, so the
            // remaining name is then not tried.
            FAIL() << "expected std::logic_error";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(name != nullptr ? name : "<unknown>") + kBemfDisabled);
        }
    }
}

}  // namespace
