#pragma once

// The mock platform is one shared library per process, so that the hardware
// registers, the port registry and the speed-mode flag exist exactly once.
#define VORN_PLATFORM_API __attribute__((visibility("default")))
