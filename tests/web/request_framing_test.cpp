// Where a request ends and which framings are refused, on text: every case
// a proxy and this server could read two ways is refused.

#include "web/request_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Small limits, so that short texts can pass them: a declared length of 65 is already one too many
// for the body.
constexpr std::size_t HEAD_MOST = 256;
constexpr std::size_t BODY_MOST = 64;

// The fields after the state have defaults, so a case names only what its state needs; the test
// looks at the rest only where it applies.
struct TCase {
    const char* name;
    std::string bytes;
    TRequestState state;
    int status = 0;            // REFUSED
    std::size_t length = 0;    // WHOLE; 0: every byte after the empty lines
    std::size_t skip = 0;      // WHOLE: the empty lines dropped
    bool follows = false;
};

// Left without the empty line that ends a head, so that a case can add its own header lines. It
// must stay above CASES, which is built from it during static initialisation in order of
// definition.
const std::string GET = "GET /api/slots HTTP/1.1\r\nHost: station\r\n";

const TCase CASES[] = {
    {"whole", GET + "\r\n", TRequestState::WHOLE},
    {"head not ended", GET, TRequestState::INCOMPLETE},
    {"a second request behind it is not counted", GET + "\r\n" + GET + "\r\n",
     TRequestState::WHOLE, 0, GET.size() + 2},
    {"body waited for", GET + "Content-Length: 5\r\n\r\nabc", TRequestState::INCOMPLETE},
    {"body whole, the next request behind it", GET + "Content-Length: 5\r\n\r\nabcdeGET",
     TRequestState::WHOLE, 0, GET.size() + 21 + 5},
    {"equal lengths are one", GET + "Content-Length: 2\r\ncontent-length: 02\r\n\r\nab",
     TRequestState::WHOLE},
    {"equal list is one", GET + "Content-Length: 2, 2\r\n\r\nab", TRequestState::WHOLE},
    {"two lengths", GET + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
     TRequestState::REFUSED, 400},
    {"two lengths in a list", GET + "Content-Length: 1, 2\r\n\r\nab", TRequestState::REFUSED, 400},
    {"length not a number", GET + "Content-Length: +3\r\n\r\nabc", TRequestState::REFUSED, 400},
    {"length empty", GET + "Content-Length:\r\n\r\n", TRequestState::REFUSED, 400},
    {"chunked beside a length", GET + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
     TRequestState::REFUSED, 400},
    {"chunked alone", GET + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     TRequestState::REFUSED, 411},
    {"body too long", GET + "Content-Length: 65\r\n\r\n", TRequestState::REFUSED, 413},
    {"head too long unended", GET + std::string(HEAD_MOST, 'x'), TRequestState::REFUSED, 431},
    {"no Host", "GET / HTTP/1.1\r\n\r\n", TRequestState::REFUSED, 400},
    {"two Hosts", GET + "Host: other\r\n\r\n", TRequestState::REFUSED, 400},
    {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", TRequestState::WHOLE},
    {"bare LF", "GET / HTTP/1.1\nHost: station\n\n", TRequestState::REFUSED, 400},
    {"bare CR", "GET / HTTP/1.1\r\nHost: st\ration\r\n\r\n", TRequestState::REFUSED, 400},
    {"space before a colon", GET + "Content-Length : 3\r\n\r\nabc", TRequestState::REFUSED, 400},
    {"folded line", GET + "X-A: 1\r\n  2\r\n\r\n", TRequestState::REFUSED, 400},
    {"no colon", GET + "X-A\r\n\r\n", TRequestState::REFUSED, 400},
    {"two spaces in the request line", "GET  / HTTP/1.1\r\nHost: s\r\n\r\n",
     TRequestState::REFUSED, 400},
    {"not HTTP", "GET / HTCPCP/1.0\r\nHost: s\r\n\r\n", TRequestState::REFUSED, 400},
    {"HTTP/2 in text", "GET / HTTP/2.0\r\nHost: s\r\n\r\n", TRequestState::REFUSED, 505},
    {"empty lines before are dropped", "\r\n\r\n" + GET + "\r\n", TRequestState::WHOLE, 0, 0,
     4},
    {"a follower", "GET /events HTTP/1.1\r\nHost: s\r\n\r\n", TRequestState::WHOLE, 0, 0, 0, true},
    {"a follower spelt otherwise", "GET /%65vents?x=1 HTTP/1.1\r\nHost: s\r\n\r\n",
     TRequestState::WHOLE, 0, 0, 0, true},
    {"a POST of the path does not follow", "POST /events HTTP/1.1\r\nHost: s\r\n\r\n",
     TRequestState::WHOLE},
};

TEST(RequestFramingTest, WhereARequestEndsAndWhatIsRefused)
{
    for (const TCase& c : CASES) {
        // The last argument is the path whose GET is marked as following.
        const TRequestFraming framing = FrameRequest(c.bytes, HEAD_MOST, BODY_MOST, "/events");
        // Not fatal, so one wrong case does not hide those after it; the name tells which it was.
        EXPECT_EQ(framing.state, c.state) << c.name;
        if (c.state == TRequestState::REFUSED) {
            EXPECT_EQ(framing.status, c.status) << c.name;
            EXPECT_FALSE(framing.why.empty()) << c.name;
        }
        if (c.state == TRequestState::WHOLE) {
            EXPECT_EQ(framing.skip, c.skip) << c.name;
            // Without a stated length the request is everything after the dropped lines: with two
            // empty lines before it, skip is 4 and length is the size less 4.
            EXPECT_EQ(framing.length, c.length ? c.length : c.bytes.size() - c.skip) << c.name;
            EXPECT_EQ(framing.follows, c.follows) << c.name;
        }
    }
}

TEST(RequestFramingTest, ARefusalIsAWholeJsonAnswerThatCloses)
{
    const std::string answer = RefusalResponse(400, "two \"lengths\"");
    // Searching backwards from position 0 can match only there, so this tests how the answer
    // begins.
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    const std::string body = R"({"error":"two \"lengths\""})";
    // Searched as one piece, so the length must be the last header and must count the body as
    // sent. The two backslashes count too: 27 bytes, not 25.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
              std::string::npos);
}

}  // namespace
