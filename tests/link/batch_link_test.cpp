// The batching link over a pseudo-terminal: a frame's bytes reach the port
// in one write at the read that follows, a reply is read ahead and handed
// out byte by byte, write-only batching leaves unread bytes in the port, and
// what the watcher is told matches what crossed. And the windows' run of a
// handler: batched on the COM path, handed over at its end, left alone on
// USB or over a link already installed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/com_selection.h"
#include "app/window_link.h"
#include "link/batch_link.h"
#include "link/com_port.h"
#include "link_test_support.h"
#include "support/pty_pair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes down what the link tells, one word per call.
class TRecordingWatcher final : public TLinkWatcher {
public:
    void HostSpeaks() override { events.push_back("speaks"); }
    void Sent(const std::uint8_t* data, std::size_t count) override
    {
        events.push_back("sent " + std::to_string(count));
        sent.insert(sent.end(), data, data + count);
    }
    void WriteFailed() override { events.push_back("write failed"); }
    void Received(int result, std::uint8_t value) override
    {
        events.push_back(result == LINK_BYTE_STORED ? "byte " + std::to_string(value)
                                                    : "read " + std::to_string(result));
    }
    void RawWritten(const std::uint8_t*, std::size_t count, long result) override
    {
        events.push_back("raw " + std::to_string(count) + " " + std::to_string(result));
    }
    void Draining() override { events.push_back("draining"); }
    void Drained(int result) override { events.push_back("drained " + std::to_string(result)); }

    std::vector<std::string> events;
    Bytes sent;
};

class BatchLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.Ok());
        UseComLink();
        ComPortHandle = OpenComPort(pty_.Path().c_str(), 9600, 20);
        ASSERT_GT(ComPortHandle, 0);
    }
    void Write(const Bytes& bytes)
    {
        for (const std::uint8_t b : bytes) {
            ASSERT_EQ(link_.WriteByte(ComPortHandle, b), LINK_BYTE_SENT);
        }
    }

    TScopedHooks hooks_{TScopedHooks::FRESH};
    TPtyPair pty_;
    TRecordingWatcher watcher_;
    TBatchLink link_{&watcher_};
};

TEST_F(BatchLink, AFrameGoesInOneWriteAtTheReadAndItsReplyIsReadAhead)
{
    link_.BatchWrites(true);
    const Bytes frame = {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04};
    Write(frame);
    EXPECT_TRUE(pty_.Received(30).empty()) << "held until the read";

    pty_.Send({0x41, 0x42, 0x43});
    std::uint8_t b = 0;
    ASSERT_EQ(link_.ReadByte(ComPortHandle, &b), LINK_BYTE_STORED);
    EXPECT_EQ(b, 0x41);
    EXPECT_EQ(pty_.Received(), frame);
    // The rest was taken with the first: the port holds nothing more.
    std::uint8_t rest[8] = {};
    EXPECT_EQ(DeviceLinkReadSome(ComPortHandle, rest, sizeof rest, 1), 0);
    ASSERT_EQ(link_.ReadByte(ComPortHandle, &b), LINK_BYTE_STORED);
    EXPECT_EQ(b, 0x42);
    // A drain discards the byte read ahead and counts it.
    EXPECT_EQ(link_.DrainUntilQuiet(ComPortHandle), 1);

    const std::vector<std::string> expected = {
        "speaks", "speaks", "speaks", "speaks", "speaks", "speaks", "sent 6",
        "byte 65", "byte 66", "draining", "drained 1"};
    EXPECT_EQ(watcher_.events, expected);
    EXPECT_EQ(watcher_.sent, frame);
}

TEST_F(BatchLink, WithoutReadAheadUnreadBytesStayInThePort)
{
    link_.BatchWrites(true, false);
    Write({0x01, 0x02});
    EXPECT_TRUE(pty_.Received(30).empty());
    ASSERT_EQ(link_.FlushWrites(), LINK_BYTE_SENT);
    EXPECT_EQ(pty_.Received(), (Bytes{0x01, 0x02}));

    pty_.Send({0x41, 0x42, 0x43});
    std::uint8_t b = 0;
    ASSERT_EQ(link_.ReadByte(ComPortHandle, &b), LINK_BYTE_STORED);
    EXPECT_EQ(b, 0x41);
    std::uint8_t rest[8] = {};
    EXPECT_EQ(DeviceLinkReadSome(ComPortHandle, rest, sizeof rest, 2), 2);
    EXPECT_EQ(rest[0], 0x42);
    EXPECT_EQ(link_.FlushWrites(), LINK_BYTE_SENT) << "nothing held";
}

TEST_F(BatchLink, UnbatchedEveryByteGoesAtOnce)
{
    Write({0x07});
    EXPECT_EQ(pty_.Received(), (Bytes{0x07}));
    std::uint8_t b = 0;
    EXPECT_EQ(link_.ReadByte(ComPortHandle, &b), LINK_NO_BYTE);
    const std::vector<std::string> expected = {"speaks", "sent 1", "read 0"};
    EXPECT_EQ(watcher_.events, expected);
}

TEST_F(BatchLink, AHeldFrameThePortRefusesFailsTheReadAsAWrite)
{
    link_.BatchWrites(true);
    Write({0x0F, 0x0F, 0x04});
    CloseSerialPort(ComPortHandle);
    std::uint8_t b = 0;
    EXPECT_EQ(link_.ReadByte(ComPortHandle, &b), LINK_FAILED);
    EXPECT_EQ(watcher_.events.back(), "write failed");
    EXPECT_EQ(watcher_.events[watcher_.events.size() - 2], "sent 0");
    // Nothing stays held for a later call.
    EXPECT_EQ(link_.FlushWrites(), LINK_BYTE_SENT);
}

TEST_F(BatchLink, ALongRunOfWritesGoesOnInParts)
{
    link_.BatchWrites(true);
    Write(Bytes(TBatchLink::MAX_HELD_BYTES, 0x55));
    EXPECT_EQ(pty_.Received().size(), TBatchLink::MAX_HELD_BYTES);
}

TEST_F(BatchLink, AWindowsRunBatchesOnTheComPathAndHandsOverAtItsEnd)
{
    {
        const TWindowLinkRun run;
        ASSERT_EQ(LinkWriteByte(ComPortHandle, 0x01), LINK_BYTE_SENT);
        ASSERT_EQ(LinkWriteByte(ComPortHandle, 0x02), LINK_BYTE_SENT);
        EXPECT_TRUE(pty_.Received(30).empty()) << "held within the run";
    }
    EXPECT_EQ(pty_.Received(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(LinkHooks.byteLink, nullptr);

    // A link already there (a test's, an outer run's) stays the link.
    InstallByteLink(&link_);
    {
        const TWindowLinkRun run;
        EXPECT_EQ(LinkHooks.byteLink, &link_);
    }
    EXPECT_EQ(LinkHooks.byteLink, &link_);
    InstallByteLink(nullptr);

    // On USB nothing is installed.
    UseUsbLink = 1;
    {
        const TWindowLinkRun run;
        EXPECT_EQ(LinkHooks.byteLink, nullptr);
    }
}

}  // namespace
