#pragma once

#include <string>

#include <fmt/format.h>

// Small helpers for the records' __repr__: Python spellings of values.
namespace velkor::detail {

inline const char* pyBool(bool value) { return value ? "True" : "False"; }

// Shortest round-trip decimal, always with a decimal point or exponent so it
// reads back as a Python float.
template <typename Float>
std::string pyFloat(Float value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEna") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace velkor::detail
