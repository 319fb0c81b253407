#pragma once

// The safety machinery lives in the platform's one shared library per process,
// so that the guard, its watcher and the watchdog registry exist exactly once.
#define VORN_SAFETY_API __attribute__((visibility("default")))
