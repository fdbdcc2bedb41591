/*
 * Parses one JSON object by recursive descent into a map from member name to value. Parse copies
 * the text and rewinds the cursor, Object walks the name and value pairs, and Value chooses by the
 * first character, calling Object again for a nested object. These methods share one cursor, which
 * only moves forward during a parse. The first false is passed straight up, so the cursor stays
 * near the place where reading stopped. The map is filled as members are read, so a failed parse
 * can leave earlier ones in it.
 */
#pragma once
// A small strict JSON reader for the tests of korvat-flash --json: it accepts
// exactly one object of strings, numbers, true, false and null (nesting
// included) with nothing but white space after it, and keeps the top-level
// members as text for comparison. Strict on purpose: a missing comma, a
// raw control character in a string or a bad escape fails the parse.

#include <cctype>
#include <cstddef>
#include <map>
#include <string>

// A nested object is checked but its members are not kept: it comes back as OTHER with empty text.
struct TJsonValue {
    enum TKind { STRING, NUMBER, LITERAL, OTHER } kind = OTHER;
    std::string text;  // STRING: the unescaped text; NUMBER, LITERAL: as written
};

class TJsonReader {
public:
    // Parses `json`; returns false (with where() set) on any error.
    bool Parse(const std::string& json, std::map<std::string, TJsonValue>* members)
    {
        text_ = json;
        at_ = 0;
        Space();
        if (!Object(members)) {
            return false;
        }
        Space();
        // With `{} x` the cursor stops at 3 of 4 characters, so the parse fails.
        return at_ == text_.size() || Fail();
    }
    std::size_t where() const { return at_; }

private:
    bool Fail() { return false; }
    void Space()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
    }
    // Skips white space before comparing, even when the character does not match; a failed Take
    // can therefore be followed by a try for another character.
    bool Take(char c)
    {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Appends to `out`, so the caller hands in an empty string. Running out of text before the
    // closing quote is a failure.
    bool String(std::string* out)
    {
        if (!Take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char e = text_[at_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) {
                    return false;
                }
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    if (!std::isxdigit(static_cast<unsigned char>(h))) {
                        return false;
                    }
                    code = code * 16 + static_cast<unsigned>(std::stoi(std::string(1, h), nullptr, 16));
                }
                if (code > 0x7F) {
                    return false;  // the reports only escape control characters
                }
                *out += static_cast<char>(code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool Value(TJsonValue* value)
    {
        Space();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '"') {
            value->kind = TJsonValue::STRING;
            return String(&value->text);
        }
        if (c == '{') {
            std::map<std::string, TJsonValue> inner;
            value->kind = TJsonValue::OTHER;
            return Object(&inner);
        }
        // Only the prefix is compared: in `truex` the word matches, and Object then fails on the
        // `x`, which is neither a comma nor a brace.
        for (const char* literal : {"true", "false", "null"}) {
            const std::string word = literal;
            if (text_.compare(at_, word.size(), word) == 0) {
                at_ += word.size();
                value->kind = TJsonValue::LITERAL;
                value->text = word;
                return true;
            }
        }
        const std::size_t start = at_;
        if (text_[at_] == '-') {
            ++at_;
        }
        std::size_t digits = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
            ++digits;
        }
        // The index steps over a minus sign to the first digit: `-05` has two digits starting with
        // 0 and is refused, while `0` and `-0.5` pass. An array also ends here, with no digits.
        // Exponents are not read, so `1e5` stops at the `e` and fails in Object.
        if (digits == 0 || (digits > 1 && text_[start + (text_[start] == '-')] == '0')) {
            return false;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            std::size_t fraction = 0;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
                ++fraction;
            }
            if (fraction == 0) {
                return false;
            }
        }
        value->kind = TJsonValue::NUMBER;
        value->text = text_.substr(start, at_ - start);
        return true;
    }
    bool Object(std::map<std::string, TJsonValue>* members)
    {
        if (!Take('{')) {
            return false;
        }
        if (Take('}')) {
            return true;
        }
        do {
            std::string name;
            Space();
            if (!String(&name) || !Take(':')) {
                return false;
            }
            TJsonValue value;
            // The value is read before the duplicate check, so for a repeated name where() lies
            // after the second value.
            if (!Value(&value) || members->count(name) != 0) {
                return false;
            }
            (*members)[name] = value;
        } while (Take(','));
        return Take('}');
    }

    std::string text_;
    std::size_t at_ = 0;
};
