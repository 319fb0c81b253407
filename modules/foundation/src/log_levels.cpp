/*
 * Translates between the facade's log levels and Python's numbers and names, using two constant
 * tables and no mutable state.
 */
#include "libvorn/foundation/log_levels.h"

#include <array>
#include <cctype>
#include <cstddef>
#include <utility>

namespace libvorn::foundation::log {
namespace {

// Index: facade level trace..critical.
constexpr std::array<int, 6> kPythonLevels = {kPythonTrace,   kPythonDebug, kPythonInfo,
                                              kPythonWarning, kPythonError, kPythonCritical};

// Several names may share a level, but each must be upper case for equalsIgnoringCase to match it.
constexpr std::array<std::pair<std::string_view, LogLevel>, 10> kNames = {{
    {"TRACE", kTrace},
    {"NOTSET", kTrace},
    {"DEBUG", kDebug},
    {"INFO", kInfo},
    {"WARNING", kWarn},
    {"WARN", kWarn},
    {"ERROR", kError},
    {"CRITICAL", kCritical},
    {"FATAL", kCritical},
    {"OFF", kOff},
}};

// Folds only the first argument; the second must already be upper case.
bool equalsIgnoringCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters because std::toupper is undefined for negative char values other than
        // EOF.
        if (std::toupper(static_cast<unsigned char>(text[i])) != upper[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

int pythonLevel(LogLevel level) {
    if (level < kTrace || level > kCritical) {
        return kPythonInfo;
    }
    return kPythonLevels[static_cast<std::size_t>(level)];
}

// Small numbers up to kOff are taken as facade levels, larger ones as Python levels rounded up.
// With Python's INFO at 20 and WARNING at 30, 25 gives kWarn.
std::optional<LogLevel> thresholdFromNumber(long long number) {
    if (number < 0) {
        return std::nullopt;
    }
    if (number <= kOff) {
        return static_cast<LogLevel>(number);
    }
    // The lowest level a Python logger at `number` still lets through.
    for (LogLevel level = kTrace; level <= kCritical; ++level) {
        if (pythonLevel(level) >= number) {
            return level;
        }
    }
    // Above Python's critical level no message would pass, hence off.
    return kOff;
}

std::optional<LogLevel> thresholdFromName(std::string_view name) {
    for (const auto& [known, level] : kNames) {
        if (equalsIgnoringCase(name, known)) {
            return level;
        }
    }
    return std::nullopt;
}

}  // namespace libvorn::foundation::log
