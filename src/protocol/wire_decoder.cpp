/*
 * Splits a byte stream into items with a four-state machine driven one byte at a time by Feed.
 * Bytes gather in noise_ outside frames, and in wire_ and body_ inside them; EndNoise and EndBody
 * move them into items and empty the buffers. Flush must follow the last byte, or a pending item
 * is not delivered.
 */
#include "protocol/wire_decoder.h"

namespace {
// The frame bytes, written out here rather than taken from the protocol's
// header: this reading must stand on its own.
constexpr std::uint8_t START = 0x0F, ESCAPE = 0x05, END = 0x04;
}  // namespace

void TWireDecoder::EndNoise(std::vector<TWireItem>* items)
{
    if (!noise_.empty()) {
        items->push_back(TWireItem{TWireItemKind::NOISE, std::move(noise_), {}});
        noise_.clear();
    }
}

void TWireDecoder::EndBody(TWireItemKind kind, std::vector<TWireItem>* items)
{
    TWireItem item;
    item.kind = kind;
    item.wire = std::move(wire_);
    // An end byte right after the start pair leaves body_ empty, with no checksum byte to strip.
    if (kind != TWireItemKind::BROKEN && !body_.empty()) {
        item.payload.assign(body_.begin(), body_.end() - 1);
    }
    items->push_back(std::move(item));
    wire_.clear();
    body_.clear();
}

void TWireDecoder::Feed(std::uint8_t byte, std::vector<TWireItem>* items)
{
    switch (state_) {
    case TState::OUTSIDE:
        if (byte == START) {
            state_ = TState::ONE_START;
        } else {
            noise_.push_back(byte);
            if (noise_.size() >= MAX_NOISE) {
                EndNoise(items);
            }
        }
        return;
    case TState::ONE_START:
        if (byte == START) {
            // Noise goes out before the frame opens, which keeps items in wire order.
            EndNoise(items);
            wire_ = {START, START};
            body_.clear();
            state_ = TState::BODY;
        } else {
            // A lone start byte is noise, and so is what follows it.
            noise_.push_back(START);
            if (noise_.size() >= MAX_NOISE) {
                EndNoise(items);
            }
            // The state changes before the call, so the byte is handled as an outside byte and the
            // recursion stops after one level.
            state_ = TState::OUTSIDE;
            Feed(byte, items);
        }
        return;
    case TState::ESCAPED:
        wire_.push_back(byte);
        body_.push_back(byte);
        state_ = TState::BODY;
        // Leaves the switch instead of returning, so escaped bytes also reach the length check
        // below.
        break;
    case TState::BODY:
        if (byte == START) {
            // An unescaped start byte abandons the body and may begin the next frame.
            EndBody(TWireItemKind::BROKEN, items);
            // The start byte is held only by this state: 0F 0F 0F yields a BROKEN item of two
            // bytes, with the third pending.
            state_ = TState::ONE_START;
            return;
        }
        wire_.push_back(byte);
        if (byte == ESCAPE) {
            state_ = TState::ESCAPED;
            return;
        }
        if (byte == END) {
            // The checksum byte is in body_ too: 01 02 FD adds up to 0x100, whose low byte is 0.
            unsigned sum = 0;
            for (std::uint8_t value : body_) {
                sum += value;
            }
            EndBody((sum & 0xFF) == 0 ? TWireItemKind::FRAME : TWireItemKind::BAD_CHECKSUM,
                    items);
            state_ = TState::OUTSIDE;
            return;
        }
        body_.push_back(byte);
        break;
    }
    if (body_.size() > MAX_BODY) {
        EndBody(TWireItemKind::BROKEN, items);
        state_ = TState::OUTSIDE;
    }
}

void TWireDecoder::Flush(std::vector<TWireItem>* items)
{
    switch (state_) {
    case TState::OUTSIDE:
        break;
    case TState::ONE_START:
        // The held start byte must join the noise before EndNoise runs, or it would be lost.
        noise_.push_back(START);
        break;
    case TState::BODY:
    case TState::ESCAPED:
        EndBody(TWireItemKind::BROKEN, items);
        break;
    }
    state_ = TState::OUTSIDE;
    EndNoise(items);
}

std::vector<TWireItem> DecodeWire(const std::vector<std::uint8_t>& bytes)
{
    TWireDecoder decoder;
    std::vector<TWireItem> items;
    for (std::uint8_t byte : bytes) {
        decoder.Feed(byte, &items);
    }
    decoder.Flush(&items);
    return items;
}
