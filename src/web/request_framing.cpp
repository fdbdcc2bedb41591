/*
 * Decides from the bytes received so far whether a connection's buffer starts with a whole
 * request, needs more bytes or must be refused, and words the answer to a refusal. Nothing is kept
 * between calls: TRoom::Examine passes the buffer again after a read, and the head is parsed anew
 * from its start. FrameRequest looks at the head's line ends and size, then the request line, the
 * headers and the declared length, and last at whether the body has come. Conflicting lengths are
 * refused, not resolved, because the length found here is where the next pipelined request begins.
 */
#include "web/request_framing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Leaves skip and length as they start, since TRoom::Refuse clears the whole buffer anyway.
TRequestFraming Refused(int status, std::string why)
{
    TRequestFraming framing;
    framing.state = TRequestState::REFUSED;
    framing.status = status;
    framing.why = std::move(why);
    return framing;
}

bool IsTokenChar(char c)
{
    static const std::string_view OTHERS = "!#$%&'*+-.^_`|~";
    // Bytes from 0x80 up can be negative as a plain char, which isalnum must not be given, hence
    // the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || OTHERS.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text)
{
    // Empty text is no token, so a header line that begins with its colon is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The target's path with %XX decoded, as the router compares it.
std::string DecodedPath(std::string_view target)
{
    // The query is cut off before decoding, so an encoded question mark (%3F) stays part of the
    // path.
    target = target.substr(0, target.find('?'));
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // A % without two hex digits after it is kept as it stands: in "/a%4" it is at 2, and 2 +
        // 2 is not below the size, 4.
        if (target[i] == '%' && i + 2 < target.size() &&
            HexDigit(target[i + 1]) >= 0 && HexDigit(target[i + 2]) >= 0) {
            path += static_cast<char>(HexDigit(target[i + 1]) * 16 + HexDigit(target[i + 2]));
            // Decoded output is not decoded again: "%2565" gives "%65".
            i += 2;
        } else {
            path += target[i];
        }
    }
    return path;
}

// A bare LF, or a CR not before an LF, anywhere in `text`.
bool HasBareLineEnd(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return true;
        }
        // A CR that is the last byte passes, because its LF may come with the next read.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] != '\n') {
            return true;
        }
    }
    return false;
}

}  // namespace

