#include "libvorn/hal/mock/shutdown_guard.h"

#include "libvorn/hal/mock/mock_hardware.h"
#include "libvorn/hal/motor/Motor.h"
#include "libvorn/safety/shutdown_guard.h"

namespace libvorn::hal::mock {

void armShutdownGuard() {
    // The hardware state is built on first use and never destroyed; build it
    // before the guard registers its exit handlers, which switch it off.
    (void)portRegisters(0);
    safety::armShutdownGuard(&motor::Motor::disableAll);
}

}  // namespace libvorn::hal::mock
