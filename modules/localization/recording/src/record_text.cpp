/*
 * Writes numbers and strings as JSON text and reads one line of such text back into a tree of
 * Value nodes. The append functions add to the caller's string and keep no state between calls.
 * parse() runs a Parser that moves a single position forward through the line and recurses into
 * arrays and objects, leaving each number as its literal. The conversion functions then check a
 * node's type and return its content; only there does a literal become a float, double or integer,
 * so the requested type decides rounding and range. Refused input ends in a FormatError.
 */
#include "libvorn/localization/record_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace libvorn::localization::record_text {
namespace {

// Containers (arrays, objects) nested in one another; a record needs 5.
constexpr int kMaxNesting = 16;
// These three spellings are shared by appendReal(), parseNumber() and toReal(), so what is written
// is also what is recognised when read. Change them only together with files already written in
// mind.
constexpr std::string_view kNaN = "NaN";
constexpr std::string_view kInfinity = "Infinity";
constexpr std::string_view kMinusInfinity = "-Infinity";

// T stays the caller's type because the shortest text depends on it: 0.1f is written as 0.1, but
// the same value widened to double would need 0.10000000149011612. Negative zero comes out as -0
// and keeps its sign when read back.
template <class T>
void appendReal(std::string& out, T value) {
    // NaN and infinities are handled first because std::to_chars would write nan and inf, which
    // parseNumber() does not accept.
    if (std::isnan(value)) {
        out += kNaN;
    } else if (std::isinf(value)) {
        out += value > 0 ? kInfinity : kMinusInfinity;
    } else {
        // Ample for the shortest form: a double needs at most 24 characters, as in
        // -2.2250738585072014e-308, so the result's error code needs no check.
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest round trip
        out.append(buffer, result.ptr);
    }
}

// The names carry their article because wrongType() puts them straight after "got ".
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
    return "a value";
}

// Builds messages such as "x: expected an array, got null". Being noreturn, it lets the
// conversions below go on to use the value without an else branch.
[[noreturn]] void wrongType(const Value& value, const std::string& what, const char* expected) {
    throw FormatError(what + ": expected " + expected + ", got " + typeName(value.type));
}

// Expects a code point up to 0x10FFFF that is no surrogate, which unicodeEscape() ensures; nothing
// is checked here. The lead byte takes the top bits and each later byte six more: 0x20AC becomes
// E2 82 AC.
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

// The well-formed UTF-8 sequences of more than one byte (Unicode, table
// 3-7): by lead byte, the length and the range of the second byte, which
// excludes overlong forms, surrogates and code points above U+10FFFF; later
// bytes are 0x80 to 0xBF.
struct Utf8Lead {
    unsigned char first, last;  // lead bytes
    std::size_t length;         // bytes in the sequence
    unsigned char second_low, second_high;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF}, {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF}, {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the UTF-8 sequence that starts at `pos`, or 0 when the bytes
// there are not a well-formed one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // pass as ASCII in the test below. Reading byte(0) requires `pos` to be inside the text.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (byte(0) < 0x80) {
        return 1;
    }
    // The rows do not overlap, so the first one that holds the lead byte decides the outcome.
    for (const Utf8Lead& lead : kUtf8Leads) {
        if (byte(0) < lead.first || byte(0) > lead.last) {
            continue;
        }
        // The length test has to come first: it keeps byte(1) and the loop below from reading past
        // the end when the line stops inside a character.
        if (pos + lead.length > text.size() || byte(1) < lead.second_low || byte(1) > lead.second_high) {
            return 0;
        }
        for (std::size_t i = 2; i < lead.length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                return 0;
            }
        }
        return lead.length;
    }
    // No row matched: a continuation byte without a lead (0x80 to 0xBF), or 0xC0, 0xC1 or 0xF5 to
    // 0xFF, which start no well-formed sequence.
    return 0;
}

// Recursive descent over one line; every failure names its column.
class Parser {
public:
    explicit Parser(std::string_view text)
        : text_(text) {}

    // The top-level value has depth 0. Trailing whitespace is allowed, but anything else after the
    // value is refused, so "1 2" fails at column 3.
    Value document() {
        Value value = parseValue(0);
        skipSpace();
        if (!atEnd()) {
            fail("unexpected text after the value");
        }
        return value;
    }

private:
    // The column is the 1-based byte position, so characters of several bytes count more than
    // once.
    [[noreturn]] void fail(const std::string& message) const {
        throw FormatError("invalid JSON at column " + std::to_string(pos_ + 1) + ": " + message);
    }

    bool atEnd() const { return pos_ >= text_.size(); }