TRequestFraming FrameRequest(std::string_view bytes, std::size_t headMost, std::size_t bodyMost,
                             std::string_view followPath)
{
    std::size_t skip = 0;
    // A lone CR at the end is not skipped; it stays in the buffer until its LF comes.
    while (bytes.substr(skip, 2) == "\r\n") {
        skip += 2;
    }
    const std::string_view request = bytes.substr(skip);
    const std::size_t end = request.find("\r\n\r\n");
    // With the head's end found, this leaves the body out, which may hold bare line ends; without
    // it, min picks headMost + 4 over npos, which bounds the scan.
    const std::string_view seen = request.substr(0, std::min(end, headMost + 4));
    // Comes before the search result is used: a client that ends its lines in LF alone never sends
    // the blank line looked for, and would otherwise wait for its deadline.
    if (HasBareLineEnd(seen)) {
        return Refused(400, "every line of a request ends in CR LF");
    }
    if (end == std::string_view::npos) {
        if (request.size() > headMost) {
            return Refused(431, "the request's head is over " + std::to_string(headMost) + " bytes");
        }
        TRequestFraming framing;
        framing.skip = skip;
        return framing;
    }
    if (end + 4 > headMost) {
        return Refused(431, "the request's head is over " + std::to_string(headMost) + " bytes");
    }

    std::vector<std::string_view> lines;
    // The last line's CR LF is the first half of the blank line's four bytes, hence end + 2. For
    // "GET / HTTP/1.1", "Host: a" and the blank line, end is 23 and `at` goes 0, 16, 25, which
    // gives two lines.
    for (std::size_t at = 0; at < end + 2;) {
        const std::size_t next = request.find("\r\n", at);
        lines.push_back(request.substr(at, next - at));
        at = next + 2;
    }

    // METHOD SP target SP HTTP/x.y, single spaces.
    const std::string_view line = lines.front();
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) {
        return Refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    // The size is tested before version[5] to version[7] are read. A well-formed but unserved
    // version such as HTTP/2.0 passes here and gets 505 below; "HTTP/2" gets 400.
    if (!IsToken(method) || target.empty() || target.find(' ') != std::string_view::npos ||
        version.size() != 8 || version.substr(0, 5) != "HTTP/" || !std::isdigit(static_cast<unsigned char>(version[5])) ||
        version[6] != '.' || !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return Refused(400, "the request line is not METHOD TARGET HTTP/1.1");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return Refused(505, "only HTTP/1.1 and HTTP/1.0 are served");
    }

    int hosts = 0;
    bool chunked = false;
    std::string length;  // the one Content-Length, when given
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view field = lines[i];
        // A field is never empty here, since an empty line would have ended the head, so front()
        // has a character to read.
        if (field.front() == ' ' || field.front() == '\t') {
            return Refused(400, "a header line is folded onto the one before");
        }
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || !IsToken(field.substr(0, colon))) {
            return Refused(400, "a header line has no name, or space before its colon");
        }
        if (field.find('\0') != std::string_view::npos) {
            return Refused(400, "a header line holds a NUL byte");
        }
        const std::string name = Lower(field.substr(0, colon));
        const std::string_view value = Trimmed(field.substr(colon + 1));
        if (name == "host") {
            ++hosts;
        } else if (name == "transfer-encoding") {
            chunked = true;
        } else if (name == "content-length") {
            // A list ("5, 5") is one length only when every member agrees.
            std::string_view rest = value;
            do {
                const std::size_t comma = rest.find(',');
                const std::string_view each = Trimmed(rest.substr(0, comma));
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
                // Eighteen digits at most keep the later stoull within 64 bits.
                if (each.empty() || each.size() > 18 ||
                    !std::all_of(each.begin(), each.end(),
                                 [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
                    return Refused(400, "Content-Length is not a number");
                }
                // Leading zeros go so that equal numbers compare equal as text: "005" becomes "5",
                // and "000" keeps its last digit, "0".
                const std::string number(each.substr(each.find_first_not_of('0') == std::string_view::npos
                                                           ? each.size() - 1
                                                           : each.find_first_not_of('0')));
                // `length` outlives the header line, so repeated Content-Length headers must agree
                // just as the members of one list must.
                if (!length.empty() && length != number) {
                    return Refused(400, "two different Content-Lengths: the request's length is ambiguous");
                }
                length = number;
            } while (!rest.empty());
        }
    }
    if (chunked && !length.empty()) {
        return Refused(400, "Transfer-Encoding and Content-Length together: the request's length is ambiguous");
    }
    if (chunked) {
        return Refused(411, "a body is read only with a Content-Length");
    }
    // HTTP/1.1 needs exactly one Host; HTTP/1.0 may leave it out but not repeat it.
    if (version == "HTTP/1.1" ? hosts != 1 : hosts > 1) {
        return Refused(400, hosts == 0 ? "an HTTP/1.1 request names its Host" : "Host is given more than once");
    }
    const std::size_t body = length.empty() ? 0 : std::stoull(length);
    // Judged from the head alone, so a body too large is refused without waiting for it to arrive.
    if (body > bodyMost) {
        return Refused(413, "a request body is at most " + std::to_string(bodyMost) + " bytes");
    }

    TRequestFraming framing;
    framing.skip = skip;
    if (request.size() < end + 4 + body) {
        return framing;
    }
    framing.state = TRequestState::WHOLE;
    // Bytes past this length belong to the next request and stay in the buffer until Serve has
    // erased this one.
    framing.length = end + 4 + body;
    // The path is decoded so that "/%65vents?x=1" counts as "/events" and goes to the followers'
    // pool. HEAD counts too, because httplib runs the GET handlers for it.
    framing.follows = (method == "GET" || method == "HEAD") && DecodedPath(target) == followPath;
    return framing;
}

std::string RefusalResponse(int status, const std::string& why)
{
    const char* phrase = status == 400   ? "Bad Request"
                         : status == 408 ? "Request Timeout"
                         : status == 411 ? "Length Required"
                         : status == 413 ? "Content Too Large"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 503 ? "Service Unavailable"
                         : status == 505 ? "HTTP Version Not Supported"
                                         : "Error";
    // dump() quotes and escapes `why`, and Content-Length below counts the bytes of the escaped
    // text.
    const std::string body = nlohmann::json{{"error", why}}.dump();
    return "HTTP/1.1 " + std::to_string(status) + " " + phrase +
           "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}
