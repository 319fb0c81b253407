/*
 * Writes and reads JSON values that fit on one line, with NaN and the infinities allowed as bare
 * words. The append functions each add one token to a string that the caller builds up. In the
 * other direction Parser descends recursively through a line and returns a tree of Value nodes,
 * from which member and the conversion functions take what they need while checking presence, type
 * and range. Numbers stay text in the tree until a caller picks a type, so they are rounded only
 * once. Bad input ends in a FormatError.
 */
#include "libvorn/localization/record_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace libvorn::localization::record_text {
namespace {

// Bounds the recursion, and with it the stack, on input such as a long run of '['. The outermost
// value has depth 0, and one at depth 16 is still accepted.
constexpr int kMaxDepth = 16;
// Standard JSON has no spelling for these three. The writer and the parser share the constants, so
// what one emits the other reads back.
constexpr std::string_view kNaN = "NaN";
constexpr std::string_view kInfinity = "Infinity";
constexpr std::string_view kMinusInfinity = "-Infinity";

// T decides the digits: 0.1f is written as 0.1, while the same value widened to double would need
// 0.10000000149011612. Keep floats as float up to this call. The sign of a NaN is not kept.
template <class T>
void appendReal(std::string& out, T value) {
    if (std::isnan(value)) {
        out += kNaN;
    } else if (std::isinf(value)) {
        out += value > 0 ? kInfinity : kMinusInfinity;
    } else {
        // Far more room than the shortest form of a float or double takes, so the error code of
        // to_chars is not examined.
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest round trip
        out.append(buffer, result.ptr);
    }
}

const char* typeName(Value::Type type) {
    switch (type) {
        case Value::Type::kNull:
            return "null";
        case Value::Type::kBool:
            return "a boolean";
        case Value::Type::kNumber:
            return "a number";
        case Value::Type::kString:
            return "a string";
        case Value::Type::kArray:
            return "an array";
        case Value::Type::kObject:
            return "an object";
    }
    // Reached only if the type holds a value outside the enumerators; the switch has no default.
    return "a value";
}

[[noreturn]] void wrongType(const Value& value, const std::string& what, const char* expected) {
    throw FormatError(what + ": expected " + expected + ", got " + typeName(value.type));
}

// Encodes one code point in one to four bytes: the lead byte carries the length and the top bits,
// each further byte six more. 0xE9 becomes C3 A9. Surrogates must be resolved beforehand, as
// parseString does, since they would be encoded here like other values.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads one line, once. pos_ is the next unread byte and never passes the end of text_, which the
// substr in consume relies on. text_ is only a view, so the line must outlive the parser; the
// returned Value owns its strings.
class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text) {}

    Value document() {
        Value value = parseValue(0);
        skipSpace();
        // Without this check, a line with a second value or stray text after a complete one would
        // be accepted.
        if (pos_ != text_.size()) {
            fail("unexpected text after the value");
        }
        return value;
    }