    // A line holds no "\n": the whitespace left is space, tab and carriage return.
    void skipSpace() {
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Takes `word` only if the text continues with it exactly, and otherwise leaves pos_ alone.
    // Near the end substr() returns a shorter piece, which compares unequal. It does not look at
    // what follows the word: for "truex" it takes "true", and the caller then stumbles over the
    // "x".
    bool consume(std::string_view word) {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    // The next character after spaces is `c`: taken.
    bool takes(char c) {
        // The whitespace stays skipped even when `c` is not found, so a following fail() names the
        // column of the offending character.
        skipSpace();
        if (!atEnd() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (takes(c)) {
            return;
        }
        fail(atEnd() ? std::string("expected '") + c + "', the line ends" : std::string("expected '") + c + "'");
    }

    // `depth`: the containers around the value.
    Value parseValue(int depth) {
        skipSpace();
        if (atEnd()) {
            fail("expected a value, the line ends");
        }
        switch (text_[pos_]) {
            case '{':
                return parseObject(depth);
            case '[':
                return parseArray(depth);
            case '"': {
                Value value;
                value.type = Value::Type::kString;
                value.text = parseString();
                return value;
            }
            default:
                return parseScalar();
        }
    }

    // Called before a container is opened, with the count of those around it: depths 0 to 15 pass
    // and a 17th level is refused. This also bounds the recursion of parseValue(), and so the
    // stack a hostile or broken line can use.
    void enter(int depth) const {
        if (depth >= kMaxNesting) {
            fail("nested deeper than " + std::to_string(kMaxNesting) + " arrays and objects");
        }
    }

    Value parseObject(int depth) {
        enter(depth);
        ++pos_;  // the '{'
        Value value;
        value.type = Value::Type::kObject;
        // The empty object is settled here because the loop below demands a key each time round.
        // For the same reason a trailing comma is refused: after the comma in {"a":1,} a key must
        // follow.
        if (takes('}')) {
            return value;
        }
        do {
            skipSpace();
            if (atEnd() || text_[pos_] != '"') {
                fail("expected a key in double quotes");
            }
            std::string key = parseString();
            if (value.find(key) != nullptr) {
                fail("duplicate key '" + key + "'");
            }
            expect(':');
            // One key and one item are added per round, in the same order, so that keys[i] always
            // names items[i] once the round is over.
            value.keys.push_back(std::move(key));
            value.items.push_back(parseValue(depth + 1));
        } while (takes(','));
        expect('}');
        return value;
    }

    Value parseArray(int depth) {
        enter(depth);
        ++pos_;  // the '['
        Value value;
        value.type = Value::Type::kArray;
        if (takes(']')) {
            return value;
        }
        // As with objects, a value must follow each comma: for [1,] parseValue() meets the bracket
        // and fails with "expected a value".
        do {
            value.items.push_back(parseValue(depth + 1));
        } while (takes(','));
        expect(']');
        return value;
    }

    // true, false, null or a number.
    Value parseScalar() {
        Value value;
        if (consume("true")) {
            value.type = Value::Type::kBool;
            value.boolean = true;
        } else if (consume("false")) {
            // Only the type is set, since `boolean` starts as false. For null nothing is set at
            // all, because a new Value is already kNull.
            value.type = Value::Type::kBool;
        } else if (!consume("null")) {
            const char c = text_[pos_];
            if (c != '-' && c != 'N' && c != 'I' && (c < '0' || c > '9')) {
                fail("expected a value");
            }
            value.type = Value::Type::kNumber;
            value.text = parseNumber();
        }
        return value;
    }

    // The literal of a JSON number (RFC 8259 grammar), or NaN, Infinity, -Infinity.
    std::string parseNumber() {
        const std::size_t start = pos_;
        // The words must be tried before the sign is taken, or -Infinity would lose its "-" and
        // then fail for lack of digits.
        if (consume(kNaN) || consume(kInfinity) || consume(kMinusInfinity)) {
            return std::string(text_.substr(start, pos_ - start));
        }
        consume("-");
        // After a leading 0 no further digit is taken, so for 01 the literal is "0" and the
        // leftover "1" makes the caller fail. A literal like -12.5e-3 passes through sign, digits,
        // fraction and exponent in turn.
        if (!consume("0")) {  // no leading zeros
            digits();
        }
        if (consume(".")) {
            digits();
        }
        if (consume("e") || consume("E")) {
            if (!consume("+")) {
                consume("-");
            }
            digits();
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // One or more decimal digits.
    void digits() {
        const std::size_t start = pos_;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        if (pos_ == start) {
            fail("invalid number");
        }
    }

    // A string's content; the opening quote is at pos_.
    std::string parseString() {
        ++pos_;
        std::string out;
        for (;;) {
            if (atEnd()) {
                fail("unterminated string");
            }
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                ++pos_;
                appendEscape(out);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            } else {
                appendUtf8Sequence(out);
            }
        }
    }

    // Copies one UTF-8 encoded character.
    void appendUtf8Sequence(std::string& out) {
        const std::size_t length = utf8SequenceLength(text_, pos_);
        if (length == 0) {
            fail("invalid UTF-8 in a string");
        }
        out.append(text_.substr(pos_, length));
        pos_ += length;
    }

    // The escape after a backslash.
    void appendEscape(std::string& out) {
        if (atEnd()) {
            fail("unterminated string");
        }
        // The two strings run in parallel: the index of the letter in kEscaped picks its character
        // in kMeaning. For \n the letter is at index 5, where kMeaning holds the line feed.
        // Additions must go into both at the same place.
        static constexpr std::string_view kEscaped = "\"\\/bfnrt";
        static constexpr std::string_view kMeaning = "\"\\/\b\f\n\r\t";
        const char e = text_[pos_++];
        if (const std::size_t i = kEscaped.find(e); i != std::string_view::npos) {
            out += kMeaning[i];
        } else if (e == 'u') {
            appendUtf8(out, unicodeEscape());
        } else {
            fail("invalid escape");
        }
    }

    // The code point of a \u escape (its "\u" taken), joining a surrogate pair.
    std::uint32_t unicodeEscape() {
        // A low surrogate cannot come first, and a high one needs a low one right behind it.
        const std::uint32_t code = hex4();
        if (code >= 0xDC00 && code < 0xE000) {
            fail("unpaired surrogate");
        }
        if (code < 0xD800 || code >= 0xDC00) {
            return code;
        }
        if (!consume("\\u")) {
            fail("unpaired surrogate");
        }
        const std::uint32_t low = hex4();
        if (low < 0xDC00 || low >= 0xE000) {
            fail("unpaired surrogate");
        }
        return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }

    std::uint32_t hex4() {
        // Needed before from_chars, which gets a fixed end four bytes ahead that must lie within
        // the line.
        if (pos_ + 4 > text_.size()) {
            fail("truncated \\u escape");
        }
        std::uint32_t code = 0;
        const auto result = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
        // from_chars stops quietly at the first character that is no hex digit, so 12G4 would read
        // as 0x12 without the test of the end pointer.
        if (result.ec != std::errc() || result.ptr != text_.data() + pos_ + 4) {
            fail("invalid \\u escape");
        }
        pos_ += 4;
        return code;
    }

    std::string_view text_;
    // Never beyond text_.size(): steps are taken only over characters known to be there. consume()
    // depends on it, since substr() throws std::out_of_range for a start past the end.
    std::size_t pos_ = 0;
};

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
    // Reads the literal directly as T. Going through double for a float would round twice and
    // could miss the recorded bits.
    const auto parsed = std::from_chars(value.text.data(), end, result);
    if (parsed.ec == std::errc::result_out_of_range) {
        throw FormatError(what + ": " + value.text + " is out of range for a " +
                          (sizeof(T) == sizeof(float) ? "float32" : "double"));
    }
    // Literals from parse() already follow the grammar; this catches a Value filled in some other
    // way, including one with text after the number.
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        throw FormatError(what + ": invalid number " + value.text);
    }
    return result;
}

}  // namespace

void appendFloat(std::string& out, float value) { appendReal(out, value); }

void appendDouble(std::string& out, double value) { appendReal(out, value); }

void appendInteger(std::string& out, std::uint64_t value) {
    // Room for the 20 digits of the largest 64-bit value.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendString(std::string& out, std::string_view text) {
    out += '"';
    // Line feeds and other control characters are written as escapes, so the result never breaks a
    // line-based file. Bytes from 0x20 up are copied unchecked, so the text must be well-formed
    // UTF-8 for parse() to accept it.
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

// A linear search. A Value that is no object has no keys and yields null. The pointer leads into
// `items` and is valid only while that vector is neither changed nor destroyed.
const Value* Value::find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
            return &items[i];
        }
    }
    return nullptr;
}

