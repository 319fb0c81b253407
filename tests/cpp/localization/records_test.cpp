/*
 * Pins the default values of the filter settings, an observation and a surface measurement, so
 * that changing one of them fails a test.
 */
#include "libvorn/localization/records.h"

#include <gtest/gtest.h>

using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;

TEST(Records, DefaultsMatchTheDocumentedValues) {
    const LocalizationConfig documented{10, 128, 0.002, 0.02, 0.01, 0.05, 0.35, 0.5, 1592594996u};
    EXPECT_EQ(LocalizationConfig{}, documented);

    const Observation o;
    EXPECT_EQ(o.pose.x, 0.0f);
    EXPECT_EQ(o.pose.heading, 0.0f);
    EXPECT_EQ(o.sigma, (std::array<double, 3>{0.001, 0.001, 0.001}));
    EXPECT_TRUE(o.surface_measurements.empty());

    const Observation::SurfaceMeasurement m;
    EXPECT_EQ(m.kind, Observation::SurfaceKind::LINE);
    EXPECT_EQ(m.sensor.forward_cm, 0.0f);
    EXPECT_EQ(m.sensor.strafe_cm, 0.0f);
    EXPECT_TRUE(m.detected);
    EXPECT_EQ(m.sigma_cm, 1.0);

    // The compiler checks these two, so another size or value stops the build instead of failing
    // at run time.
    static_assert(sizeof(Observation::SurfaceKind) == 1);
    static_assert(static_cast<int>(Observation::SurfaceKind::WALL) == 1);
}
