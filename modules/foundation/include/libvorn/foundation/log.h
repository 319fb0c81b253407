#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

// Logging facade over the spdlog default logger. Each module carries its own
// copy of the state: a gate (off as delivered), a mute flag and a per-source
// level filter (exact base name, then path fragment, then a default).

namespace libvorn::foundation::log {

using LogLevel = std::int32_t;  // spdlog's level numbers

inline constexpr LogLevel kTrace = 0;
inline constexpr LogLevel kDebug = 1;
inline constexpr LogLevel kInfo = 2;
inline constexpr LogLevel kWarn = 3;
inline constexpr LogLevel kError = 4;
inline constexpr LogLevel kCritical = 5;
inline constexpr LogLevel kOff = 6;

// Would a message of this level from this source file be written?
bool shouldLog(LogLevel level, const char* source_path);
// Forwards an already formatted message to the default logger.
void logMessage(LogLevel level, const char* source_path, std::string_view message);

// Switches; nothing in the library itself calls them.
void setEnabled(bool enabled);
void setMuted(bool muted);
void setDefaultLevel(LogLevel level);
void setFileLevel(std::string base_name, LogLevel level);
void addPatternLevel(std::string path_fragment, LogLevel level);
void clearFilters();  // empties both tables and restores the default level (info)
bool isEnabled();

}  // namespace libvorn::foundation::log

// Formats only when the level test passes; the source is this file's path.
#define VORN_LOG(level, ...)                                                              \
    do {                                                                                  \
        if (::libvorn::foundation::log::shouldLog((level), __FILE__)) {                   \
            const std::string vorn_log_text_ = ::fmt::format(__VA_ARGS__);               \
            ::libvorn::foundation::log::logMessage((level), __FILE__, vorn_log_text_);    \
        }                                                                                 \
    } while (false)
