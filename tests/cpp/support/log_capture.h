#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "libvorn/foundation/log.h"

namespace vorn::testing {

// Routes spdlog's default logger into a string and opens this executable's
// logging gate for the helper's lifetime; restores both when destroyed.
// Every level the facades let through is kept; each line is formatted with
// the spdlog `pattern` ("%l %v": level name, space, message).
class LogCapture {
public:
    explicit LogCapture(const std::string& pattern = "%l %v")
        : previous_(spdlog::default_logger()) {
        auto logger =
            std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_));
        logger->set_pattern(pattern);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
        libvorn::foundation::log::setEnabled(true);
    }
    ~LogCapture() {
        libvorn::foundation::log::setEnabled(false);
        spdlog::set_default_logger(previous_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(stream_.str());
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }
    // Forgets what was captured so far.
    void clear() { stream_.str(""); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace vorn::testing
