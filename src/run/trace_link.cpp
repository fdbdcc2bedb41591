#include "run/trace_link.h"

#include "run/byte_count.h"

#include "platform/clock.h"
#include "protocol/bootloader_commands.h"

#include <algorithm>
#include <cstdio>

namespace {

// Width of the "what" column, so that attempts and bytes line up.
constexpr std::size_t WHAT_WIDTH = 44;

void AppendHex(std::string& text, std::uint8_t value)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    text += DIGITS[(value >> 4) & 0x0F];
    text += DIGITS[value & 0x0F];
}

std::string HexBytes(const std::uint8_t* data, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ' ';
        }
        AppendHex(text, data[i]);
    }
    return text;
}

}  // namespace

std::string DescribeReply(const std::vector<std::uint8_t>& payload)
{
    if (payload.empty()) {
        return "reply (empty)";
    }
    constexpr std::size_t SHOWN = 8;
    std::string text = "reply " + HexBytes(payload.data(), std::min(payload.size(), SHOWN));
    if (payload.size() > SHOWN) {
        text += " .. (" + std::to_string(payload.size()) + " bytes)";
    }
    return text;
}

TTraceLink::TTraceLink(std::ostream* trace, const TStopToken* stop)
    : trace_(trace), stop_(stop), origin_(NowMicros())
{
}

bool TTraceLink::Stopped() const
{
    return stop_ != nullptr && stop_->Requested();
}

void TTraceLink::Line(char direction, const std::string& what, int attempt,
                      const std::vector<std::uint8_t>* bytes)
{
    if (trace_ == nullptr) {
        return;
    }
    const std::uint64_t micros = NowMicros() - origin_;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04llu.%06llu ",
                  static_cast<unsigned long long>(micros / 1000000),
                  static_cast<unsigned long long>(micros % 1000000));
    std::string text = stamp;
    text += direction;
    text += ' ';
    text += what;
    if (attempt > 0 || bytes != nullptr) {
        if (what.size() < WHAT_WIDTH) {
            text.append(WHAT_WIDTH - what.size(), ' ');
        }
        // "#1 " to "#99": the bytes column starts at the same place on every line.
        char number[16];
        std::snprintf(number, sizeof number, " #%-2d", attempt);
        text += attempt > 0 ? number : "    ";
    }
    if (bytes == nullptr) {
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
    } else {
        text += " | ";
        text += HexBytes(bytes->data(), bytes->size());
    }
    text += '\n';
    *trace_ << text;
}

void TTraceLink::TrackRequest(const std::vector<std::uint8_t>& payload)
{
    lastRepeats_ = payload == lastPayload_ && lastRepeats_ > 0 ? lastRepeats_ + 1 : 1;
    lastPayload_ = payload;
    ++counts_.framesSent;
    if (!payload.empty()) {
        ++counts_.framesByCommand[payload[0]];
    }
}

void TTraceLink::WriteItems(char direction, const std::vector<TWireItem>& items)
{
    const bool sent = direction == '>';
    for (const TWireItem& item : items) {
        if (trace_ == nullptr) {
            // Counting only: no words to put together for every frame.
            if (sent && item.kind != TWireItemKind::BROKEN && item.kind != TWireItemKind::NOISE) {
                TrackRequest(item.payload);
            }
            continue;
        }
        switch (item.kind) {
        case TWireItemKind::FRAME:
            if (sent) {
                TrackRequest(item.payload);
                Line(direction, DescribeRequest(item.payload), lastRepeats_, &item.wire);
            } else {
                Line(direction, DescribeReply(item.payload), lastRepeats_, &item.wire);
            }
            break;
        case TWireItemKind::BAD_CHECKSUM:
            if (sent) {
                TrackRequest(item.payload);
            }
            Line(direction, "bad checksum", lastRepeats_, &item.wire);
            break;
        case TWireItemKind::BROKEN:
            // A frame the stop cut off is not the line's fault.
            Line(direction, Stopped() ? "frame cut off by the stop" : "broken frame",
                 lastRepeats_, &item.wire);
            break;
        case TWireItemKind::NOISE:
            Line(direction, "noise", 0, &item.wire);
            break;
        }
    }
}

