/*
 * Plays the device's side of the link in memory. Host bytes pass one at a time through a state
 * machine that strips the framing and escapes, and the END byte turns the collected body into a
 * recorded request and, unless the answer is silence, a queued reply. Reads and drains consume
 * that reply through a shared position, so nothing can be read before a request is complete. The
 * free functions build the payloads that tests compare with the record.
 */
#include "scripted_device.h"

namespace {
// The frame bytes the device's own decoder looks for.
constexpr std::uint8_t START = 0x0F;
constexpr std::uint8_t ESCAPE = 0x05;
constexpr std::uint8_t END = 0x04;
}  // namespace

TBytes EnterBootloaderText()
{
    const std::string text = "#KorvatFLASH\r\n";
    return TBytes(text.begin(), text.end());
}

std::optional<TBytes> TScriptedDevice::DefaultAnswer(std::size_t, const TBytes& payload)
{
    if (payload == EnterBootloaderText()) {
        return std::nullopt;
    }
    if (payload == TBytes{0x00, 0x02}) {
        return EncodeFrame({1, 3, 0, 0});
    }
    // An empty frame has no command to echo, so 0 stands in and payload[0] is not touched.
    return EncodeFrame({payload.empty() ? std::uint8_t{0} : payload[0]});
}

int TScriptedDevice::WriteByte(TComHandle, std::uint8_t value)
{
    // A refused byte is not counted as written and does not reach the decoder, so a frame cut off
    // here is never recorded. With a limit of 10, bytes 0 to 9 get through.
    if (failWritesFrom >= 0 && bytesWritten >= failWritesFrom) {
        ++writesRefused;
        return -1;
    }
    ++bytesWritten;
    switch (state_) {
    case TState::HUNT0:
        state_ = value == START ? TState::HUNT1 : TState::HUNT0;
        break;
    case TState::HUNT1:
        if (value == START) {
            state_ = TState::BODY;
            body_.clear();
        } else {
            state_ = TState::HUNT0;
        }
        break;
    case TState::BODY:
        if (value == END) {
            EndOfFrame();
            state_ = TState::HUNT0;
        } else if (value == ESCAPE) {
            state_ = TState::ESCAPED;
        } else if (value == START) {
            state_ = TState::HUNT1;  // a host never does this; restart as a receiver would
        } else {
            body_.push_back(value);
        }
        break;
    case TState::ESCAPED:
        // The byte after ESCAPE is data whatever its value, so a 0x04 here does not end the frame.
        body_.push_back(value);
        state_ = TState::BODY;
        break;
    }
    return 0;
}

void TScriptedDevice::EndOfFrame()
{
    // The checksum byte brings the whole body to 0 modulo 256: 1 + 3 + 0 + 0 needs 0xFC. A wrong
    // sum is only noted; the request is still recorded and answered.
    unsigned sum = 0;
    for (std::uint8_t b : body_) {
        sum += b;
    }
    TBytes payload = body_;
    if (!payload.empty()) {
        payload.pop_back();  // the checksum byte
    }
    requests.push_back(payload);
    checksumOk.push_back(!body_.empty() && (sum & 0xFF) == 0);
    // A new request replaces whatever of an earlier reply was not read.
    pendingReply_.clear();
    replyPos_ = 0;
    // The index comes from the size of the record, so a test that clears `requests` restarts it at
    // 0.
    if (auto reply = answer(requests.size() - 1, payload)) {
        pendingReply_ = *reply;
    }
}

int TScriptedDevice::ReadByte(TComHandle, std::uint8_t* value)
{
    if (replyPos_ >= pendingReply_.size()) {
        return 0;
    }
    *value = pendingReply_[replyPos_++];
    return 1;
}

int TScriptedDevice::DrainUntilQuiet(TComHandle)
{
    ++drains;
    const int discarded = static_cast<int>(pendingReply_.size() - replyPos_);
    pendingReply_.clear();
    replyPos_ = 0;
    return discarded;
}

long TScriptedDevice::WriteRaw(TComHandle, const std::uint8_t*, std::size_t)
{
    return -1;  // the USB path never writes raw
}

std::vector<TBytes> TScriptedDevice::BootloaderRequests() const
{
    std::vector<TBytes> out;
    for (const TBytes& r : requests) {
        if (r != EnterBootloaderText()) {
            out.push_back(r);
        }
    }
    return out;
}

std::size_t TScriptedDevice::EnterTextCount() const
{
    return requests.size() - BootloaderRequests().size();
}

TBytes WritePayload(std::uint8_t command, std::uint8_t blocks, std::uint32_t address, const TBytes& data)
{
    // The address goes low byte first in 24 bits: 0xF00080 becomes 80 00 F0.
    TBytes p = {command, blocks, static_cast<std::uint8_t>(address & 0xFF),
                static_cast<std::uint8_t>((address >> 8) & 0xFF),
                static_cast<std::uint8_t>((address >> 16) & 0xFF)};
    for (std::uint8_t b : data) {
        p.push_back(b);  // (insert() trips a false array-bounds warning in GCC 12)
    }
    return p;
}

TBytes ErasePayload(std::uint32_t address)
{
    return {0x03, 0x40, static_cast<std::uint8_t>(address & 0xFF),
            static_cast<std::uint8_t>((address >> 8) & 0xFF),
            static_cast<std::uint8_t>((address >> 16) & 0xFF)};
}
