#pragma once
// A reading of the bootloader's wire format for the trace, kept apart from
// the protocol's own frame code so that a fault there is not copied here: it
// takes the bytes of one direction as the link saw them and cuts them into
// frames (start pair, body with escapes, end byte), frames that fail their
// checksum, frames cut short, and bytes that belong to no frame (line noise,
// the enter-bootloader text on a serial port). It follows the receiver's
// rules: an unescaped 0x0F inside a body abandons it and may start the next
// frame. Every byte fed ends up in exactly one item, in order.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TWireItemKind {
    FRAME,         // start pair, body, end byte; payload and checksum add up to 0
    BAD_CHECKSUM,  // a complete frame whose bytes do not add up to 0
    BROKEN,        // a frame cut short: abandoned by a new start, too long, or
                   // pending when the line went quiet
    NOISE,         // bytes outside any frame
};

struct TWireItem {
    TWireItemKind kind = TWireItemKind::NOISE;
    std::vector<std::uint8_t> wire;     // the bytes as they crossed the link, escapes included
    std::vector<std::uint8_t> payload;  // FRAME, BAD_CHECKSUM: the body without its checksum byte
};

class TWireDecoder {
public:
    // Longest body kept before the frame is called BROKEN (a reply holds at
    // most 256 bytes, a request 256), and the most noise bytes on one item.
    static constexpr std::size_t MAX_BODY = 300;
    static constexpr std::size_t MAX_NOISE = 32;

    // Takes the next byte; appends the items it completes to *items.
    void Feed(std::uint8_t byte, std::vector<TWireItem>* items);
    // Ends whatever is pending (noise, a lone start byte, a partial frame) as
    // its item, e.g. when the line went quiet or the direction changed.
    void Flush(std::vector<TWireItem>* items);
    bool Pending() const { return state_ != TState::OUTSIDE || !noise_.empty(); }

private:
    enum class TState { OUTSIDE, ONE_START, BODY, ESCAPED };
    void EndNoise(std::vector<TWireItem>* items);
    void EndBody(TWireItemKind kind, std::vector<TWireItem>* items);

    TState state_ = TState::OUTSIDE;
    std::vector<std::uint8_t> noise_;
    std::vector<std::uint8_t> wire_;  // the frame so far, start pair included
    std::vector<std::uint8_t> body_;  // its unescaped body bytes
};

// Decodes a whole byte sequence (fed, then flushed): for tests and tools.
std::vector<TWireItem> DecodeWire(const std::vector<std::uint8_t>& bytes);
