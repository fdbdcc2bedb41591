// The bootloader model: the application watching for the enter text, frame
// decoding, the commands and their effect on the memory, and the encoded
// replies it hands to the serial line.

#include <algorithm>

#include "device/frame_bytes.h"
#include "device/korvat_device.h"

namespace ksim {

using namespace frame;

namespace {

// Not a command: selects the reply to a malformed request that is answered.
constexpr std::uint8_t MALFORMED = 0xFF;

// The three values that carry framing meaning. SendReply puts ESCAPE before each of them in a
// payload or checksum, as Receive would otherwise read them as frame marks.
bool NeedsEscape(std::uint8_t value)
{
    return value == START || value == ESCAPE || value == END;
}

// Whether a known command's payload is as long as its own fields say.
bool LengthMatches(const std::vector<std::uint8_t>& p)
{
    // The payload must not be empty here; FrameComplete sees to that before it calls Handle.
    switch (p[0]) {
    case VERSION:
        return p.size() == 2;
    case ERASE:
        return p.size() == 5;
    case WRITE_PROGRAM:
        // Byte 1 counts blocks of 8 bytes, so a value of 2 needs 5 + 16 = 21 bytes. Testing for 5
        // first keeps the unsigned subtraction from wrapping on a short payload.
        return p.size() >= 5 && p.size() - 5 == std::size_t{p[1]} * 8;
    case WRITE_EEPROM:
    case FINAL:
        return p.size() >= 5 && p.size() - 5 == std::size_t{p[1]};
    default:
        return false;
    }
}

// The address is stored low byte first: 00 08 00 in bytes 2 to 4 gives 0x000800. The payload needs
// at least 5 bytes, which LengthMatches has checked for the commands that use this.
std::uint32_t Address24(const std::vector<std::uint8_t>& p)
{
    return std::uint32_t{p[2]} | (std::uint32_t{p[3]} << 8) | (std::uint32_t{p[4]} << 16);
}

}  // namespace

// ---------------------------------------------------------------- receiving

void KorvatDevice::Receive(std::uint8_t value, std::uint64_t arrival)
{
    if (!inBootloader_) {
        WatchForEnterText(value, arrival);
        // The byte that completed the text is used up here, since the matcher has just reset the
        // frame decoder. Other bytes go on to the decoder, so frames are also decoded while the
        // application runs.
        if (inBootloader_) {
            return;
        }
    }
    switch (rxState_) {
    case RxState::HUNT_FIRST:
        rxState_ = value == START ? RxState::HUNT_SECOND : RxState::HUNT_FIRST;
        break;
    case RxState::HUNT_SECOND:
        // Two START bytes in a row open a body; anything else between them starts the hunt again.
        if (value == START) {
            rxState_ = RxState::BODY;
            body_.clear();
            bodyOverflow_ = false;
        } else {
            rxState_ = RxState::HUNT_FIRST;
        }
        break;
    case RxState::BODY:
        if (value == END) {
            rxState_ = RxState::HUNT_FIRST;
            FrameComplete(arrival);
        } else if (value == ESCAPE) {
            rxState_ = RxState::ESCAPED;
        } else if (value == START) {
            rxState_ = RxState::HUNT_SECOND;  // an unescaped start abandons the body
        } else if (body_.size() < MAX_FRAME_BODY) {
            body_.push_back(value);
        } else {
            // The extra byte is dropped but the frame is marked, so that FrameComplete ignores it
            // whole and does not act on a cut-off body.
            bodyOverflow_ = true;
        }
        break;
    case RxState::ESCAPED:
        // The byte after ESCAPE is data whatever its value: 05 04 stores 04 and does not end the
        // frame.
        rxState_ = RxState::BODY;
        if (body_.size() < MAX_FRAME_BODY) {
            body_.push_back(value);
        } else {
            bodyOverflow_ = true;
        }
        break;
    }
}

// The application watches its UART for the text, framed or not: none of its
// bytes needs an escape, so both forms carry it as 14 consecutive bytes.
void KorvatDevice::WatchForEnterText(std::uint8_t value, std::uint64_t arrival)
{
    // No proper prefix of the text is also its suffix, so a mismatch can only
    // restart the match at its first byte.
    const auto expected = static_cast<std::uint8_t>(ENTER_TEXT[enterMatched_]);
    if (value == expected) {
        ++enterMatched_;
    } else {
        enterMatched_ = value == static_cast<std::uint8_t>(ENTER_TEXT[0]) ? 1 : 0;
    }
    if (enterMatched_ < ENTER_TEXT.size()) {
        return;
    }
    enterMatched_ = 0;
    // The current byte has not been added to the body yet, so a framed text shows as a body one
    // byte short of it. This must be worked out before the decoder state is reset below.
    const bool framed = rxState_ == RxState::BODY &&
                        body_.size() + 1 == ENTER_TEXT.size() &&
                        std::equal(body_.begin(), body_.end(), ENTER_TEXT.begin());
    inBootloader_ = true;
    modeChanges_.push_back({arrival, true, framed});
    // The rest of a framed text (checksum, end) is hunted past, unanswered.
    rxState_ = RxState::HUNT_FIRST;
    body_.clear();
}

void KorvatDevice::FrameComplete(std::uint64_t arrival)
{
    // An oversized frame leaves no request record at all.
    if (bodyOverflow_) {
        return;
    }
    RequestRecord record;
    record.timeMicros = arrival;
    // Taken before Handle runs, because a FINAL request changes the mode.
    record.inBootloader = inBootloader_;
    std::uint8_t sum = 0;
    for (std::uint8_t b : body_) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // The checksum byte is part of the sum, so a good body adds up to 0 modulo 256. Payload 03 01
    // 00 08 00 sums to 0x0C and needs the checksum 0xF4.
    record.checksumOk = !body_.empty() && sum == 0;
    if (!body_.empty()) {
        record.payload.assign(body_.begin(), body_.end() - 1);
    }
    // A body of the single byte 00 passes the checksum but has no payload, and Handle reads the
    // first payload byte unchecked.
    if (record.inBootloader && record.checksumOk && !record.payload.empty()) {
        Handle(record);
    }
    // Stored after Handle, so the record keeps the malformed and answered marks set there. Frames
    // with a bad checksum are recorded too.
    requests_.push_back(std::move(record));
}

// ---------------------------------------------------------------- commands

void KorvatDevice::Handle(RequestRecord& record)
{
    const std::vector<std::uint8_t>& p = record.payload;
    // Requests are served one after another: one that arrives at 1000 while the device is busy
    // until 1500 starts at 1500.
    const std::uint64_t start = std::max(record.timeMicros, busyUntil_);
    std::vector<std::uint8_t> reply;
    std::uint64_t service = config_.otherServiceMicros;
    const std::uint8_t command = p[0];
    if (command != VERSION && command != ERASE && command != WRITE_PROGRAM && command != WRITE_EEPROM &&
        command != FINAL) {
        return;  // unknown: no reply
    }
    if (!LengthMatches(p)) {
        record.malformed = true;
        ++malformed_;
        if (!config_.acknowledgeMalformed) {
            return;  // as for a bad checksum: the host's wait runs out and it tries again
        }
    }
    // MALFORMED cannot clash with a real command, as unknown codes have already returned.
    switch (record.malformed ? MALFORMED : command) {
    case MALFORMED:
        reply = {command, STATUS_MALFORMED};
        break;
    case VERSION: {
        const int length = config_.faults.versionReplyLength;
        // A negative length sends the configured version as it is. Otherwise the reply has exactly
        // that length, cut short or filled up with zeros.
        if (length < 0) {
            reply.assign(config_.version.begin(), config_.version.end());
        } else {
            reply.assign(static_cast<std::size_t>(length), 0);
            std::copy_n(config_.version.begin(),
                        std::min<std::size_t>(config_.version.size(), reply.size()), reply.begin());
        }
        break;
    }
    case ERASE:
        service = config_.eraseServiceMicros;
        reply = {command, Erase(p, start)};
        break;
    case WRITE_PROGRAM:
        service = config_.writeServiceMicros;
        reply = {command, WriteProgram(p, start)};
        break;
    case WRITE_EEPROM:
        service = config_.writeServiceMicros;
        reply = {command, WriteEeprom(p, start)};
        break;
    case FINAL:
        reply = {command, STATUS_OK};
        break;
    }
    record.answered = true;
    busyUntil_ = start + service;
    ++handled_;

    FaultConfig& f = config_.faults;
    // The command has already taken effect at this point, so a withheld reply leaves the host
    // unsure about work that was done.
    const bool withhold = f.withholdNextReplies > 0 || start < f.withholdUntilMicros;
    if (f.withholdNextReplies > 0) {
        --f.withholdNextReplies;
    }
    // The delays move the reply but not busyUntil_, so the next request can start before this
    // reply goes out.
    std::uint64_t readyAt = busyUntil_ + f.replyDelayMicros + f.delayNextReplyMicros;
    if (withhold) {
        ++withheld_;
    } else {
        // The one-time delay is used up by a reply that is sent; a withheld one leaves it for the
        // next.
        f.delayNextReplyMicros = 0;
        SendReply(reply, readyAt);
        // From here readyAt is the time the line finishes with the reply, so an unplug set below
        // does not cut it off.
        readyAt = toHostFree_;
    }
    if (command == FINAL && !record.malformed) {
        inBootloader_ = false;
        modeChanges_.push_back({busyUntil_, false, false});
    }
    if (handled_ == f.unplugAfterRequests) {
        unplugAt_ = std::min(unplugAt_, std::max(readyAt, busyUntil_));
    }
}

std::uint8_t KorvatDevice::Erase(const std::vector<std::uint8_t>& p, std::uint64_t time)
{
    const std::uint32_t address = Address24(p);
    const std::uint32_t count = p[1];
    // Testing the first address is enough: a 24-bit address plus a count of at most 255 cannot
    // wrap round into the bootloader area. A count of 0 is accepted anywhere.
    if (count > 0 && address < BOOTLOADER_END) {
        violations_.push_back({time, ERASE, address, count});
        return STATUS_REFUSED;
    }
    memory_.Erase(address, count);
    return STATUS_OK;
}

std::uint8_t KorvatDevice::WriteProgram(const std::vector<std::uint8_t>& p, std::uint64_t time)
{
    const std::uint32_t address = Address24(p);
    const auto count = static_cast<std::uint32_t>(p.size() - 5);
    if (count > 0 && address < BOOTLOADER_END) {
        violations_.push_back({time, WRITE_PROGRAM, address, count});
        return STATUS_REFUSED;
    }
    memory_.WriteProgram(address, p.data() + 5, count);
    return STATUS_OK;
}

std::uint8_t KorvatDevice::WriteEeprom(const std::vector<std::uint8_t>& p, std::uint64_t)
{
    // The address's low 8 bits index the EEPROM.
    memory_.WriteEeprom(p[2], p.data() + 5, p[1]);
    return STATUS_OK;
}

// ---------------------------------------------------------------- replying

void KorvatDevice::SendReply(const std::vector<std::uint8_t>& payload, std::uint64_t readyAt)
{
    FaultConfig& f = config_.faults;
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // Brings the sum to 0 modulo 256: payload 03 00 gets FD. A sum of 0 gives 0x100, which the
    // cast turns into 0.
    auto checksum = static_cast<std::uint8_t>(0x100 - sum);
    if (f.corruptNextReplies > 0) {
        --f.corruptNextReplies;
        // One more than the right value, so the host's sum comes to 1.
        checksum = static_cast<std::uint8_t>(checksum + 1);
    }
    std::vector<std::uint8_t> wire = {START, START};
    for (std::uint8_t b : payload) {
        if (NeedsEscape(b)) {
            wire.push_back(ESCAPE);
        }
        wire.push_back(b);
    }
    // The checksum can itself be a frame byte. A checksum of 04 sent bare would end the frame
    // early.
    if (NeedsEscape(checksum)) {
        wire.push_back(ESCAPE);
    }
    wire.push_back(checksum);
    wire.push_back(END);

    // A reply waits for the previous one to leave the line. PutOnLineToHost then moves lineFree on
    // for each byte.
    std::uint64_t lineFree = std::max(readyAt, toHostFree_);
    for (std::uint8_t b : wire) {
        PutOnLineToHost(b, lineFree);
    }
    toHostFree_ = lineFree;
}

}  // namespace ksim
