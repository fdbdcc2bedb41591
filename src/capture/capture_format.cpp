#include "capture/capture_format.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

const char DIGITS[] = "0123456789ABCDEF";

// Takes both letter cases, though DIGITS writes capitals. The -1 for any other character must be
// tested before two digits are combined into a byte.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The width is a minimum: "usb" at width 7 gets four blanks on the right, and a longer value is
// left whole. ParseCapture drops the blanks again with TrimRight.
std::string Padded(const std::string& value, std::size_t width)
{
    return value.size() < width ? value + std::string(width - value.size(), ' ') : value;
}

std::string TrimRight(std::string text)
{
    // The '\r' goes too, so a file with CRLF line ends parses like one with LF.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

std::string Problem(int line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

std::string ReadableVersions()
{
    std::string text;
    for (int version : CAPTURE_READABLE_VERSIONS) {
        text += (text.empty() ? "" : ", ") + std::to_string(version);
    }
    return text;
}

bool IsReadableVersion(int version)
{
    return std::find(std::begin(CAPTURE_READABLE_VERSIONS), std::end(CAPTURE_READABLE_VERSIONS),
                     version) != std::end(CAPTURE_READABLE_VERSIONS);
}

// "key=value" words into pairs; false on a word without '='.
bool ParseWords(std::istringstream& words, const std::string& stop,
                std::vector<std::pair<std::string, std::string>>* pairs, bool* stopped,
                std::string* bad)
{
    std::string word;
    while (words >> word) {
        // Returning here leaves the stream just behind the stop word, where the caller reads on.
        // When the words run out first, *stopped keeps the value the caller gave it.
        if (word == stop) {
            *stopped = true;
            return true;
        }
        // The first '=' splits the word, so a value may hold another one or be empty, but a key
        // may not be empty: "a=b=c" gives "a" and "b=c".
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) {
            *bad = word;
            return false;
        }
        pairs->emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    return true;
}

// The result points into `pairs` and lasts until that vector changes. Where a key is repeated,
// which ParseWords lets through, the first pair wins.
const std::string* Find(const std::vector<std::pair<std::string, std::string>>& pairs,
                        const std::string& key)
{
    for (const auto& [name, value] : pairs) {
        if (name == key) return &value;
    }
    return nullptr;
}

// "12.000345" -> microseconds; false when it is no such time.
bool ParseTime(const std::string& text, std::uint64_t* micros)
{
    const std::size_t dot = text.find('.');
    // At least one digit before the dot and exactly six after it let the loop skip the dot and
    // read the rest as one integer: "12.000345" becomes 12000345. A second dot fails the digit
    // test.
    if (dot == std::string::npos || dot == 0 || text.size() - dot - 1 != 6) return false;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        // The limit is tested before the multiplication, because unsigned overflow would wrap
        // silently; below it, value * 10 + 9 still fits.
        if (text[i] < '0' || text[i] > '9' || value > UINT64_MAX / 20) return false;
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    *micros = value;
    return true;
}

bool ParseStatus(const std::string& text, long long* status)
{
    // Eighteen characters make at most 999999999999999999, which fits in a long long, so the loop
    // needs no overflow test.
    if (text.empty() || text.size() > 18) return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is refused.
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    *status = text[0] == '-' ? -value : value;
    return true;
}

// Reads time, call name, inputs, "->", status and outputs, in that order from one stream.
// "12.000345 Read count=2 -> 0 data=0A1B" gives micros 12000345, the input count=2, status 0 and
// the output data=0A1B. On false, *event may be partly filled.
bool ParseEvent(const std::string& line, int number, TCaptureEvent* event, std::string* error)
{
    std::istringstream words(line);
    std::string time;
    words >> time;
    if (!ParseTime(time, &event->micros)) {
        *error = Problem(number, "\"" + time + "\" is no time (seconds with six decimals)");
        return false;
    }
    if (!(words >> event->name)) {
        *error = Problem(number, "an event without a call");
        return false;
    }
    event->line = number;
    bool arrow = false;
    std::string bad;
    if (!ParseWords(words, "->", &event->inputs, &arrow, &bad)) {
        *error = Problem(number, "\"" + bad + "\" is not key=value");
        return false;
    }
    if (!arrow) {
        *error = Problem(number, "no '->' between the call and its status");
        return false;
    }
    std::string status;
    if (!(words >> status) || !ParseStatus(status, &event->status)) {
        *error = Problem(number, "no status (a number) after '->'");
        return false;
    }
    bool unused = false;
    // Extraction splits at whitespace, so no word can equal "\n": the stop word is not met and the
    // rest of the line is read as outputs.
    if (!ParseWords(words, "\n", &event->outputs, &unused, &bad)) {
        *error = Problem(number, "\"" + bad + "\" is not key=value");
        return false;
    }
    // Bytes are what a replay compares and hands back: they must read.
    for (const auto* pairs : {&event->inputs, &event->outputs}) {
        for (const auto& [key, value] : *pairs) {
            std::vector<std::uint8_t> bytes;
            // An empty "data=" passes as zero bytes. Values under other keys are kept as text
            // without a check.
            if (key == "data" && !ParseCaptureHex(value, &bytes)) {
                *error = Problem(number, "data=" + value + " is not bytes in hex");
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Null means the key is absent, which differs from a key with an empty value.
const std::string* TCaptureEvent::Input(const std::string& key) const { return Find(inputs, key); }
const std::string* TCaptureEvent::Output(const std::string& key) const { return Find(outputs, key); }

std::string CaptureHex(const std::uint8_t* data, std::size_t count)
{
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first, so the byte 0x3C becomes "3C", the order ParseCaptureHex expects.
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 0x0F];
    }
    return text;
}

std::string CaptureHex(const std::vector<std::uint8_t>& bytes)
{
    return CaptureHex(bytes.data(), bytes.size());
}

// Empty text is valid and gives no bytes. After a bad digit, *bytes still holds the pairs before
// it, so use it only when the result is true.
bool ParseCaptureHex(const std::string& text, std::vector<std::uint8_t>* bytes)
{
    bytes->clear();
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

std::string CaptureText(const std::string& text)
{
    std::string encoded;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and give a wrong index into
        // DIGITS; as unsigned it stays within 128 to 255.
        const auto byte = static_cast<unsigned char>(c);
        // Blanks, control characters, bytes above '~' and '%' itself are encoded, so the result
        // has no whitespace and decodes exactly: "A 5%" becomes "A%205%25".
        if (byte < '!' || byte > '~' || c == '%') {
            encoded += '%';
            encoded += DIGITS[byte >> 4];
            encoded += DIGITS[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

bool ParseCaptureText(const std::string& text, std::string* decoded)
{
    decoded->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *decoded += text[i];
            continue;
        }
        // A '%' with fewer than two characters behind it yields -1 and fails, without reading past
        // the end of the text.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        *decoded += static_cast<char>(high << 4 | low);
        // Together with the loop's own step this passes the '%' and both digits.
        i += 2;
    }
    return true;
}

std::string FormatCaptureHeader(const TCaptureHeader& header)
{
    std::string words;
    for (const std::string& word : header.arguments) {
        // An empty argument would vanish when the line is split at blanks, so it is written as
        // "%00"; ParseCapture turns a decoded single NUL back into an empty string.
        words += (words.empty() ? "" : " ") + (word.empty() ? std::string("%00") : CaptureText(word));
    }
    // Header values are free text: a line end in them would end the line.
    auto oneLine = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        return text;
    };
    // CaptureText has already turned the chip strings' own blanks into %20, so trimming the
    // padding on reading takes nothing from the values.
    return std::string(CAPTURE_MAGIC) + " " + std::to_string(header.version) + "\n" +
           "program " + oneLine(header.program) + "\n" + "arguments " + words + "\n" +
           "route " + Padded(header.route, CAPTURE_ROUTE_WIDTH) + "\n" +
           "image-sha256 " + oneLine(header.imageSha256) + "\n" +
           "chip-description " + Padded(CaptureText(header.chipDescription), CAPTURE_DESCRIPTION_WIDTH) + "\n" +
           "chip-serial " + Padded(CaptureText(header.chipSerial), CAPTURE_SERIAL_WIDTH) + "\n" +
           "started " + oneLine(header.started) + "\n" + "events\n";
}

std::string FormatCaptureEvent(const TCaptureEvent& event)
{
    char stamp[32];
    // The six-digit padding keeps leading zeros: 12000345 gives "12.000345", where an unpadded
    // "12.345" would be refused by ParseTime.
    std::snprintf(stamp, sizeof stamp, "%llu.%06llu",
                  static_cast<unsigned long long>(event.micros / 1000000),
                  static_cast<unsigned long long>(event.micros % 1000000));
    std::string line = stamp;
    // The name, keys and values are written without encoding, so they must hold no whitespace if
    // the line is to read back.
    line += ' ' + event.name;
    for (const auto& [key, value] : event.inputs) line += ' ' + key + '=' + value;
    line += " -> " + std::to_string(event.status);
    for (const auto& [key, value] : event.outputs) line += ' ' + key + '=' + value;
    return line + '\n';
}

bool ParseCapture(const std::string& text, TCapture* capture, std::string* error)
{
    *capture = TCapture{};
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A line counts only with its '\n', so text that stops without one is refused even if its
        // last word is "end".
        if (end == std::string::npos) {
            *error = Problem(static_cast<int>(lines.size()) + 1,
                             "cut short (the file ends inside a line)");
            return false;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) {
        *error = Problem(1, "empty: no \"korvat-capture\" line");
        return false;
    }
    std::istringstream first(lines[0]);
    std::string magic;
    std::string version;
    first >> magic >> version;
    // Digits alone, and at most six of them, keep std::stoi below from throwing or leaving the
    // range of int.
    if (magic != CAPTURE_MAGIC || version.empty() ||
        version.find_first_not_of("0123456789") != std::string::npos || version.size() > 6) {
        *error = Problem(1, "not a capture: it does not begin with \"korvat-capture <version>\"");
        return false;
    }
    capture->header.version = std::stoi(version);
    if (!IsReadableVersion(capture->header.version)) {
        *error = Problem(1, "capture format " + version + "; this program reads " +
                                ReadableVersions());
        return false;
    }
    // The header's keys, each exactly once, in any order, up to "events".
    static const char* const KEYS[] = {"program", "arguments", "route", "image-sha256", "chip-description",
                                       "chip-serial", "started"};
    std::map<std::string, std::string> values;
    std::size_t at = 1;
    // The loop leaves `at` on the "events" line; the event loop further down steps over it.
    for (; at < lines.size() && TrimRight(lines[at]) != "events"; ++at) {
        const int number = static_cast<int>(at) + 1;
        const std::string line = TrimRight(lines[at]);
        const std::size_t space = line.find(' ');
        // Without a blank, `space` is npos and the whole line is the key, with an empty value.
        // This is how "arguments " with no words reads once its trailing blank is trimmed.
        const std::string key = line.substr(0, space);
        if (std::find_if(std::begin(KEYS), std::end(KEYS),
                         [&](const char* k) { return key == k; }) == std::end(KEYS)) {
            *error = Problem(number, "\"" + key + "\" is no header line");
            return false;
        }
        // emplace does not replace an existing key, and its false result reveals the duplicate.
        if (!values.emplace(key, space == std::string::npos ? "" : line.substr(space + 1)).second) {
            *error = Problem(number, "a second \"" + key + "\" line");
            return false;
        }
    }
    if (at == lines.size()) {
        *error = Problem(static_cast<int>(at), "the header has no \"events\" line: cut short");
        return false;
    }
    for (const char* key : KEYS) {
        if (values.count(key) == 0) {
            *error = Problem(static_cast<int>(at) + 1, std::string("the header has no \"") + key +
                                                           "\" line");
            return false;
        }
    }
    TCaptureHeader& header = capture->header;
    header.program = values["program"];
    header.route = values["route"];
    std::istringstream words(values["arguments"]);
    for (std::string word; words >> word;) {
        std::string decoded;
        if (!ParseCaptureText(word, &decoded)) {
            *error = Problem(3, "a bad %XX in the arguments");
            return false;
        }
        header.arguments.push_back(decoded == std::string(1, '\0') ? "" : decoded);
    }
    header.imageSha256 = values["image-sha256"];
    header.started = values["started"];
    if (header.route != "usb" && header.route != "serial" && header.route != "unknown") {
        *error = Problem(4, "route \"" + header.route + "\": usb, serial or unknown");
        return false;
    }
    if (!ParseCaptureText(values["chip-description"], &header.chipDescription) ||
        !ParseCaptureText(values["chip-serial"], &header.chipSerial)) {
        *error = Problem(6, "a bad %XX in the chip's description or serial number");
        return false;
    }
    for (++at; at < lines.size(); ++at) {
        const int number = static_cast<int>(at) + 1;
        const std::string line = TrimRight(lines[at]);
        // Tested before ParseEvent, which would refuse "end" as a time. Text after the word is
        // kept: "end ok" gives endText "ok".
        if (line == "end" || line.rfind("end ", 0) == 0) {
            capture->endText = line.size() > 4 ? line.substr(4) : "";
            if (at + 1 != lines.size()) {
                *error = Problem(number + 1, "lines after the \"end\" line");
                return false;
            }
            return true;
        }
        TCaptureEvent event;
        if (!ParseEvent(line, number, &event, error)) {
            return false;
        }
        // Equal times pass, as two calls can share a microsecond; only a step backwards is
        // refused.
        if (!capture->events.empty() && event.micros < capture->events.back().micros) {
            *error = Problem(number, "its time is before the line above's");
            return false;
        }
        capture->events.push_back(std::move(event));
    }
    *error = Problem(static_cast<int>(lines.size()),
                     "the capture has no \"end\" line: the session was cut short");
    // Running out of lines is a failure, but the events read so far stay in *capture.
    return false;
}

namespace {

// Reads `in` to its end into *text, within `limits`; false with *error (no
// path) at the first byte past them or on a read error.
bool ReadBounded(std::istream& in, const TCaptureLimits& limits, std::string* text,
                 std::string* error)
{
    text->clear();
    int line = 1;
    std::size_t lineLength = 0;
    char chunk[65536];
    while (in) {
        // Never more than one byte past the file's limit.
        const std::size_t want = std::min(sizeof chunk, limits.fileBytes + 1 - text->size());
        in.read(chunk, static_cast<std::streamsize>(want));
        const auto count = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < count; ++i) {
            if (chunk[i] == '\n') {
                ++line;
                lineLength = 0;
            } else if (++lineLength > limits.lineBytes) {
                *error = Problem(line, "longer than " + std::to_string(limits.lineBytes) +
                                           " bytes: not a capture");
                return false;
            }
        }
        text->append(chunk, count);
        if (text->size() > limits.fileBytes) {
            *error = "larger than " + std::to_string(limits.fileBytes) + " bytes: not a capture";
            return false;
        }
    }
    if (in.bad()) {
        *error = "cannot be read";
        return false;
    }
    return true;
}

}  // namespace

bool ReadCaptureFile(const std::string& path, TCapture* capture, std::string* error,
                     const TCaptureLimits& limits)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    std::string text;
    if (!ReadBounded(in, limits, &text, error) || !ParseCapture(text, capture, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
