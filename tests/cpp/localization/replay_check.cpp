// Replays a recording made elsewhere (another build, another processor) and
// says whether this build gives every recorded estimate bit for bit:
//   vorn_replay_check <recording.jsonl>
// Prints the counts and the final estimate (hexadecimal floats, exact);
// exits 0 when every estimate matched and the recording is complete.

#include <cstdio>
#include <exception>

#include "libvorn/localization/replay.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorn_replay_check <recording.jsonl>\n");
        return 2;
    }
    try {
        const libvorn::localization::ReplayResult r = libvorn::localization::replay(argv[1]);
        const libvorn::foundation::Pose& e = r.final_estimate;
        std::printf("replay: %llu ticks, %llu observations; final estimate x=%a y=%a heading=%a\n",
                    static_cast<unsigned long long>(r.ticks), static_cast<unsigned long long>(r.observations), e.x, e.y,
                    e.heading);
        if (r.first_mismatch_line) {
            std::printf("replay: the estimate differs first at line %llu\n",
                        static_cast<unsigned long long>(*r.first_mismatch_line));
        }
        if (!r.complete) {
            std::printf("replay: the recording has no end record\n");
        }
        std::printf("replay: %s\n", r.matched && r.complete ? "every recorded estimate matched" : "FAILED");
        return r.matched && r.complete ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "replay: %s\n", e.what());
        return 1;
    }
}