private:
    // The column counts bytes from 1, so it runs ahead of the visible column after multi-byte
    // characters.
    [[noreturn]] void fail(const std::string& message) const {
        throw FormatError("invalid JSON at column " + std::to_string(pos_ + 1) + ": " + message);
    }

    // A line feed is not skipped, since input is a single line, but '\r' is, so lines ending in CR
    // LF parse once split at the line feed.
    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Moves only on a full match, so callers can try one word after another. Near the end substr
    // returns a shorter piece, which then compares unequal.
    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    void expect(char c) {
        skipSpace();
        if (pos_ >= text_.size()) {
            fail(std::string("expected '") + c + "', the line ends");
        }
        if (text_[pos_] != c) {
            fail(std::string("expected '") + c + "'");
        }
        ++pos_;
    }

    // Dispatches on the first character after any spaces and leaves pos_ just behind the value.
    // Spaces after it are left to the caller. Members and items recurse with depth + 1.
    Value parseValue(int depth) {
        if (depth > kMaxDepth) {
            fail("nested too deeply");
        }
        skipSpace();
        if (pos_ >= text_.size()) {
            fail("expected a value, the line ends");
        }
        Value value;
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            value.type = Value::Type::kObject;
            skipSpace();
            // The empty object needs its own case because the loop demands a key each time round.
            // That same demand rejects a trailing comma, as in {"a":1,}.
            if (pos_ < text_.size() && text_[pos_] == '}') {
                ++pos_;
                return value;
            }
            for (;;) {
                skipSpace();
                if (pos_ >= text_.size() || text_[pos_] != '"') {
                    fail("expected a key in double quotes");
                }
                std::string key = parseString();
                // A repeated key is refused here because find would return only its first value
                // and silently hide the other.
                for (const std::string& seen : value.keys) {
                    if (seen == key) {
                        fail("duplicate key '" + key + "'");
                    }
                }
                expect(':');
                // keys[i] belongs to items[i]; the two lists must grow together, as find uses one
                // index for both.
                value.keys.push_back(std::move(key));
                value.items.push_back(parseValue(depth + 1));
                skipSpace();
                if (pos_ < text_.size() && text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                expect('}');
                return value;
            }
        }
        if (c == '[') {
            ++pos_;
            value.type = Value::Type::kArray;
            skipSpace();
            if (pos_ < text_.size() && text_[pos_] == ']') {
                ++pos_;
                return value;
            }
            for (;;) {
                // After a trailing comma this call meets the ']' and fails with "invalid number",
                // so [1,] is rejected.
                value.items.push_back(parseValue(depth + 1));
                skipSpace();
                if (pos_ < text_.size() && text_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                expect(']');
                return value;
            }
        }
        if (c == '"') {
            value.type = Value::Type::kString;
            value.text = parseString();
            return value;
        }
        // Only the word itself is taken: in "truex" the x stays unread and is refused by whichever
        // caller looks next.
        if (consume("true")) {
            value.type = Value::Type::kBool;
            value.boolean = true;
            return value;
        }
        if (consume("false")) {
            value.type = Value::Type::kBool;
            return value;
        }
        // Nothing is set here, so this depends on a fresh Value being of type null, just as
        // "false" depends on its boolean starting as false.
        if (consume("null")) {
            return value;
        }
        // Whatever matched nothing above is tried as a number, so a stray letter is reported as an
        // invalid number.
        value.type = Value::Type::kNumber;
        value.text = parseNumber();
        return value;
    }

    // The literal of a JSON number, or NaN, Infinity, -Infinity.
    std::string parseNumber() {
        const std::size_t start = pos_;
        // -Infinity has to be tried before the sign is read below, or the digits after the '-'
        // would be missed and the word refused.
        if (consume(kNaN) || consume(kInfinity) || consume(kMinusInfinity)) {
            return std::string(text_.substr(start, pos_ - start));
        }
        const auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
        // Requires at least one digit, which rules out "-", "1." and "2e".
        const auto digits = [&] {
            if (!digit()) {
                fail("invalid number");
            }
            while (digit()) {
                ++pos_;
            }
        };
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        // A leading zero stands alone: of "012" only "0" is read, and the remaining "12" makes the
        // caller fail.
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            digits();
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            digits();
        }
        // The literal is kept as written; toReal and toInteger convert it later in the type they
        // need.
        return std::string(text_.substr(start, pos_ - start));
    }

    // Reads exactly four hex digits. from_chars stops at the first other character, so "00g1" is
    // caught by comparing the end pointer. As the result is unsigned, a minus sign is not accepted
    // either.
    std::uint32_t hex4() {
        if (pos_ + 4 > text_.size()) {
            fail("truncated \\u escape");
        }
        std::uint32_t code = 0;
        const auto result = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
        if (result.ec != std::errc() || result.ptr != text_.data() + pos_ + 4) {
            fail("invalid \\u escape");
        }
        pos_ += 4;
        return code;
    }

    // Expects pos_ on the opening quote and leaves it behind the closing one. Bytes from 0x80 up
    // are copied as they are, so UTF-8 text passes through unchanged.
    std::string parseString() {
        ++pos_;  // the opening quote
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) {
                fail("unterminated string");
            }
            const char c = text_[pos_++];
            if (c == '"') {
                return out;
            }
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and count as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                fail("unterminated string");
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t code = hex4();
                    if (code >= 0xD800 && code < 0xDC00) {  // a surrogate pair
                        if (!consume("\\u")) {
                            fail("unpaired surrogate");
                        }
                        const std::uint32_t low = hex4();
                        if (low < 0xDC00 || low >= 0xE000) {
                            fail("unpaired surrogate");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code < 0xE000) {
                        fail("unpaired surrogate");
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    fail("invalid escape");
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Converts the stored literal straight to T, so a float is rounded once and not by way of double.
// The three bare words are matched first, giving the parser and the writer one exact spelling.
// what names the value in error messages.
template <class T>
T toReal(const Value& value, const std::string& what) {
    if (value.type != Value::Type::kNumber) {
        wrongType(value, what, "a number");
    }
    if (value.text == kNaN) {
        return std::numeric_limits<T>::quiet_NaN();
    }
    if (value.text == kInfinity) {
        return std::numeric_limits<T>::infinity();
    }
    if (value.text == kMinusInfinity) {
        return -std::numeric_limits<T>::infinity();
    }
    T result{};
    const char* const end = value.text.data() + value.text.size();
    const auto parsed = std::from_chars(value.text.data(), end, result);
    // 1e39 is a proper number but too large for a float, so it gets a message of its own and does
    // not turn into infinity.
    if (parsed.ec == std::errc::result_out_of_range) {
        throw FormatError(what + ": " + value.text + " is out of range for a " +
                          (sizeof(T) == sizeof(float) ? "float32" : "double"));
    }
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        throw FormatError(what + ": invalid number " + value.text);
    }
    return result;
}

}  // namespace

