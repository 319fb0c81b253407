#include "mock_hardware.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <spdlog/spdlog.h>

#include "hardware_state.h"
#include "libvorn/foundation/int_conversion.h"
#include "libvorn/foundation/log.h"

namespace libvorn::hal::mock {
namespace {

struct HardwareState {
    std::mutex mutex;
    std::array<PortRegisters, detail::kPortCount> ports{};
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
    HardwareState& state = hardwareState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!validPort(port)) {
        return;
    }
    state.ports[port].direction = direction;
    state.ports[port].magnitude = magnitude;
    state.ports[port].command_kind = command_kind;
}

void setVelocityRegister(int port, std::int64_t velocity) {
    const std::uint8_t direction = velocity > 0 ? kDirectionForward : (velocity < 0 ? kDirectionReverse : kDirectionOff);
    const std::int64_t magnitude =
        std::min<std::int64_t>(velocity < 0 ? -velocity : velocity, std::numeric_limits<std::int32_t>::max());
    setOutput(port, direction, static_cast<std::int32_t>(magnitude), kCommandVelocity);
}

int readPosition(int port) {
    HardwareState& state = hardwareState();
    float position = 0.0f;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!validPort(port)) {
            return 0;
        }
        position = state.ports[port].position;
    }
    return foundation::roundToInt32(static_cast<double>(position));
}

float readBemf(int port) {
    HardwareState& state = hardwareState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return validPort(port) ? state.ports[port].bemf : 0.0f;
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
    HardwareState& state = hardwareState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return validPort(port) ? state.ports[port] : PortRegisters{};
}

void setEncoderPosition(int port, float ticks) {
    HardwareState& state = hardwareState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (validPort(port)) {
        state.ports[port].position = ticks;
    }
}

void setBemfRegister(int port, float value) {
    HardwareState& state = hardwareState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (validPort(port)) {
        state.ports[port].bemf = value;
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