void TTraceLink::FlushSent()
{
    items_.clear();
    sent_.Flush(&items_);
    WriteItems('>', items_);
}

void TTraceLink::FlushReceived()
{
    items_.clear();
    received_.Flush(&items_);
    WriteItems('<', items_);
}

void TTraceLink::HostSpeaks()
{
    if (received_.Pending()) {
        FlushReceived();
    }
}

void TTraceLink::Sent(const std::uint8_t* data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        ++counts_.bytesSent;
        items_.clear();
        sent_.Feed(data[i], &items_);
        WriteItems('>', items_);
    }
}

void TTraceLink::WriteFailed()
{
    ++counts_.linkFailures;
    FlushSent();
    Line('!', "write failed", lastRepeats_, nullptr);
}

void TTraceLink::Received(int result, std::uint8_t value)
{
    if (sent_.Pending()) {
        FlushSent();
    }
    if (result == LINK_BYTE_STORED) {
        ++counts_.bytesReceived;
        items_.clear();
        received_.Feed(value, &items_);
        WriteItems('<', items_);
    } else if (result == LINK_NO_BYTE) {
        ++counts_.noByteReads;
        FlushReceived();
        // A signal ends the clock's waits at once: the read found nothing
        // because the run is stopping, which the trace's last line says.
        if (!Stopped()) {
            Line('!', "no byte within the link's wait", lastRepeats_, nullptr);
        }
    } else {
        ++counts_.linkFailures;
        FlushReceived();
        Line('!', "read failed", lastRepeats_, nullptr);
    }
}

void TTraceLink::RawWritten(const std::uint8_t* data, std::size_t count, long result)
{
    FlushReceived();
    FlushSent();
    if (result < 0) {
        ++counts_.linkFailures;
        Line('!', "raw write failed", 0, nullptr);
        return;
    }
    counts_.bytesSent += static_cast<std::uint64_t>(result);
    // The raw write is the enter-bootloader text on the COM path: it counts
    // as one frame sent, though it carries no frame bytes.
    const std::size_t sent = std::min(static_cast<std::size_t>(result), count);
    const std::vector<std::uint8_t> bytes(data, data + sent);
    TrackRequest(bytes);
    Line('>', IsEnterBootloaderText(bytes) ? "enter-bootloader text, unframed" : "raw bytes, unframed",
         lastRepeats_, &bytes);
}

void TTraceLink::Draining()
{
    // What came in before the drain is complete: the drain's own bytes never
    // reach the decoder.
    FlushSent();
    FlushReceived();
}

void TTraceLink::Drained(int result)
{
    if (result < 0) {
        ++counts_.linkFailures;
        Line('!', "drain failed", lastRepeats_ + 1, nullptr);
        return;
    }
    ++counts_.drains;
    counts_.bytesDiscarded += static_cast<std::uint64_t>(result);
    Line('~', "drained " + ByteCount(result), lastRepeats_ + 1, nullptr);
}

void TTraceLink::WriteTraceHeader(const TTraceHeader& header)
{
    if (trace_ == nullptr) {
        return;
    }
    *trace_ << "# korvat-flash trace\n"
            << "# program: " << header.program << "\n"
            << "# image sha256: " << header.imageSha256 << "\n"
            << "# port: " << header.port << "\n"
            << "# line: " << header.line << "\n"
            << "# started: " << header.started << "\n"
            << "# columns: seconds, direction (> sent, < received, ~ drained, ! failure,"
               " = result), what,"
               " attempt | bytes on the wire\n";
}

void TTraceLink::FinishTrace(char mark, const std::string& text)
{
    FlushSent();
    FlushReceived();
    Line(mark, text, 0, nullptr);
    if (trace_ != nullptr) {
        trace_->flush();
    }
}
