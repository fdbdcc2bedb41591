#pragma once
// A scripted device behind the byte-link seam: it decodes every frame the
// host writes (with its own decoder, so a fault in the host's frame code is
// not mirrored here), records the request payloads in order, and queues the
// reply that `answer` chooses. It costs no time: reads that find nothing
// queued report "no byte" at once.

#include "link/byte_link.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/frame_encoder.h"

using TBytes = std::vector<std::uint8_t>;

// EncodeFrame: the wire form of a frame carrying `payload`.

// The enter-bootloader text, as the payload of its frame.
TBytes EnterBootloaderText();

class TScriptedDevice final : public TByteLink {
public:
    // Returns the wire bytes to answer request `index` (counting every
    // frame, enter texts included) or nothing for silence.
    using TAnswer = std::function<std::optional<TBytes>(std::size_t index, const TBytes& payload)>;

    // Silence for the enter text, a four-byte version reply, and a one-byte
    // reply echoing the command to everything else.
    static std::optional<TBytes> DefaultAnswer(std::size_t index, const TBytes& payload);

    int WriteByte(TComHandle port, std::uint8_t value) override;
    int ReadByte(TComHandle port, std::uint8_t* value) override;
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override;
    // The reply is all there the moment the request ends, so the line is
    // quiet at once: what is left of it is discarded.
    int DrainUntilQuiet(TComHandle port) override;

    TAnswer answer = DefaultAnswer;
    // Every write from this many bytes on fails (the device was unplugged);
    // negative: never.
    long failWritesFrom = -1;

    // Request payloads, checksum removed, in the order they went out.
    std::vector<TBytes> requests;
    // Whether each request's checksum was right.
    std::vector<bool> checksumOk;
    long bytesWritten = 0;
    long writesRefused = 0;
    long drains = 0;

    // The requests other than the enter text.
    std::vector<TBytes> BootloaderRequests() const;
    std::size_t EnterTextCount() const;

private:
    void EndOfFrame();

    enum class TState { HUNT0, HUNT1, BODY, ESCAPED };
    TState state_ = TState::HUNT0;
    TBytes body_;
    TBytes pendingReply_;
    std::size_t replyPos_ = 0;
};

// A write request as the device sees it, for expectations.
TBytes WritePayload(std::uint8_t command, std::uint8_t blocks, std::uint32_t address, const TBytes& data);
TBytes ErasePayload(std::uint32_t address);
