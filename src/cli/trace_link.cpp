#include "cli/trace_link.h"

#include "platform/clock.h"
#include "protocol/frame.h"

#include <cstdio>

TTraceLink::TTraceLink(std::ostream* trace) : trace_(trace), origin_(NowMicros()) {}

void TTraceLink::Stamp()
{
    const std::uint64_t micros = NowMicros() - origin_;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%06llu ",
                  static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    *trace_ << text;
}

namespace {
void WriteHex(std::ostream& out, std::uint8_t value)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    out << DIGITS[(value >> 4) & 0x0F] << DIGITS[value & 0x0F];
}
}  // namespace

// Follows the host's frames byte by byte. The host escapes every 0x0F inside
// a body, so an unescaped 0x0F there can only begin a new frame.
void TTraceLink::TrackSent(std::uint8_t value)
{
    switch (sendState_) {
    case TSendState::IDLE:
        sendState_ = value == FRAME_START ? TSendState::ONE_START : TSendState::IDLE;
        break;
    case TSendState::ONE_START:
        if (value == FRAME_START) {
            body_.clear();
            sendState_ = TSendState::BODY;
        } else {
            sendState_ = TSendState::IDLE;
        }
        break;
    case TSendState::ESCAPED:
        body_.push_back(value);
        sendState_ = TSendState::BODY;
        break;
    case TSendState::BODY:
        if (value == FRAME_ESCAPE) {
            sendState_ = TSendState::ESCAPED;
        } else if (value == FRAME_START) {
            sendState_ = TSendState::ONE_START;
        } else if (value == FRAME_END) {
            // The last body byte is the checksum; what comes before is the payload.
            std::vector<std::uint8_t> payload(body_.begin(),
                                              body_.empty() ? body_.end() : body_.end() - 1);
            lastRepeats_ = payload == lastPayload_ && lastRepeats_ > 0 ? lastRepeats_ + 1 : 1;
            lastPayload_ = std::move(payload);
            ++counts_.framesSent;
            if (!lastPayload_.empty()) {
                ++counts_.framesByCommand[lastPayload_[0]];
            }
            sendState_ = TSendState::IDLE;
        } else {
            body_.push_back(value);
        }
        break;
    }
}

int TTraceLink::WriteByte(ComHandle port, std::uint8_t value)
{
    const int result = DeviceLinkWriteByte(port, value);
    if (trace_ != nullptr) {
        Stamp();
        if (result < 0) {
            *trace_ << "! write failed\n";
        } else {
            *trace_ << "> ";
            WriteHex(*trace_, value);
            *trace_ << '\n';
        }
    }
    if (result < 0) {
        ++counts_.linkFailures;
    } else {
        ++counts_.bytesSent;
        TrackSent(value);
    }
    return result;
}

int TTraceLink::ReadByte(ComHandle port, std::uint8_t* value)
{
    const int result = DeviceLinkReadByte(port, value);
    if (result == 1) {
        ++counts_.bytesReceived;
    } else if (result == 0) {
        ++counts_.noByteReads;
    } else {
        ++counts_.linkFailures;
    }
    if (trace_ != nullptr) {
        Stamp();
        if (result == 1) {
            *trace_ << "< ";
            WriteHex(*trace_, *value);
            *trace_ << '\n';
        } else if (result == 0) {
            *trace_ << "< none\n";
        } else {
            *trace_ << "! read failed\n";
        }
    }
    return result;
}

long TTraceLink::WriteRaw(ComHandle port, const std::uint8_t* data, std::size_t count)
{
    const long result = DeviceLinkWriteRaw(port, data, count);
    if (result < 0) {
        ++counts_.linkFailures;
    } else {
        counts_.bytesSent += static_cast<std::uint64_t>(result);
        // The raw write is the enter-bootloader text on the COM path: it
        // counts as one frame sent, though it carries no frame bytes.
        ++counts_.framesSent;
    }
    if (trace_ != nullptr) {
        Stamp();
        if (result < 0) {
            *trace_ << "! raw write failed\n";
        } else {
            *trace_ << ">>";
            const std::size_t sent = static_cast<std::size_t>(result) < count
                                         ? static_cast<std::size_t>(result)
                                         : count;
            for (std::size_t i = 0; i < sent; ++i) {
                *trace_ << ' ';
                WriteHex(*trace_, data[i]);
            }
            *trace_ << '\n';
        }
    }
    return result;
}

int TTraceLink::DrainUntilQuiet(ComHandle port)
{
    const int result = DeviceLinkDrainUntilQuiet(port);
    if (result < 0) {
        ++counts_.linkFailures;
    } else {
        ++counts_.drains;
        counts_.bytesDiscarded += static_cast<std::uint64_t>(result);
    }
    if (trace_ != nullptr) {
        Stamp();
        if (result < 0) {
            *trace_ << "! drain failed\n";
        } else {
            *trace_ << "~ " << result << '\n';
        }
    }
    return result;
}
