#pragma once
// Where one HTTP/1.1 request ends in the bytes a connection has sent, and
// whether its framing is one the whole chain reads the same way. The page
// reads a request only once it is whole, so a client that sends slowly
// holds a file descriptor, never a thread; and a request whose length is
// ambiguous (two Content-Lengths, Transfer-Encoding beside one) is refused
// rather than guessed, since a proxy in front may guess otherwise.

#include <cstddef>
#include <string>
#include <string_view>

enum class TRequestState {
    INCOMPLETE,  // more bytes are needed
    WHOLE,       // the request's head and body are all there
    REFUSED,     // answer `status` with `why`, then close the connection
};

struct TRequestFraming {
    TRequestState state = TRequestState::INCOMPLETE;
    // Empty lines before the request line, which a client may send after a
    // previous request's body; they are dropped.
    std::size_t skip = 0;
    // WHOLE: the request's bytes after `skip`, head and body.
    std::size_t length = 0;
    // WHOLE: a GET or HEAD of `followPath`, which holds its connection.
    bool follows = false;
    int status = 0;   // REFUSED: 400, 411, 413, 431 or 505
    std::string why;  // REFUSED: what is wrong, for the answer's body
};

// How the request at the start of `bytes` is framed. A head beyond
// `headMost` bytes is refused (431), a body beyond `bodyMost` too (413).
// Refused: lines that do not end in CR LF, a malformed request line, a
// header line without a name (or with space before its colon, or folded),
// Content-Length that is not one number (400), Transfer-Encoding with
// Content-Length (400) or without it (411: only a length-framed body is
// read), an HTTP/1.1 request without exactly one Host (400), and a version
// other than 1.0 and 1.1 (505).
TRequestFraming FrameRequest(std::string_view bytes, std::size_t headMost, std::size_t bodyMost,
                             std::string_view followPath);

// A whole response that refuses a request: `status` with its reason
// phrase, {"error": why} as JSON, and "Connection: close".
std::string RefusalResponse(int status, const std::string& why);
