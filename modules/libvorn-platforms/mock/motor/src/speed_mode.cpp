#include "libvorn/hal/speed_mode.h"

#include <stdexcept>
#include <string>

namespace libvorn::hal {

// Constant-initialised and trivially destructible: valid for the whole
// process lifetime, exit handlers included.
constinit std::atomic<bool> detail::speed_mode{false};

std::atomic<bool>& speedModeFlag() { return detail::speed_mode; }

void detail::throwBemfUnavailable(const char* operation_name) {
    std::string message = operation_name != nullptr ? operation_name : "<unknown>";
    message +=
        ": BEMF is disabled (speed mode active). Distance/angle-based termination is unavailable. "
        "Provide an explicit until-condition instead.";
    throw std::logic_error(message);
}

}  // namespace libvorn::hal
