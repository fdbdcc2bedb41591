#pragma once
// The run's watch on the device link: the link it sits on
// (TBatchLink, link/batch_link.h) tells it of every byte as it crosses, and
// it only watches, whether or not that link batches. It counts what crossed, recognises the request frames the host sends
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
// Once a stop is requested (run/stop_token.h) the run stops at the link's
// next call, which may be in the middle of a request: a wait the stop cut
// short is not written as a failure, and a reply cut off shows its bytes as
// "frame cut off by the stop"; FinishTrace's line says what stopped the run.

#include "link/batch_link.h"
#include "link/byte_link.h"
#include "protocol/request_name.h"
#include "protocol/wire_decoder.h"
#include "run/stop_token.h"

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

class TTraceLink final : public TLinkWatcher {
public:
    // `trace` may be null: then the watch only counts. `stop`, when given,
    // is the run's stop token: what a stop cut short is traced as such. Both
    // must outlive the watch.
    explicit TTraceLink(std::ostream* trace = nullptr, const TStopToken* stop = nullptr);

    // What the link tells (TLinkWatcher, link/batch_link.h). Batched, written bytes are
    // traced as sent once the device link took them; a drain's line carries
    // the count alone, the bytes discarded unseen; its attempt is the one
    // about to be sent.
    void HostSpeaks() override;
    void Sent(const std::uint8_t* data, std::size_t count) override;
    void WriteFailed() override;
    void Received(int result, std::uint8_t value) override;
    void RawWritten(const std::uint8_t* data, std::size_t count, long result) override;
    void Draining() override;
    void Drained(int result) override;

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
    bool Stopped() const;

    std::ostream* trace_;
    const TStopToken* stop_;
    std::uint64_t origin_;
    TLinkCounts counts_;

    TWireDecoder sent_;
    TWireDecoder received_;
    std::vector<TWireItem> items_;  // scratch for the decoders' output
    std::vector<std::uint8_t> lastPayload_;
    int lastRepeats_ = 0;
};

// The trace's words for a reply payload: "reply 01 03 00 00", "reply (empty)";
// longer payloads show their first 8 bytes and their length.
std::string DescribeReply(const std::vector<std::uint8_t>& payload);
