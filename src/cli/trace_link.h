#pragma once
// The command line's byte link: it forwards every byte to the device link
// (DeviceLinkWriteByte and friends) and watches the traffic on the way. It
// counts what crossed the link, recognises the request frames the host sends
// (so a failure can say how many attempts its request cost), and, when given
// a stream, writes a trace people can read: a header of '#' lines
// (WriteTraceHeader), then one line per frame, per stretch of bytes that form
// no frame, and per failure, as the link saw them:
//
//   0003.012345 > CMD_READ_VERSION                             #1  | 0F 0F 00 02 FE 04
//   0003.020001 < reply 01 03 00 00                            #1  | 0F 0F 01 03 00 00 FC 04
//   0003.170001 ! no byte within the link's wait               #1
//   0003.470002 ~ drained 2 bytes                              #2
//
// Columns, separated by single spaces: the time in seconds since the link
// was created (on the clock seam; the moment the line's last byte crossed),
// the direction ('>' sent, '<' received, '~' the line drained quiet before a
// request is sent again, '!' a failure, '=' the result), what
// it is (the command by name with its address and length, a reply with its
// payload, "noise", "broken frame", "bad checksum"), the attempt of the
// request it belongs to, and after " | " the bytes exactly as they crossed
// the link, escapes included. The first column strips with `cut -d' ' -f2-`;
// the bytes of the requests alone are `grep ' > ' | sed 's/.*| //'`, the
// same on every platform and for the same image. The link changes nothing
// that crosses it.
//
// Once a signal is caught (cli/interruption.h) the run stops at the link's
// next call, which may be in the middle of a request: a wait the stop cut
// short is not written as a failure, and a reply cut off shows its bytes as
// "frame cut off by the stop"; FinishTrace's line says what stopped the run.

#include "link/byte_link.h"
#include "cli/wire_decoder.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct TLinkCounts {
    std::uint64_t bytesSent = 0;       // every byte handed to the device link
    std::uint64_t bytesReceived = 0;   // every byte the device link delivered
    std::uint64_t noByteReads = 0;     // reads that ended with no byte
    std::uint64_t linkFailures = 0;    // writes, reads or drains the link refused
    std::uint64_t drains = 0;          // drains before a request was sent again
    std::uint64_t bytesDiscarded = 0;  // bytes those drains discarded
    std::uint64_t framesSent = 0;      // request frames, enter-bootloader text included
    // Frames sent, by the first payload byte (the command code).
    std::array<std::uint64_t, 256> framesByCommand{};
};

// What the trace's header names.
struct TTraceHeader {
    std::string program;      // "korvat-flash 1.3.0 (Korvat Firmware 1V03)"
    std::string imageSha256;  // ImageSha256Hex()
    std::string port;         // "USB (D2XX)", "/dev/ttyUSB0", ...
    std::string line;         // line settings, e.g. "9600,N,8,1"
    std::string started;      // the wall-clock start, ISO 8601 UTC
};

class TTraceLink final : public TByteLink {
public:
    // `trace` may be null: then the link only counts. The stream must outlive
    // the link.
    explicit TTraceLink(std::ostream* trace = nullptr);

    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    // The drain's line carries the count alone: the device link discards the
    // bytes without handing them over. Its attempt is the one about to be sent.
    int DrainUntilQuiet(TComHandle port) override;

    // On a serial port the bytes of a frame can go to the device link in one
    // write instead of one each (the same bytes in the same order): with
    // `on`, written bytes are held until the next read, raw write or drain,
    // or FlushWrites, and only then traced as sent. A failing write shows
    // as that call's failure (-1). Never on USB, whose link takes one byte.
    // Received bytes are then taken the same way, as many as are waiting in
    // one read, and handed out one at a time; a drain discards them first.
    // A reply is expected to be as long as the one before: the port waits
    // out its line time instead of waking the process for each byte.
    void BatchWrites(bool on) { batchWrites_ = on; }
    // Hands the held bytes to the device link in one write. Returns 0, or -1
    // when the link did not take them all (what it took is traced).
    int FlushWrites();

    // Writes the header (before any traffic). Nothing without a stream.
    void WriteTraceHeader(const TTraceHeader& header);
    // Ends the trace: what is pending is written, then one line with `mark`
    // ('=' for the result, '!' for a failure) and `text`.
    void FinishTrace(char mark, const std::string& text);

    const TLinkCounts& Counts() const { return counts_; }
    // How many times in a row the last complete request frame went out
    // unchanged: the attempts its transaction spent (1 for a first try).
    int LastFrameRepeats() const { return lastRepeats_; }
    // The payload of the last complete request frame (escapes removed, the
    // checksum byte excluded).
    const std::vector<std::uint8_t>& LastFramePayload() const { return lastPayload_; }

private:
    void Line(char direction, const std::string& what, int attempt,
              const std::vector<std::uint8_t>* bytes);
    void WriteItems(char direction, const std::vector<TWireItem>& items);
    void FlushSent();
    void FlushReceived();
    void TrackRequest(const std::vector<std::uint8_t>& payload);

    std::ostream* trace_;
    std::uint64_t origin_;
    TLinkCounts counts_;

    TWireDecoder sent_;
    TWireDecoder received_;
    std::vector<TWireItem> items_;  // scratch for the decoders' output
    std::vector<std::uint8_t> lastPayload_;
    int lastRepeats_ = 0;
    bool batchWrites_ = false;
    std::vector<std::uint8_t> held_;
    TComHandle heldPort_ = 0;
    std::uint8_t arrived_[64] = {};
    int arrivedCount_ = 0;
    int arrivedNext_ = 0;
    std::size_t replyBytes_ = 0;      // handed out since the last request went
    std::size_t lastReplyBytes_ = 0;  // what the request before that got
};

// The trace's words for a request payload: "CMD_ERASE_PROGRAM at 0x000200,
// 64 bytes", "CMD_WRITE_PROGRAM at 0x000208, 8 bytes", "enter-bootloader
// text", "command 0x42 (unknown), 3 bytes".
std::string DescribeRequest(const std::vector<std::uint8_t>& payload);
// The trace's words for a reply payload: "reply 01 03 00 00", "reply (empty)";
// longer payloads show their first 8 bytes and their length.
std::string DescribeReply(const std::vector<std::uint8_t>& payload);
