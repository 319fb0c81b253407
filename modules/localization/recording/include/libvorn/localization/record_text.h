#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The JSON text of record files: numbers written so that they read back to
// the same bits, and a small reader for one line.
//
// The reader takes strict JSON (RFC 8259) in UTF-8 plus NaN, Infinity and
// -Infinity as numbers (which Python's json module writes), and refuses, where
// Python's json module would read them: a duplicate key in an object (Python
// keeps the last; here a record would be ambiguous), more than 16 arrays and
// objects nested in one another (a record needs 5), a \u escape of a lone
// surrogate (it has no UTF-8 form), bytes that are not well-formed UTF-8 in a
// string, and a line break inside a value (one value per line). Numbers keep
// their literal: a field reads it as float32, double or integer and refuses
// one out of its range (1e39 as float32), where Python would read a double or
// infinity. See docs/localization-record.md.

namespace libvorn::localization::record_text {

// Shortest decimal that reads back as the same float / double; NaN, Infinity, -Infinity.
void appendFloat(std::string& out, float value);
void appendDouble(std::string& out, double value);
void appendInteger(std::string& out, std::uint64_t value);
// A JSON string literal, quotes included.
void appendString(std::string& out, std::string_view text);

// A line that is no valid JSON, or a value of the wrong shape.
class FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Value {
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
    Type type = Type::kNull;
    bool boolean = false;
    std::string text;               // a number's literal as written, or a string's content
    std::vector<Value> items;       // array items, or object values
    std::vector<std::string> keys;  // object keys, one per value

    // The member named `key` of an object, or null.
    const Value* find(std::string_view key) const;
};

// Parses one line holding exactly one JSON value.
// \throw FormatError naming what is wrong.
Value parse(std::string_view line);

// Conversions of a parsed value; each throws FormatError naming `what`.
const Value& member(const Value& object, const char* key);
float toFloat(const Value& value, const std::string& what);
double toDouble(const Value& value, const std::string& what);
// An integer in [min, max] written without fraction or exponent.
std::int64_t toInteger(const Value& value, const std::string& what, std::int64_t min, std::int64_t max);
bool toBool(const Value& value, const std::string& what);
const std::string& toString(const Value& value, const std::string& what);
// An array of exactly `size` items.
const std::vector<Value>& toArray(const Value& value, const std::string& what, std::size_t size);
// An array of any size.
const std::vector<Value>& toArray(const Value& value, const std::string& what);
const Value& toObject(const Value& value, const std::string& what);

}  // namespace libvorn::localization::record_text
