#pragma once

#include <functional>

namespace libvorn::foundation {

// Called now and then by long native work (indexing a large map, replaying a
// long recording) so that its caller can stop it: the check throws to stop
// the work and returns to let it go on. Empty: the work cannot be stopped.
// Calls are cheap enough for every few microseconds of work; a check that
// costs more (taking the interpreter lock) limits its own rate.
using InterruptCheck = std::function<void()>;

inline void checkInterrupt(const InterruptCheck& check) {
    if (check) {
        check();
    }
}

}  // namespace libvorn::foundation
