#include "shutdown_guard.h"

namespace libvorn::hal::mock {

// Placeholder until the guard lands.
void armShutdownGuard() {}

}  // namespace libvorn::hal::mock
