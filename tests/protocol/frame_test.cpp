/*
 * Checks the frame layer from three sides: the bytes SendFrame puts out, what ReceiveFrame makes
 * of a scripted line, and how Transact joins the two with retries. A frame is two 0F start bytes,
 * the payload, a checksum that brings the sum to zero in eight bits, and the end byte 04; a 04, 05
 * or 0F in between is preceded by 05. The link plays its script in order and is quiet once the
 * script runs out, so the order of the Queue calls decides whether a wait, a drain or a reply
 * meets an entry.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/scripted_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives the test one scripted link. Loops over cases lay a fresh link over it, and calls after
// such a loop reach the fixture's link again.
class FrameTest : public ::testing::Test {
protected:
    TScriptedLink link;
    TScopedByteLink scoped{link};
};

// ---------------------------------------------------------------- SendFrame

using SendFrameTest = FrameTest;

TEST_F(SendFrameTest, PutsTheExactBytesOnTheWire)
{
    struct Case {
        const char* name;
        Bytes payload;
        Bytes wire;
    };
    // The checksum is escaped like payload: 0xFC needs 0x04, sent as 05 04. The escapes themselves
    // are not summed: 04 and 05 add up to 0x09, which gives 0xF7. An empty payload still carries
    // its checksum 00.
    const Case cases[] = {
        {"empty", {}, {0x0F, 0x0F, 0x00, 0x04}},
        {"one byte", {0x01}, {0x0F, 0x0F, 0x01, 0xFF, 0x04}},
        {"start byte escaped", {0x0F}, {0x0F, 0x0F, 0x05, 0x0F, 0xF1, 0x04}},
        {"checksum escaped", {0xFC}, {0x0F, 0x0F, 0xFC, 0x05, 0x04, 0x04}},
        {"end and escape escaped", {0x04, 0x05}, {0x0F, 0x0F, 0x05, 0x04, 0x05, 0x05, 0xF7, 0x04}},
        {"0x00 and 0xFF plain", {0x00, 0xFF}, {0x0F, 0x0F, 0x00, 0xFF, 0x01, 0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        // The result is the payload length, not the number of wire bytes: the payload 0F returns 1
        // although six bytes go out.
        EXPECT_EQ(SendFrame(7, c.payload.data(), static_cast<std::uint16_t>(c.payload.size())),
                  static_cast<int>(c.payload.size()));
        EXPECT_EQ(fresh.Written(), c.wire);
        EXPECT_EQ(fresh.ReadCalls(), 0u);
        for (TComHandle port : fresh.PortsSeen()) {
            EXPECT_EQ(port, 7);
        }
    }
}

TEST_F(SendFrameTest, StopsAtTheFirstRefusedByte)
{
    const Bytes payload = {0x0F, 0x22};  // wire: 0F 0F 05 0F 22 CF 04
    // Refuses each of the seven wire bytes in turn, which covers the start pair, the escape, the
    // escaped value, plain data, the checksum and the end byte. PortsSeen counts the refused try
    // as well, hence the one more than Written().
    for (std::size_t failAt = 0; failAt < 7; ++failAt) {
        SCOPED_TRACE(failAt);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.FailWritesFrom(failAt);
        EXPECT_EQ(SendFrame(0, payload.data(), 2), ERR_LINK);
        EXPECT_EQ(fresh.Written().size(), failAt);
        EXPECT_EQ(fresh.PortsSeen().size(), failAt + 1);  // nothing tried after it
    }
}

// ---------------------------------------------------------------- ReceiveFrame

using ReceiveFrameTest = FrameTest;

struct ReceiveCase {
    const char* name;
    Bytes line;             // then the line is quiet
    // Must hold payload and checksum together, since the checksum is stored and counted in the
    // result.
    std::uint16_t capacity;
    int result;
    Bytes stored;           // checked when the result is not negative
};

TEST_F(ReceiveFrameTest, DecodesFramesAndHuntsPastWhatIsNotOne)
{
    // An unescaped 0F in a body abandons it and counts as the first byte of a new start pair. With
    // four start bytes the third and fourth form that pair and the frame is read; with three, the
    // 01 after the third breaks it and the rest is dropped. The checksum needs room too: 01 02 FD
    // fits a capacity of 3, while at 2 the FD is one too many.
    const ReceiveCase cases[] = {
        {"empty body", {0x0F, 0x0F, 0x04}, 16, 0, {}},
        {"one byte and checksum", {0x0F, 0x0F, 0x01, 0xFF, 0x04}, 16, 2, {0x01, 0xFF}},
        {"bad checksum", {0x0F, 0x0F, 0x01, 0xFE, 0x04}, 16, ERR_BAD_CHECKSUM, {}},
        {"escaped end byte", {0x0F, 0x0F, 0x05, 0x04, 0xFC, 0x04}, 16, 2, {0x04, 0xFC}},
        {"escape before a plain value", {0x0F, 0x0F, 0x05, 0x41, 0xBF, 0x04}, 16, 2, {0x41, 0xBF}},
        {"leading noise", {0x33, 0x0F, 0x22, 0x0F, 0x0F, 0x01, 0xFF, 0x04}, 16, 2, {0x01, 0xFF}},
        {"four start bytes", {0x0F, 0x0F, 0x0F, 0x0F, 0x01, 0xFF, 0x04}, 16, 2, {0x01, 0xFF}},
        {"three start bytes lose the frame", {0x0F, 0x0F, 0x0F, 0x01, 0xFF, 0x04}, 16,
         ERR_NO_BYTE, {}},
        {"abandoned body", {0x0F, 0x0F, 0xAA, 0x0F, 0x0F, 0x01, 0xFF, 0x04}, 16, 2, {0x01, 0xFF}},
        {"body exactly at capacity", {0x0F, 0x0F, 0x01, 0x02, 0xFD, 0x04}, 3, 3, {0x01, 0x02, 0xFD}},
        {"body over capacity", {0x0F, 0x0F, 0x01, 0x02, 0xFD, 0x04}, 2, ERR_FRAME_TOO_LONG, {}},
        {"escaped byte over capacity", {0x0F, 0x0F, 0x05, 0x04, 0xFC, 0x04}, 0,
         ERR_FRAME_TOO_LONG, {}},
        {"quiet line", {}, 16, ERR_NO_BYTE, {}},
        {"line quiet after one start", {0x0F}, 16, ERR_NO_BYTE, {}},
        {"line quiet in the body", {0x0F, 0x0F, 0x01}, 16, ERR_NO_BYTE, {}},
        {"line quiet after an escape", {0x0F, 0x0F, 0x05}, 16, ERR_NO_BYTE, {}},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(c.line);
        // Four bytes more than the largest capacity, 16, so buffer[c.capacity] exists in each case
        // and its 0xEE shows whether a store went too far.
        std::array<std::uint8_t, 20> buffer;
        buffer.fill(0xEE);
        EXPECT_EQ(ReceiveFrame(3, buffer.data(), c.capacity), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.result), c.stored);
        }
        EXPECT_EQ(buffer[c.capacity], 0xEE) << "stored past the capacity";
    }
}

TEST_F(ReceiveFrameTest, ALinkFailureAnywhereEndsTheCall)
{
    // These put the failure while hunting, after one start byte, inside a body and right after an
    // escape.
    const Bytes prefixes[] = {{}, {0x0F}, {0x0F, 0x0F, 0x01}, {0x0F, 0x0F, 0x05}};
    for (const Bytes& prefix : prefixes) {
        SCOPED_TRACE(prefix.size());
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(prefix);
        fresh.QueueReadFailure();
        // A complete frame waits behind the failure. Its three bytes must still be there
        // afterwards, which shows that the call ended at the failure and did not go on hunting.
        fresh.QueueBytes({0x0F, 0x0F, 0x04});
        std::uint8_t buffer[8];
        EXPECT_EQ(ReceiveFrame(0, buffer, 8), ERR_LINK);
        EXPECT_EQ(fresh.ScriptLeft(), 3u);
    }
}

TEST_F(ReceiveFrameTest, LeavesTheBytesAfterTheFrameOnTheLink)
{
    // The two bytes behind the end byte could open the next frame, so reading ahead would lose
    // them.
    link.QueueBytes({0x0F, 0x0F, 0x01, 0xFF, 0x04, 0x0F, 0x0F});
    std::uint8_t buffer[8];
    EXPECT_EQ(ReceiveFrame(0, buffer, 8), 2);
    EXPECT_EQ(link.ScriptLeft(), 2u);
}

TEST_F(ReceiveFrameTest, GivesUpOnALineThatNeverGoesQuiet)
{
    // The bound counts every dropped byte, the start pair included.
    for (int noise : {MAX_HUNT_BYTES - 2, MAX_HUNT_BYTES - 1}) {
        SCOPED_TRACE(noise);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(Bytes(static_cast<std::size_t>(noise), 0x55));
        fresh.QueueBytes({0x0F, 0x0F, 0x01, 0xFF, 0x04});
        std::uint8_t buffer[8];
        // With MAX_HUNT_BYTES - 2 noise bytes the start pair just uses up the bound and the frame
        // is read. One noise byte more leaves room for a single start byte, and the hunt ends as
        // if the line were quiet.
        EXPECT_EQ(ReceiveFrame(0, buffer, 8), noise == MAX_HUNT_BYTES - 2 ? 2 : ERR_NO_BYTE);
    }

    // Bodies abandoned over and over count too.
    Bytes restarts;
    for (int i = 0; i < MAX_HUNT_BYTES; ++i) {
        restarts.insert(restarts.end(), {0x0F, 0x0F, 0xAA});
    }
    // Three times MAX_HUNT_BYTES bytes: a count that began again at each start pair would read
    // them to the end. The check on ReadCalls leaves three reads over the bound, one round of
    // start pair and body byte.
    link.QueueBytes(restarts);
    std::uint8_t buffer[8];
    EXPECT_EQ(ReceiveFrame(0, buffer, 8), ERR_NO_BYTE);
    EXPECT_LE(link.ReadCalls(), static_cast<std::size_t>(MAX_HUNT_BYTES + 3));
}

// ---------------------------------------------------------------- Transact

using TransactTest = FrameTest;

const Bytes REQUEST = {0x10, 0x20, 0x30, 0x40};
// The payload sums to 0xA0, so the checksum is 0x60; nothing in it needs an escape.
const Bytes REQUEST_WIRE = {0x0F, 0x0F, 0x10, 0x20, 0x30, 0x40, 0x60, 0x04};

Bytes Repeat(const Bytes& bytes, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

TEST_F(TransactTest, EndsAsEachReplyDecides)
{
    struct Case {
        const char* name;
        Bytes replies;      // the line, then quiet
        Bytes retryReplies; // after that quiet: what answers the retries
        bool failRead;      // a link failure after those bytes
        std::uint16_t attempts;
        int result;
        int requestsSent;
    };
    // 0xAB + 0x55 = 0x100, a valid sum; the bad reply is one too high at 0x101.
    const Bytes good = {0x0F, 0x0F, 0xAB, 0x55, 0x04};
    const Bytes bad = {0x0F, 0x0F, 0xAB, 0x56, 0x04};
    // Silence and a bad checksum use up an attempt and are retried. A frame that is too long and a
    // link failure end the call at once, with attempts to spare. The long body has nine bytes
    // against a capacity of 8, so it fails before an end byte is needed.
    const Case cases[] = {
        {"no attempts", good, {}, false, 0, ERR_NO_ATTEMPTS_LEFT, 0},
        {"good reply", good, {}, false, 4, 2, 1},
        {"silent device", {}, {}, false, 4, ERR_NO_ATTEMPTS_LEFT, 4},
        {"always a bad checksum", bad, bad, false, 4, ERR_NO_ATTEMPTS_LEFT, 4},
        {"bad, then good", bad, good, false, 4, 2, 2},
        {"bad with a single attempt", bad, good, false, 1, ERR_NO_ATTEMPTS_LEFT, 1},
        {"too long", {0x0F, 0x0F, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}, {}, false, 4, ERR_FRAME_TOO_LONG, 1},
        {"link failure", {0x0F}, {}, true, 4, ERR_LINK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TScriptedLink fresh;
        TScopedByteLink use(fresh);
        fresh.QueueBytes(c.replies);
        if (c.failRead) {
            fresh.QueueReadFailure();
        }
        // Every retry's drain ends at a quiet line; then the retry's reply.
        for (int retry = 1; !c.retryReplies.empty() && retry < c.attempts; ++retry) {
            fresh.QueueNoByte();
            fresh.QueueBytes(c.retryReplies);
        }
        // One buffer carries the request in and the reply out: the first 4 bytes are sent, and up
        // to 8 may come back.
        std::array<std::uint8_t, 8> buffer{};
        std::copy(REQUEST.begin(), REQUEST.end(), buffer.begin());
        EXPECT_EQ(Transact(9, buffer.data(), 4, 8, c.attempts), c.result);
        EXPECT_EQ(fresh.Written(), Repeat(REQUEST_WIRE, c.requestsSent));
    }
}

TEST_F(TransactTest, SendsTheUnchangedRequestAfterAReplyOverwroteTheBuffer)
{
    // The failed reply is long enough to overwrite every request byte.
    link.QueueBytes({0x0F, 0x0F, 0x91, 0x92, 0x93, 0x94, 0x95, 0x00, 0x04});
    // The first body adds up to 0x2DF and would need the checksum 0x21, so its 00 is wrong and a
    // retry follows. This quiet mark ends the drain before that retry; without it the drain would
    // swallow the good reply queued next.
    link.QueueNoByte();
    link.QueueBytes({0x0F, 0x0F, 0x01, 0x02, 0x03, 0xFA, 0x04});
    std::array<std::uint8_t, 8> buffer{};
    std::copy(REQUEST.begin(), REQUEST.end(), buffer.begin());
    EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 4), 4);
    // Both requests must match, so the retry cannot be built from the buffer, which by then holds
    // 91 92 93 94.
    EXPECT_EQ(link.Written(), Repeat(REQUEST_WIRE, 2));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x01, 0x02, 0x03, 0xFA}));
}

TEST_F(TransactTest, ASendFailureEndsItWithoutReading)
{
    // Three bytes are accepted and the fourth is refused, so the request breaks off in its
    // payload. The reply queued next must stay unread: a failed send gets no retry and no drain,
    // although four attempts are allowed.
    link.FailWritesFrom(3);
    link.QueueBytes({0x0F, 0x0F, 0x04});
    std::array<std::uint8_t, 8> buffer{};
    EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 4), ERR_LINK);
    EXPECT_EQ(link.ReadCalls(), 0u);
    EXPECT_EQ(link.Drains(), 0u);
}

// A reply that comes after the wait is still arriving when the retry is due:
// the drain discards it, and the retry takes its own reply, not the late one.
TEST_F(TransactTest, DiscardsALateReplyBeforeTheRetry)
{
    link.QueueNoByte();                                   // the first attempt's wait
    link.QueueBytes({0x0F, 0x0F, 0x01, 0xFF, 0x04});      // its reply, late
    link.QueueNoByte();                                   // quiet: the drain ends
    link.QueueBytes({0x0F, 0x0F, 0x02, 0xFE, 0x04});      // the retry's own reply
    std::array<std::uint8_t, 8> buffer{};
    std::copy(REQUEST.begin(), REQUEST.end(), buffer.begin());
    EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 4), 2);
    // The late reply would have left 0x01 here. Both replies have two body bytes, so the result
    // alone could not tell them apart.
    EXPECT_EQ(buffer[0], 0x02);
    EXPECT_EQ(link.Written(), Repeat(REQUEST_WIRE, 2));
    EXPECT_EQ(link.Discarded(), 5u);
}

// The drains around a transaction: none on a clean one; before every retry;
// and once more after a retry succeeded, since the reply it took may have
// been an earlier attempt's with its own still to come. A failing drain ends
// the transaction as a link failure.
TEST_F(TransactTest, DrainsBeforeEveryRetryAndAfterARetriedSuccess)
{
    const Bytes good = {0x0F, 0x0F, 0x01, 0xFF, 0x04};
    {
        TScriptedLink clean;
        TScopedByteLink use(clean);
        clean.QueueBytes(good);
        std::array<std::uint8_t, 8> buffer{};
        EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 4), 2);
        EXPECT_EQ(clean.Drains(), 0u);
    }
    {
        TScriptedLink retried;
        TScopedByteLink use(retried);
        retried.QueueNoByte(2);  // first attempt's wait, then the quiet
        retried.QueueBytes(good);
        retried.QueueBytes({0x0F, 0x0F, 0x01, 0xFF, 0x04});  // a second copy, left over
        std::array<std::uint8_t, 8> buffer{};
        EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 4), 2);
        // One drain before the retry and one after its success; the second one discards the five
        // bytes of the extra copy.
        EXPECT_EQ(retried.Drains(), 2u);
        EXPECT_EQ(retried.Discarded(), 5u);
        EXPECT_EQ(retried.ScriptLeft(), 0u);
    }
    {
        TScriptedLink silent;
        TScopedByteLink use(silent);
        std::array<std::uint8_t, 8> buffer{};
        EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 3), ERR_NO_ATTEMPTS_LEFT);
        // Three attempts have two gaps between them, and no drain follows the last failure.
        EXPECT_EQ(silent.Drains(), 2u);
    }
    {
        TScriptedLink failing;
        TScopedByteLink use(failing);
        failing.QueueNoByte();
        failing.QueueReadFailure();
        std::array<std::uint8_t, 8> buffer{};
        EXPECT_EQ(Transact(0, buffer.data(), 4, 8, 4), ERR_LINK);
        // Four zero bytes make the frame 0F 0F, four 00, the checksum 00 and 04, eight bytes. The
        // failure met in the drain stops the second request.
        EXPECT_EQ(failing.Written().size(), 8u);  // one request only
    }
}

}  // namespace
