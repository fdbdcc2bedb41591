#pragma once
// The command line's byte link: it forwards every byte to the device link
// (DeviceLinkWriteByte and friends) and watches the traffic on the way. It
// counts what crossed the link, recognises the request frames the host sends
// (so a failure can say how many attempts its request cost), and, when given
// a stream, writes every byte sent and received with its time on the clock
// seam, one line each:
//
//     12.345678 > 0F        a byte sent (LinkWriteByte)
//     12.345678 >> 23 4B .. bytes sent in one raw write (LinkWriteRaw)
//     12.500102 < 01        a byte received
//     12.650233 < none      no byte within the link's wait
//     12.950311 ~ 7          the line drained quiet, 7 bytes discarded
//     12.650233 ! write failed / read failed / raw write failed / drain failed
//
// Times are seconds since the link was created. The link changes nothing that
// crosses it.

#include "link/byte_link.h"

#include <array>
#include <cstdint>
#include <ostream>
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

class TTraceLink final : public TByteLink {
public:
    // `trace` may be null: then the link only counts. The stream must outlive
    // the link.
    explicit TTraceLink(std::ostream* trace = nullptr);

    int WriteByte(ComHandle port, std::uint8_t value) override;
    int ReadByte(ComHandle port, std::uint8_t* value) override;
    long WriteRaw(ComHandle port, const std::uint8_t* data, std::size_t count) override;
    int DrainUntilQuiet(ComHandle port) override;

    const TLinkCounts& Counts() const { return counts_; }
    // How many times in a row the last complete request frame went out
    // unchanged: the attempts its transaction spent (1 for a first try).
    int LastFrameRepeats() const { return lastRepeats_; }
    // The payload of the last complete request frame (escapes removed, the
    // checksum byte excluded).
    const std::vector<std::uint8_t>& LastFramePayload() const { return lastPayload_; }

private:
    void Stamp();
    void TrackSent(std::uint8_t value);

    std::ostream* trace_;
    std::uint64_t origin_;
    TLinkCounts counts_;

    // The sender's frame as it goes out: hunting for the start pair, inside
    // a body, or just after an escape byte.
    enum class TSendState { IDLE, ONE_START, BODY, ESCAPED };
    TSendState sendState_ = TSendState::IDLE;
    std::vector<std::uint8_t> body_;  // payload bytes and the checksum byte
    std::vector<std::uint8_t> lastPayload_;
    int lastRepeats_ = 0;
};
