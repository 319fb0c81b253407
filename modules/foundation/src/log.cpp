/*
 * Decides whether a log message is wanted and sends it to the installed sink or, without one, to
 * spdlog's default logger. Callers ask shouldLog first, because logMessage tests only the switches
 * and applies no thresholds. The switches and the sink pointer are atomics, while the level tables
 * share one mutex, so closed switches cost no lock.
 */
#include "libvorn/foundation/log.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace libvorn::foundation::log {
namespace {

// Per-module state: constant-initialised flags, tables built at load.
// Read on every level test without the filter lock.
constinit std::atomic<bool> g_enabled{false};
constinit std::atomic<bool> g_muted{false};
constinit std::atomic<Sink*> g_sink{nullptr};  // null: the console logger
// Guards the default level and both tables below; every reader and writer here takes it.
std::mutex g_filter_mutex;
constinit LogLevel g_default_level = kInfo;
std::unordered_map<std::string, LogLevel> g_file_levels;
// Searched in insertion order, so a fragment added earlier wins over a later one.
std::vector<std::pair<std::string, LogLevel>> g_pattern_levels;

bool switchedOn() { return !g_muted.load(std::memory_order_relaxed) && g_enabled.load(std::memory_order_relaxed); }

// Also closed when the route has nowhere to write to.
bool gateOpen() {
    return switchedOn() &&
           (g_sink.load(std::memory_order_acquire) != nullptr || spdlog::default_logger_raw() != nullptr);
}

// Both separators count, whatever the platform: "src/a\b.cpp" gives "b.cpp". A path without
// separators comes back whole.
std::string baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return std::string(base);
}

// The cast relies on LogLevel sharing spdlog's numbering; values outside kTrace..kOff become info.
spdlog::level::level_enum toSpdlog(LogLevel level) {
    if (level < kTrace || level > kOff) {
        return spdlog::level::info;
    }
    return static_cast<spdlog::level::level_enum>(level);
}

}  // namespace

bool shouldLog(LogLevel level, const char* source_path) {
    if (!gateOpen()) {
        return false;
    }
    if (source_path == nullptr) {
        source_path = "";  // a missing path reads as an empty one
    }
    std::lock_guard<std::mutex> lock(g_filter_mutex);
    const std::string base = baseName(source_path);
    LogLevel threshold = g_default_level;
    // An exact file name beats all patterns, even when its threshold is the stricter one.
    if (auto it = g_file_levels.find(base); it != g_file_levels.end()) {
        threshold = it->second;
    } else {
        const std::string_view path(source_path);
        for (const auto& [fragment, fragment_level] : g_pattern_levels) {
            if (path.find(fragment) != std::string_view::npos) {
                threshold = fragment_level;
                break;
            }
        }
    }
    return level >= threshold;
}

void logMessage(LogLevel level, const char* source_path, std::string_view message) {
    logMessage(level, source_path, 0, message);
}

void logMessage(LogLevel level, const char* source_path, int line, std::string_view message) {
    // Tests the switches alone: a missing console logger is handled in writeToConsole.
    if (!switchedOn()) {
        return;
    }
    if (Sink* const sink = g_sink.load(std::memory_order_acquire)) {
        sink->write(level, source_path, line, message);
        return;
    }
    writeToConsole(level, message);
}

void writeToConsole(LogLevel level, std::string_view message) {
    if (spdlog::logger* const logger = spdlog::default_logger_raw()) {
        logger->log(toSpdlog(level), message);
    }
}

// The sink is borrowed: replacing it neither flushes nor deletes the old one. Release pairs with
// the acquire loads, so a thread that sees the pointer also sees the sink's construction.
void setSink(Sink* sink) { g_sink.store(sink, std::memory_order_release); }

void flush(std::chrono::milliseconds max_wait) {
    if (Sink* const sink = g_sink.load(std::memory_order_acquire)) {
        // The wait limit reaches only a sink; the console flush below runs without one.
        sink->flush(max_wait);
    } else if (spdlog::logger* const logger = spdlog::default_logger_raw()) {
        logger->flush();
    }
}

void setEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }
void setMuted(bool muted) { g_muted.store(muted, std::memory_order_relaxed); }
// Ignores muting, so it can return true while nothing is logged.
bool isEnabled() { return g_enabled.load(std::memory_order_relaxed); }

void setDefaultLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(g_filter_mutex);
    g_default_level = level;
}

void setFileLevel(std::string base_name, LogLevel level) {
    std::lock_guard<std::mutex> lock(g_filter_mutex);
    g_file_levels[std::move(base_name)] = level;
}

void addPatternLevel(std::string path_fragment, LogLevel level) {
    std::lock_guard<std::mutex> lock(g_filter_mutex);
    g_pattern_levels.emplace_back(std::move(path_fragment), level);
}

// Restores the initial thresholds but leaves the switches and the sink as they are.
void clearFilters() {
    std::lock_guard<std::mutex> lock(g_filter_mutex);
    g_file_levels.clear();
    g_pattern_levels.clear();
    g_default_level = kInfo;
}

}  // namespace libvorn::foundation::log
