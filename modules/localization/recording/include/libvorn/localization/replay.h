#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libvorn/foundation/interrupt_check.h"
#include "libvorn/foundation/types.h"
#include "libvorn/localization/records.h"
#include "libvorn/localization/robustness.h"

// Offline rerun of a recording (recording.h) through the same filter
// arithmetic as the service, step by step in the recorded order.

namespace libvorn::localization {

// The most a record file may ask of a replay, far beyond any real run (the
// service runs 128 particles by default, a table has tens of segments): a
// file that asks more is refused, not allowed to exhaust memory.
inline constexpr std::int32_t kMaxReplayParticleCount = 1'000'000;
inline constexpr std::size_t kMaxReplayMapSegments = 4096;
inline constexpr std::size_t kMaxRecordLineBytes = std::size_t{1} << 20;  // the "\n" not counted

struct ReplayResult {
    LocalizationConfig config;                // as recorded in the header
    Robustness robustness;                    // as recorded in the header (the default when absent)
    std::uint64_t ticks = 0;                  // tick records replayed
    std::uint64_t observations = 0;           // observation records replayed
    std::uint64_t seeds = 0;                  // seed records replayed
    std::vector<foundation::Pose> estimates;  // the replayed estimate after each step, in file order
    foundation::Pose final_estimate{};        // the estimate after the last step (all zero without steps)
    // Every recorded estimate equals the replayed one bit for bit.
    bool matched = true;
    std::optional<std::uint64_t> first_mismatch_line;  // 1-based line of the first step that differs
    bool complete = false;                             // the file ends with the end record

    bool operator==(const ReplayResult&) const = default;
};

// Reruns the recording at `path`. A step whose recorded estimate differs is
// reported (first_mismatch_line) and the replay goes on from its own state.
// A file cut off by a killed program replays up to its last whole line, as
// incomplete: a last line without its "\n" (torn by the kill) is left out.
// `interrupt` is called between steps; what it throws ends the replay.
// \throw RecordFileError when the file cannot be opened or read;
// std::invalid_argument "<path>:<line>: <what is wrong>" when the file is not
// a well-formed record: no header or an invalid one, another version, more
// than the limits above, invalid JSON or UTF-8 or a garbled number, an
// unknown record type, steps out of sequence, anything after the end record.
ReplayResult replay(const std::string& path, const foundation::InterruptCheck& interrupt = {});

}  // namespace libvorn::localization
