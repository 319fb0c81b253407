#pragma once

#include <bit>
#include <cstdint>

namespace vorn::testing {

// FNV-1a over exact bit patterns, byte by byte: a recorded digest stands for
// every bit of every value added, in order.
class BitDigest {
public:
    void add(std::uint64_t bits) {
        for (int i = 0; i < 8; ++i) {
            hash_ ^= (bits >> (8 * i)) & 0xFFu;
            hash_ *= 0x100000001B3ull;
        }
    }
    void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void add(double v) { add(std::bit_cast<std::uint64_t>(v)); }
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace vorn::testing
