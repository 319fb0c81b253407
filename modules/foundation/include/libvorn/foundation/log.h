#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

// Logging facade over the spdlog default logger. Each module carries its own
// copy of the state: a gate (off as delivered), a mute flag, a per-source
// level filter (exact base name, then path fragment, then a default) and the
// route that lines passing the filter take (the console logger unless a sink
// is installed).

namespace libvorn::foundation::log {

using LogLevel = std::int32_t;  // spdlog's level numbers

inline constexpr LogLevel kTrace = 0;
inline constexpr LogLevel kDebug = 1;
inline constexpr LogLevel kInfo = 2;
inline constexpr LogLevel kWarn = 3;
inline constexpr LogLevel kError = 4;
inline constexpr LogLevel kCritical = 5;
inline constexpr LogLevel kOff = 6;

// Another destination for the lines that pass a facade's gate and filter.
// Both operations may be called from any thread, including threads that hold
// native locks of their own, so write() must never wait for anything such a
// thread might hold (it queues, it does not deliver).
class Sink {
public:
    // `line`: the call site's line number, 0 when unknown.
    virtual void write(LogLevel level, const char* source_path, int line, std::string_view message) = 0;
    // Waits at most `max_wait` for what was written so far to reach its
    // destination, and writes what has not by then to the console logger.
    virtual void flush(std::chrono::milliseconds max_wait) = 0;

protected:
    ~Sink() = default;  // never owned through this interface
};

// Would a message of this level from this source file be written?
bool shouldLog(LogLevel level, const char* source_path);
// Forwards an already formatted message to the sink, or to the default logger.
void logMessage(LogLevel level, const char* source_path, std::string_view message);
// The same with the call site's line number, which a sink passes on (the
// console line does not show it).
void logMessage(LogLevel level, const char* source_path, int line, std::string_view message);

// Switches; nothing in the library itself calls them.
void setEnabled(bool enabled);
void setMuted(bool muted);
void setDefaultLevel(LogLevel level);
void setFileLevel(std::string base_name, LogLevel level);
void addPatternLevel(std::string path_fragment, LogLevel level);
void clearFilters();  // empties both tables and restores the default level (info)
bool isEnabled();

// Routes this facade's lines to `sink`, or back to the console logger when
// null. The sink must stay valid for as long as anything may log.
void setSink(Sink* sink);
// Before the process ends abruptly (a re-raised signal): gives this facade's
// sink at most `max_wait` to deliver what it holds. Console lines are written
// as they come and need no waiting.
void flush(std::chrono::milliseconds max_wait);

// The console route: spdlog's default logger, levels outside 0..6 as info.
// Sinks fall back to it where their own destination is gone.
void writeToConsole(LogLevel level, std::string_view message);

}  // namespace libvorn::foundation::log

// Formats only when the level test passes; the source is this file's path
// and the line of the macro's use.
#define VORN_LOG(level, ...)                                                                     \
    do {                                                                                         \
        if (::libvorn::foundation::log::shouldLog((level), __FILE__)) {                          \
            const std::string vorn_log_text_ = ::fmt::format(__VA_ARGS__);                       \
            ::libvorn::foundation::log::logMessage((level), __FILE__, __LINE__, vorn_log_text_); \
        }                                                                                        \
    } while (false)