// The result owns copies of all its text, so `line` has to live only as long as the call.
Value parse(std::string_view line) { return Parser(line).document(); }

// Does not check the type: for a value that is no object the message says the key is missing.
// Calling toObject() first gives the clearer error. The reference returned lives as long as
// `object`.
const Value& member(const Value& object, const char* key) {
    const Value* found = object.find(key);
    if (found == nullptr) {
        throw FormatError(std::string("missing '") + key + "'");
    }
    return *found;
}

float toFloat(const Value& value, const std::string& what) { return toReal<float>(value, what); }

double toDouble(const Value& value, const std::string& what) { return toReal<double>(value, what); }

std::int64_t toInteger(const Value& value, const std::string& what, std::int64_t min, std::int64_t max) {
    const std::string range = "an integer from " + std::to_string(min) + " to " + std::to_string(max);
    if (value.type != Value::Type::kNumber) {
        wrongType(value, what, range.c_str());
    }
    std::int64_t result = 0;
    const char* const end = value.text.data() + value.text.size();
    const auto parsed = std::from_chars(value.text.data(), end, result);
    // The end pointer test refuses 1.0 and 1e3, where from_chars stops after the 1. Literals too
    // large for 64 bits fail through the error code, and both bounds are inclusive.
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

// The type is checked first by the other overload, so a non-array is reported as such and not as a
// wrong item count.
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

// Returns its own argument, so the check can be wrapped around a value where it is used, for
// example inside a call of member().
const Value& toObject(const Value& value, const std::string& what) {
    if (value.type != Value::Type::kObject) {
        wrongType(value, what, "an object");
    }
    return value;
}

}  // namespace libvorn::localization::record_text
