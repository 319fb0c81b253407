#include "speed_mode.h"

#include <stdexcept>
#include <string>

namespace libvorn::hal {
namespace {

// Constant-initialised and trivially destructible: valid for the whole
// process lifetime, exit handlers included.
constinit std::atomic<bool> g_speed_mode{false};

}  // namespace

std::atomic<bool>& speedModeFlag() { return g_speed_mode; }

bool isSpeedModeActive() { return g_speed_mode.load(); }

void ensureBemfAvailable(const char* operation_name) {
    if (!isSpeedModeActive()) {
        return;
    }
    std::string message = operation_name != nullptr ? operation_name : "<unknown>";
    message +=
        ": BEMF is disabled (speed mode active). Distance/angle-based termination is unavailable. "
        "Provide an explicit until-condition instead.";
    throw std::logic_error(message);
}

}  // namespace libvorn::hal
