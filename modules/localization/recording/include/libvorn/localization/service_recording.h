#pragma once

#include <optional>
#include <string>

#include "libvorn/localization/localization.h"

// Recording a localization service: its step sink becomes a RecordWriter
// (recording.h) that writes every step to a file replay() (replay.h) reruns.

namespace libvorn::localization {

// Starts writing every step of `service` to `path` (created or truncated).
// Only a fresh service can be recorded (no tick or observation applied yet),
// because a replay starts from the configuration alone: construct with
// TickSource::kCaller, startRecording(), then tick() or start(). A call that
// fails leaves the file as it was.
// \throw std::logic_error when the service records (or has a step sink)
// already, is no longer fresh, or when another recording of this process
// writes that file (under any name); RecordFileError when the file cannot be
// written.
void startRecording(Localization& service, const std::string& path);
// Writes the queued steps and an end record and closes the file. Does nothing
// when the service is not recording.
// \throw RecordFileError when a write to the file failed (status() has shown
// it since: recording_error).
void stopRecording(Localization& service);
// The file being recorded, or empty.
std::optional<std::string> recordingPath(const Localization& service);

}  // namespace libvorn::localization
