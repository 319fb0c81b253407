#include "libvorn/localization/service_recording.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "libvorn/localization/recording.h"

namespace libvorn::localization {
namespace {

using Slot = Localization::StepSinkSlot;

std::shared_ptr<RecordWriter> recordingOf(const Localization& service) {
    return std::dynamic_pointer_cast<RecordWriter>(service.stepSink());
}

void throwUnlessFree(const Localization& service, Slot slot) {
    switch (slot) {
        case Slot::kFree:
            return;
        case Slot::kTaken:
            throw std::logic_error("Localization::startRecording: already recording to " +
                                   recordingPath(service).value_or("another step sink"));
        case Slot::kNotFresh:
            throw std::logic_error(
                "Localization::startRecording: the service has already ticked or observed; a recording starts on a "
                "fresh service");
    }
}

}  // namespace

void startRecording(Localization& service, const std::string& path) {
    throwUnlessFree(service, service.stepSinkSlot());
    // Opened and claimed; the file does not change yet.
    const std::shared_ptr<RecordWriter> writer =
        RecordWriter::open(path, service.config(), service.tableMap(), service.robustness());
    // Another thread may have attached a sink, or applied a step, meanwhile.
    if (const Slot slot = service.attachStepSink(writer); slot != Slot::kFree) {
        writer->abandon();  // the file as it was
        throwUnlessFree(service, slot);
    }
    try {
        writer->begin();  // the header goes first, then the steps queued since the attachment
    } catch (...) {
        service.detachStepSink(writer.get());
        throw;
    }
}

void stopRecording(Localization& service) {
    const std::shared_ptr<RecordWriter> writer = recordingOf(service);
    if (!writer || !service.detachStepSink(writer.get())) {
        return;  // not recording, or another call stopped it
    }
    if (std::optional<RecordFileError> error = writer->close()) {
        throw RecordFileError(std::move(*error));
    }
}

std::optional<std::string> recordingPath(const Localization& service) {
    if (const std::shared_ptr<RecordWriter> writer = recordingOf(service)) {
        return writer->path();
    }
    return std::nullopt;
}

}  // namespace libvorn::localization
