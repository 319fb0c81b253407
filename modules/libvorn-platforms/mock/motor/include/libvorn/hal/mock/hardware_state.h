#pragma once

#include <cstdint>

#include "libvorn/hal/mock/mock_hardware.h"

// Internal register operations of the mock controller, shared by the mock
// motor and the desktop access functions. Not exported from the library.
// Every operation is one atomic access of the port's registers (the output
// registers of a command are written and read as one) and ignores a port
// outside 0..3.
namespace libvorn::hal::mock::detail {

inline constexpr int kPortCount = 4;

void setOutput(int port, std::uint8_t direction, std::int32_t magnitude, std::uint8_t command_kind);
// Direction from the sign, magnitude = |velocity| (saturated to the int32 range).
void setVelocityRegister(int port, std::int64_t velocity);
// Position register rounded half away from zero; 0 for a port outside 0..3.
int readPosition(int port);
// Back-EMF register; 0 for a port outside 0..3.
float readBemf(int port);

void claimPort(int port);
void releasePort(int port);

}  // namespace libvorn::hal::mock::detail
