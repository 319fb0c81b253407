#include "libvorn/hal/mock/mock_hardware.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "libvorn/foundation/int_conversion.h"
#include "libvorn/foundation/log.h"
#include "libvorn/hal/mock/hardware_state.h"

namespace libvorn::hal::mock {
namespace {

// One port of the simulated controller. The output registers (direction
// code, magnitude, command kind) are written together by every command, so
// they share one word: a command is a single store and a read sees one command
// whole. No lock is needed, also while the shutdown guard's watcher or a
// watchdog switches the port off from another thread (the later store wins, as
// with any two commands). The encoder and back-EMF registers are words of
// their own.
struct PortState {
    std::atomic<std::uint64_t> output{0};  // packOutput()
    std::atomic<float> position{0.0f};     // encoder ticks
    std::atomic<float> bemf{0.0f};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

// Bit layout of PortState::output.
constexpr int kDirectionShift = 0;
constexpr int kCommandKindShift = 8;
constexpr int kMagnitudeShift = 32;
constexpr std::uint64_t kByteMask = 0xff;

constexpr std::uint64_t packOutput(std::uint8_t direction, std::int32_t magnitude, std::uint8_t command_kind) {
    return (static_cast<std::uint64_t>(direction) << kDirectionShift) |
           (static_cast<std::uint64_t>(command_kind) << kCommandKindShift) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(magnitude)) << kMagnitudeShift);
}

struct HardwareState {
    std::array<PortState, detail::kPortCount> ports{};
};

struct PortRegistry {
    std::mutex mutex;
    std::set<int> ports;
};

bool validPort(int port) { return port >= 0 && port < detail::kPortCount; }

// Built on first use and never destroyed: the shutdown guard's exit handlers
// and late motor destructors may still switch ports off while the process
// is being torn down, whatever order the static destructors run in.
HardwareState& hardwareState() {
    static HardwareState* const state = [] {
        // Construct spdlog's registry now, before anyone registers exit
        // handlers that may log, so that it outlives those handlers.
        spdlog::default_logger_raw();
        return new HardwareState();
    }();
    return *state;
}

// Never destroyed, for the same reason as the hardware state.
PortRegistry& portRegistry() {
    static PortRegistry* const registry = new PortRegistry();
    return *registry;
}

}  // namespace

namespace detail {

void setOutput(int port, std::uint8_t direction, std::int32_t magnitude, std::uint8_t command_kind) {
    if (validPort(port)) {
        hardwareState().ports[port].output.store(packOutput(direction, magnitude, command_kind),
                                                 std::memory_order_release);
    }
}

void setVelocityRegister(int port, std::int64_t velocity) {
    const std::uint8_t direction =
        velocity > 0 ? kDirectionForward : (velocity < 0 ? kDirectionReverse : kDirectionOff);
    const std::int64_t magnitude =
        std::min<std::int64_t>(velocity < 0 ? -velocity : velocity, std::numeric_limits<std::int32_t>::max());
    setOutput(port, direction, static_cast<std::int32_t>(magnitude), kCommandVelocity);
}

int readPosition(int port) {
    if (!validPort(port)) {
        return 0;
    }
    const float position = hardwareState().ports[port].position.load(std::memory_order_acquire);
    return foundation::roundToInt32(static_cast<double>(position));
}

float readBemf(int port) {
    return validPort(port) ? hardwareState().ports[port].bemf.load(std::memory_order_acquire) : 0.0f;
}

void claimPort(int port) {
    PortRegistry& registry = portRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.ports.insert(port);
}

void releasePort(int port) {
    PortRegistry& registry = portRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.ports.erase(port);
}

}  // namespace detail

PortRegisters portRegisters(int port) {
    if (!validPort(port)) {
        return PortRegisters{};
    }
    const PortState& state = hardwareState().ports[port];
    const std::uint64_t output = state.output.load(std::memory_order_acquire);
    PortRegisters registers;
    registers.direction = static_cast<std::uint8_t>((output >> kDirectionShift) & kByteMask);
    registers.command_kind = static_cast<std::uint8_t>((output >> kCommandKindShift) & kByteMask);
    registers.magnitude = static_cast<std::int32_t>(static_cast<std::uint32_t>(output >> kMagnitudeShift));
    registers.position = state.position.load(std::memory_order_acquire);
    registers.bemf = state.bemf.load(std::memory_order_acquire);
    return registers;
}

void setEncoderPosition(int port, float ticks) {
    if (validPort(port)) {
        hardwareState().ports[port].position.store(ticks, std::memory_order_release);
    }
}

void setBemfRegister(int port, float value) {
    if (validPort(port)) {
        hardwareState().ports[port].bemf.store(value, std::memory_order_release);
    }
}

std::vector<int> claimedPorts() {
    PortRegistry& registry = portRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return {registry.ports.begin(), registry.ports.end()};
}

void setPlatformLogging(bool enabled, int default_level, foundation::log::Sink* sink) {
    foundation::log::setSink(sink);
    foundation::log::setDefaultLevel(default_level);
    foundation::log::setEnabled(enabled);
}

}  // namespace libvorn::hal::mock