void appendFloat(std::string& out, float value) { appendReal(out, value); }

void appendDouble(std::string& out, double value) { appendReal(out, value); }

void appendInteger(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so this cannot run short.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Searches in order of appearance and returns null for an absent key. The pointer leads into
// items, so it lasts only as long as this Value stays unchanged.
const Value* Value::find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            return &items[i];
        }
    }
    return nullptr;
}

Value parse(std::string_view line) { return Parser(line).document(); }

// Only absence is an error here: a key whose value is null is returned like any other. The
// reference points into object.
const Value& member(const Value& object, const char* key) {
    const Value* found = object.find(key);
    if (found == nullptr) {
        throw FormatError(std::string("missing '") + key + "'");
    }
    return *found;
}

float toFloat(const Value& value, const std::string& what) { return toReal<float>(value, what); }

double toDouble(const Value& value, const std::string& what) { return toReal<double>(value, what); }

// Both limits are included. The text must be a plain integer: "1.0" and "1e3" are refused because
// from_chars stops before their end, and so are NaN and numbers beyond 64 bits.
std::int64_t toInteger(const Value& value, const std::string& what, std::int64_t min, std::int64_t max) {
    const std::string range = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (value.type != Value::Type::kNumber) {
        wrongType(value, what, range.c_str());
    }
    std::int64_t result = 0;
    const char* const end = value.text.data() + value.text.size();
    const auto parsed = std::from_chars(value.text.data(), end, result);
    if (parsed.ec != std::errc() || parsed.ptr != end || result < min || result > max) {
        throw FormatError(what + ": expected " + range + ", got " + value.text);
    }
    return result;
}

bool toBool(const Value& value, const std::string& what) {
    if (value.type != Value::Type::kBool) {
        wrongType(value, what, "true or false");
    }
    return value.boolean;
}

const std::string& toString(const Value& value, const std::string& what) {
    if (value.type != Value::Type::kString) {
        wrongType(value, what, "a string");
    }
    return value.text;
}

// For arrays of fixed length: after this check callers can index up to size - 1 without testing
// again. The type is checked first by the other overload.
const std::vector<Value>& toArray(const Value& value, const std::string& what, std::size_t size) {
    const std::vector<Value>& items = toArray(value, what);
    if (items.size() != size) {
        throw FormatError(what + ": expected " + std::to_string(size) + " items, got " + std::to_string(items.size()));
    }
    return items;
}

const std::vector<Value>& toArray(const Value& value, const std::string& what) {
    if (value.type != Value::Type::kArray) {
        wrongType(value, what, "an array");
    }
    return value.items;
}

// Returns its argument, so a type check can be chained directly into member.
const Value& toObject(const Value& value, const std::string& what) {
    if (value.type != Value::Type::kObject) {
        wrongType(value, what, "an object");
    }
    return value;
}

}  // namespace libvorn::localization::record_text
