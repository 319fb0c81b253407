#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// The 32-bit Mersenne Twister, same stream as std::mt19937 for the same seed.
// libstdc++ keeps the state in 64-bit words, twists it one word at a time and
// tempers each output as it is drawn; here the state is 32-bit, the twist is
// branch-free over three ranges and the tempering runs over the whole block
// of 624 outputs right after it, so the compiler vectorises both. Batched
// consumers read the tempered block directly (upcoming / consume).

namespace libvorn::localization {

class Mt19937 {
public:
    using result_type = std::uint32_t;
    static constexpr std::size_t state_size = 624;
    static constexpr result_type default_seed = 5489u;

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFu; }

    Mt19937() { seed(default_seed); }
    explicit Mt19937(result_type value) { seed(value); }

    // The standard initialisation from one 32-bit value.
    void seed(result_type value) {
        state_[0] = value;
        for (std::uint32_t i = 1; i < state_size; ++i) {
            const std::uint32_t prev = state_[i - 1];
            state_[i] = 1812433253u * (prev ^ (prev >> 30)) + i;
        }
        index_ = state_size;
    }

    result_type operator()() {
        if (index_ >= state_size) [[unlikely]] {
            refill();
        }
        return output_[index_++];
    }

    // The outputs still to come before the next twist, in stream order, not
    // consumed yet (at least one: twists first when none is left).
    std::span<const result_type> upcoming() {
        if (index_ >= state_size) {
            refill();
        }
        return {output_ + index_, state_size - index_};
    }
    // Consumes the first `count` outputs of upcoming(); count <= upcoming().size().
    void consume(std::size_t count) { index_ += count; }

    void discard(unsigned long long count) {
        for (; count > 0; --count) {
            (*this)();
        }
    }

    friend bool operator==(const Mt19937& a, const Mt19937& b) {
        return a.index_ == b.index_ && std::equal(a.state_, a.state_ + state_size, b.state_);
    }

private:
    static constexpr std::size_t kShift = 397;  // the recurrence's middle term
    static constexpr std::size_t kTail = state_size - kShift;

    static std::uint32_t mix(std::uint32_t upper, std::uint32_t lower, std::uint32_t middle) {
        const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
        return middle ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908B0DFu);
    }

    __attribute__((noinline)) void refill() {
        twist();
        for (std::size_t i = 0; i < state_size; ++i) {
            std::uint32_t y = state_[i];
            y ^= y >> 11;
            y ^= (y << 7) & 0x9D2C5680u;
            y ^= (y << 15) & 0xEFC60000u;
            y ^= y >> 18;
            output_[i] = y;
        }
        index_ = 0;
    }

    // Each range reads only words it has not written yet, or words written at
    // least kTail (227) steps earlier, so both loops vectorise.
    void twist() {
        std::uint32_t* s = state_;
        for (std::size_t i = 0; i < kTail; ++i) {
            s[i] = mix(s[i], s[i + 1], s[i + kShift]);
        }
        for (std::size_t i = kTail; i < state_size - 1; ++i) {
            s[i] = mix(s[i], s[i + 1], s[i - kTail]);
        }
        s[state_size - 1] = mix(s[state_size - 1], s[0], s[kShift - 1]);
    }

    std::uint32_t state_[state_size];
    std::size_t index_ = state_size;
    std::uint32_t output_[state_size];  // the tempered outputs of the current state
};

}  // namespace libvorn::localization
