// The C library's functions that the filter, the map geometry, the pose
// controller and the simulation call, over their arguments' ranges: their bits
// must be the same on every processor for a seed to give the same cloud
// everywhere. The digests were recorded on x86-64, whose C library picks its
// fused multiply-add versions on a processor that has them; 64-bit ARM's gives
// the same bits. (An x86-64 processor without FMA gets other bits from exp,
// log, sin, cos and atan2; hypot, which differs on ARM, is the project's own.)

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "support/bit_digest.h"

namespace {

using Engine = std::mt19937_64;

constexpr int kArguments = 200'000;

double uniform(Engine& e, double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(e() >> 11) * 0x1p-53); }

// |v| spread over the binary exponents lo..hi, either sign.
double scaled(Engine& e, int lo, int hi) {
    const int exponent = lo + static_cast<int>(e() % static_cast<std::uint64_t>(hi - lo + 1));
    const double mantissa = 1.0 + uniform(e, 0.0, 1.0);
    return std::ldexp((e() & 1) ? -mantissa : mantissa, exponent);
}

// A NaN made from numbers has the processor's sign and payload, not the
// library's: every NaN counts as one.
template <class T>
void addResult(vorn::testing::BitDigest& digest, T v) {
    digest.add(std::isnan(v) ? std::numeric_limits<T>::quiet_NaN() : v);
}

struct Case {
    const char* name;
    void (*one)(Engine&, vorn::testing::BitDigest&);  // one argument's results
    std::uint64_t digest;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LibraryMath : public ::testing::TestWithParam<Case> {};

TEST_P(LibraryMath, GivesTheRecordedResults) {
    Engine engine(20261218);
    vorn::testing::BitDigest digest;
    for (int i = 0; i < kArguments; ++i) {
        GetParam().one(engine, digest);
    }
    EXPECT_EQ(digest.value(), GetParam().digest)
        << std::hex << "digest 0x" << digest.value() << ": the C library's " << GetParam().name
        << " gives other bits than where the filter's recorded clouds were made";
}

using D = vorn::testing::BitDigest;

INSTANTIATE_TEST_SUITE_P(
    Functions, LibraryMath,
    ::testing::Values(
        // Weights and likelihood terms: exp of log-likelihoods down to underflow.
        Case{"exp", [](Engine& e, D& d) { addResult(d, std::exp(uniform(e, -746.0, 2.0))); }, 0xc9a4041e4b0fce7full},
        Case{"exp of small arguments", [](Engine& e, D& d) { addResult(d, std::exp(scaled(e, -60, 3))); },
             0xca571083adbbbf68ull},
        // The polar method's radii in (0, 1), sigmas of any size.
        Case{"log", [](Engine& e, D& d) { addResult(d, std::log(uniform(e, 0.0, 1.0))); }, 0xa1de97f4242f13e4ull},
        Case{"log of any size", [](Engine& e, D& d) { addResult(d, std::log(std::fabs(scaled(e, -1074, 1023)))); },
             0xe99d6116525849c6ull},
        // Headings, and the simulation's angles in [0, 2 pi).
        Case{"sin", [](Engine& e, D& d) { addResult(d, std::sin(uniform(e, -4.0, 7.0))); }, 0xf456bb39b8b8f108ull},
        Case{"cos", [](Engine& e, D& d) { addResult(d, std::cos(uniform(e, -4.0, 7.0))); }, 0xc16e3b268acf0611ull},
        Case{"sincos",
             [](Engine& e, D& d) {
                 double s = 0.0;
                 double c = 0.0;
                 ::sincos(uniform(e, -4.0, 7.0), &s, &c);
                 addResult(d, s);
                 addResult(d, c);
             },
             0x3b6925cc65fce534ull},
        // The estimate's heading from the weighted sine and cosine sums.
        Case{"atan2",
             [](Engine& e, D& d) {
                 const double y = uniform(e, -1.0, 1.0);  // drawn in order: argument order is unspecified
                 addResult(d, std::atan2(y, uniform(e, -1.0, 1.0)));
             },
             0xbd371e5f2c810c28ull},
        Case{"atan2 of any scale",
             [](Engine& e, D& d) {
                 const double y = scaled(e, -60, 60);
                 addResult(d, std::atan2(y, scaled(e, -60, 60)));
             },
             0xe0da66c924e72d72ull},
        // Float headings of the particles (surface readings).
        Case{"sinf", [](Engine& e, D& d) { addResult(d, std::sin(static_cast<float>(uniform(e, -4.0, 4.0)))); },
             0x98bded63d68945a3ull},
        Case{"cosf", [](Engine& e, D& d) { addResult(d, std::cos(static_cast<float>(uniform(e, -4.0, 4.0)))); },
             0xe352e79dfe28e90bull},
        Case{"sincosf",
             [](Engine& e, D& d) {
                 float s = 0.0f;
                 float c = 0.0f;
                 ::sincosf(static_cast<float>(uniform(e, -4.0, 4.0)), &s, &c);
                 addResult(d, s);
                 addResult(d, c);
             },
             0x1a1a966b326b64edull}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

}  // namespace
