#pragma once

#include "common/log_hub.h"

// The life of the delivery thread ("vorn-log"), which hands the hub's records
// to Python's logging in order, with the interpreter lock held; while it
// waits it holds no lock.
//
// It is a daemon threading.Thread. CPython's exit first joins the threads
// that are not daemons and only then runs the atexit callbacks; stopping a
// non-daemon thread before that join needs a private hook of `threading`.
// So the thread is a daemon, and an `atexit` callback of ours (registered as
// early as possible, so that it runs after the callbacks that stop the
// library's worker threads) closes the queue, which ends the thread's loop,
// joins it for a bounded time and delivers what is left itself. Lines logged
// after that (the motors switched off at the very end) go to the console
// logger, as they would without the route. After os.fork() the child starts
// a thread of its own; the parent's records stay with the parent.

namespace vorn::bindings {

// Call at the start of a module's initialisation. Registers the exit hook
// early, when Python's logging is already loaded, so that it runs after the
// atexit callbacks registered later (a module stopping its worker threads).
void prepareLogRoutes();

// Interpreter lock held. Starts the delivery thread unless it runs, and
// registers the exit and fork hooks once per process; does nothing once the
// interpreter is exiting.
void ensureDelivery(LogHub& hub);

}  // namespace vorn::bindings
