#include "cli/json_line.h"

#include <cstdlib>

namespace {

class TReader {
public:
    explicit TReader(const std::string& text) : text_(text) {}

    void SkipSpace()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }
    bool Take(char c)
    {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool Word(const char* word)
    {
        SkipSpace();
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) == 0) {
            at_ += w.size();
            return true;
        }
        return false;
    }
    bool String(std::string* out)
    {
        if (!Take('"')) {
            return false;
        }
        out->clear();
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
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'u': {
                if (at_ + 4 > text_.size()) {
                    return false;
                }
                char* end = nullptr;
                const std::string digits = text_.substr(at_, 4);
                const long code = std::strtol(digits.c_str(), &end, 16);
                if (end != digits.c_str() + 4) {
                    return false;
                }
                at_ += 4;
                // Workers escape only control characters this way; others
                // are kept as UTF-8.
                if (code < 0x80) {
                    *out += static_cast<char>(code);
                } else if (code < 0x800) {
                    *out += static_cast<char>(0xC0 | (code >> 6));
                    *out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    *out += static_cast<char>(0xE0 | (code >> 12));
                    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    *out += static_cast<char>(0x80 | (code & 0x3F));
                }
                break;
            }
            default: return false;
            }
        }
        return false;
    }
    bool Number(double* out)
    {
        SkipSpace();
        const char* start = text_.c_str() + at_;
        char* end = nullptr;
        *out = std::strtod(start, &end);
        if (end == start) {
            return false;
        }
        at_ += static_cast<std::size_t>(end - start);
        return true;
    }
    bool Value(TFlatJsonValue* value)
    {
        SkipSpace();
        if (at_ >= text_.size()) {
            return false;
        }
        if (text_[at_] == '"') {
            value->kind = TFlatJsonValue::TKind::STRING;
            return String(&value->text);
        }
        if (Word("null")) {
            value->kind = TFlatJsonValue::TKind::NUL;
            return true;
        }
        if (Word("true") || Word("false")) {
            value->kind = TFlatJsonValue::TKind::BOOL;
            value->number = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u' ? 1.0 : 0.0;
            return true;
        }
        value->kind = TFlatJsonValue::TKind::NUMBER;
        return Number(&value->number);
    }
    bool AtEnd()
    {
        SkipSpace();
        return at_ == text_.size();
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

bool ParseJsonObjectLine(const std::string& line, TFlatJsonObject* object)
{
    object->clear();
    TReader reader(line);
    if (!reader.Take('{')) {
        return false;
    }
    if (reader.Take('}')) {
        return reader.AtEnd();
    }
    do {
        std::string key;
        TFlatJsonValue value;
        if (!reader.String(&key) || !reader.Take(':') || !reader.Value(&value)) {
            return false;
        }
        (*object)[key] = value;
    } while (reader.Take(','));
    return reader.Take('}') && reader.AtEnd();
}

std::optional<std::string> JsonText(const TFlatJsonObject& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind != TFlatJsonValue::TKind::STRING) {
        return std::nullopt;
    }
    return found->second.text;
}

std::optional<double> JsonNumber(const TFlatJsonObject& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.kind != TFlatJsonValue::TKind::NUMBER) {
        return std::nullopt;
    }
    return found->second.number;
}
