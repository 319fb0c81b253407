#pragma once

#include <cstdint>
#include <vector>

#include "libvorn/hal/mock/platform_export.h"

namespace libvorn::foundation::log {
class Sink;
}

// Desktop access to the simulated controller registers (ports 0..3).
// The hardware state behind them is built on first use of any of these
// functions or of a Motor, and is never destroyed, so exit handlers may
// switch motors off at any point of process teardown.
namespace libvorn::hal::mock {

// Codes of the direction register.
enum Direction : std::uint8_t {
    kDirectionOff = 0,
    kDirectionReverse = 1,
    kDirectionForward = 2,
};

// setSpeed records |percent| times this in the magnitude register.
inline constexpr std::int32_t kSpeedMagnitudePerPercent = 4;

struct PortRegisters {
    std::uint8_t direction = kDirectionOff;  // a Direction code
    // |percent| x kSpeedMagnitudePerPercent after setSpeed, |velocity| after setVelocity
    std::int32_t magnitude = 0;
    float position = 0.0f;  // encoder ticks
    float bemf = 0.0f;      // back-EMF velocity reading
    // Desktop bookkeeping, not a controller register: which kind of command
    // the port last received, so a simulation can tell percent from velocity.
    std::uint8_t command_kind = 0;  // a CommandKind code

    bool operator==(const PortRegisters&) const = default;
};

enum CommandKind : std::uint8_t {
    kCommandStop = 0,      // nothing yet, or brake / off / disableAll
    kCommandPercent = 1,   // setSpeed: magnitude is |percent| x kSpeedMagnitudePerPercent
    kCommandVelocity = 2,  // setVelocity: magnitude is |encoder ticks per 1/kVelocityCommandRateHz s|
};

// A copy of the registers; all zero for a port outside 0..3.
VORN_PLATFORM_API PortRegisters portRegisters(int port);
VORN_PLATFORM_API void setEncoderPosition(int port, float ticks);
VORN_PLATFORM_API void setBemfRegister(int port, float value);
// Ports currently claimed by motors, ascending.
VORN_PLATFORM_API std::vector<int> claimedPorts();

// The platform library's own logging facade (the mock motor's and the
// shutdown guard's log lines): gate, default level, and where the lines go
// (`sink`, or the console logger when null; it must stay valid for good).
VORN_PLATFORM_API void setPlatformLogging(bool enabled, int default_level, foundation::log::Sink* sink = nullptr);

}  // namespace libvorn::hal::mock
