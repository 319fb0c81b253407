#pragma once

#include <optional>
#include <string_view>

#include "libvorn/foundation/log.h"

// The facade's levels next to the level numbers of Python's logging module,
// and the thresholds a caller may give by number or by name.

namespace libvorn::foundation::log {

// Python's logging.DEBUG ... logging.CRITICAL; trace, which Python lacks,
// sits just below DEBUG, above 0..6: a threshold given as a number reads
// 0..6 as the facade's own scale (5 critical), so the number of trace records
// must lie outside it to mean trace when given back as a threshold.
inline constexpr int kPythonTrace = 9;
inline constexpr int kPythonDebug = 10;
inline constexpr int kPythonInfo = 20;
inline constexpr int kPythonWarning = 30;
inline constexpr int kPythonError = 40;
inline constexpr int kPythonCritical = 50;

// Python level of a line logged at `level`; values outside trace..critical
// are logged as info, as on the console.
int pythonLevel(LogLevel level);

// Threshold given as a number. 0..6 are the facade's own scale. From 7 on the
// number is read as Python's: the threshold lets through exactly the lines a
// Python logger set to that number would (7..9 trace, 10 debug, 11..20 info,
// 21..30 warn, 31..40 error, 41..50 critical, above 50 off). Negative: no level.
std::optional<LogLevel> thresholdFromNumber(long long number);

// Threshold given by name, case-insensitive: TRACE, DEBUG, INFO, WARNING or
// WARN, ERROR, CRITICAL or FATAL, OFF, and NOTSET (everything, as trace).
// Any other text: no level.
std::optional<LogLevel> thresholdFromName(std::string_view name);

}  // namespace libvorn::foundation::log
