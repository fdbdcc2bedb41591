/*
 * Models a serial device in simulated time: callers pass the current time in microseconds, and
 * nothing happens between calls. Bytes from HostWrite get arrival times and pass through Receive,
 * which builds frames; FrameComplete checks them and Handle carries them out. SendReply queues the
 * encoded answer in inFlight_ with a time for each byte, and Reach later moves due bytes, mixed
 * with noise, to arrived_, where HostRead takes them. latest_, unplugAt_ and the two line-free
 * times tie these steps together. Faults are read from config_ as each step runs, and some are
 * counted down there.
 */
#include "device/korvat_device.h"

#include <algorithm>

namespace ksim {

namespace {

constexpr std::uint8_t START = 0x0F;
constexpr std::uint8_t ESCAPE = 0x05;
constexpr std::uint8_t END = 0x04;

constexpr std::uint8_t VERSION = 0x00;
constexpr std::uint8_t WRITE_PROGRAM = 0x02;
constexpr std::uint8_t ERASE = 0x03;
// Equal to ESCAPE, so this command byte itself travels escaped, as 05 05.
constexpr std::uint8_t WRITE_EEPROM = 0x05;
constexpr std::uint8_t FINAL = 0x06;
// Not a command: selects the reply to a malformed request that is answered.
constexpr std::uint8_t MALFORMED = 0xFF;

// Bytes that must follow an ESCAPE when they are data. The command, payload and checksum of a
// reply all go through this test.
bool NeedsEscape(std::uint8_t value)
{
    return value == START || value == ESCAPE || value == END;
}

// splitmix64: small, fast and the same on every platform, so a seed always
// gives the same faults.
std::uint64_t NextRandom(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// XOR with 0 would leave the byte as it was, so a zero draw becomes 1 and a corrupted byte is sure
// to differ.
std::uint8_t NonZeroMask(std::uint64_t& state)
{
    const auto mask = static_cast<std::uint8_t>(NextRandom(state) & 0xFF);
    return mask == 0 ? 0x01 : mask;
}

// Whether a known command's payload is as long as its own fields say.
bool LengthMatches(const std::vector<std::uint8_t>& p)
{
    switch (p[0]) {
    case VERSION:
        return p.size() == 2;
    case ERASE:
        return p.size() == 5;
    case WRITE_PROGRAM:
        // The count byte is in units of 8 bytes: 4 means 32 data bytes and a payload of 37. The
        // size test in front guards the unsigned subtraction.
        return p.size() >= 5 && p.size() - 5 == std::size_t{p[1]} * 8;
    case WRITE_EEPROM:
    case FINAL:
        return p.size() >= 5 && p.size() - 5 == std::size_t{p[1]};
    default:
        return false;
    }
}

// Low byte first, from bytes 2 to 4: 34 12 00 is 0x001234. Callers must have checked the length.
std::uint32_t Address24(const std::vector<std::uint8_t>& p)
{
    return std::uint32_t{p[2]} | (std::uint32_t{p[3]} << 8) | (std::uint32_t{p[4]} << 16);
}

}  // namespace

// The time per byte is rounded up, so the line is not faster than the baud rate allows: 10 bits at
// 9600 baud would give 1042, not 1041. A baud rate of 0 counts as 1 to avoid dividing by zero.
// Each direction and the noise get their own random stream from the one seed, so that extra draws
// on one do not change the faults on another.
KorvatDevice::KorvatDevice(DeviceConfig config)
    : config_(config),
      byteMicros_((std::uint64_t{BYTE_BITS} * 1'000'000 + std::max<std::uint32_t>(config.baud, 1) - 1) /
                  std::max<std::uint32_t>(config.baud, 1)),
      inBootloader_(config.startInBootloader),
      toDeviceRandom_(config.faults.seed ^ 0x1111'1111'1111'1111ULL),
      toHostRandom_(config.faults.seed ^ 0x2222'2222'2222'2222ULL),
      noiseRandom_(config.faults.seed ^ 0x3333'3333'3333'3333ULL)
{
    for (std::uint32_t a = 0; a < PROGRAM_SIZE; ++a) {
        program_[a] = a < BOOTLOADER_END ? BootloaderPatternByte(a) : config.initialApplicationByte;
    }
    eeprom_.fill(config.initialEepromByte);
    configBytes_.fill(0xFF);
    idBytes_.fill(0xFF);
    // Remembers which start time noiseIndex_ counts from, so that a later change of the setting
    // can be noticed.
    noiseBase_ = config.faults.noiseFromMicros;
}

bool KorvatDevice::Chance(std::uint64_t& stream, double rate)
{
    // Returns without a draw, so a fault that is switched off does not shift the random sequence
    // of the others.
    if (rate <= 0.0) {
        return false;
    }
    // The top 53 bits fill a double exactly and give a value from 0 up to but not including 1, so
    // a rate of 1.0 hits on every draw.
    const double draw = static_cast<double>(NextRandom(stream) >> 11) * 0x1.0p-53;
    return draw < rate;
}

// ---------------------------------------------------------------- host side

void KorvatDevice::HostWrite(const std::uint8_t* data, std::size_t count, std::uint64_t nowMicros)
{
    // Settles everything due by now first, including a scheduled unplug, before the new bytes are
    // looked at.
    Reach(nowMicros);
    if (!plugged_ || data == nullptr) {
        return;
    }
    const LineFaults& faults = config_.faults.toDevice;
    for (std::size_t i = 0; i < count; ++i) {
        // A byte starts when the line is free, or now if that is later. With the time at 1000, the
        // line busy until 1300 and 100 per byte, two bytes arrive at 1400 and 1500.
        const std::uint64_t arrival = std::max(latest_, toDeviceFree_) + byteMicros_;
        toDeviceFree_ = arrival;
        // Tested for each byte, because a request completed earlier in this loop can set the
        // unplug time.
        if (arrival >= unplugAt_) {
            continue;  // the device is gone by the time this byte would arrive
        }
        // The lost byte has still used its time on the line.
        if (Chance(toDeviceRandom_, faults.dropRate)) {
            continue;
        }
        std::uint8_t value = data[i];
        if (Chance(toDeviceRandom_, faults.corruptRate)) {
            value ^= NonZeroMask(toDeviceRandom_);
        }
        Receive(value, arrival);
        if (Chance(toDeviceRandom_, faults.insertRate)) {
            // The extra byte shares the arrival time of the one before it and takes no line time
            // in this direction.
            Receive(static_cast<std::uint8_t>(NextRandom(toDeviceRandom_) & 0xFF), arrival);
        }
    }
}

std::size_t KorvatDevice::HostAvailable(std::uint64_t nowMicros)
{
    Reach(nowMicros);
    return arrived_.size();
}

std::size_t KorvatDevice::HostRead(std::uint8_t* out, std::size_t max, std::uint64_t nowMicros)
{
    Reach(nowMicros);
    std::size_t n = 0;
    // A null buffer reads nothing and leaves the bytes waiting. Bytes that arrived before an
    // unplug can still be read after it.
    while (n < max && !arrived_.empty() && out != nullptr) {
        out[n++] = arrived_.front();
        arrived_.pop_front();
    }
    return n;
}

std::uint64_t KorvatDevice::NextArrivalMicros()
{
    if (!plugged_) {
        return NEVER;
    }
    const std::uint64_t reply = inFlight_.empty() ? NEVER : inFlight_.front().arrival;
    const std::uint64_t next = std::min(reply, NextNoiseArrival());
    // A byte due exactly at the unplug time still counts, as it does in Reach.
    return next > unplugAt_ ? NEVER : next;
}

void KorvatDevice::Unplug()
{
    // Unplugs at the latest time seen so far; an earlier scheduled time is kept.
    if (unplugAt_ > latest_) {
        unplugAt_ = latest_;
    }
    // Delivers what is due by that moment and then disconnects.
    Reach(latest_);
}

std::uint64_t KorvatDevice::NextNoiseArrival() const
{
    const FaultConfig& f = config_.faults;
    if (!plugged_ || !f.noiseToHost) {
        return NEVER;
    }
    // After the noise start is changed, counting begins again at 0. This method is const, so Reach
    // does the lasting reset.
    const std::uint64_t index = f.noiseFromMicros == noiseBase_ ? noiseIndex_ : 0;
    // The first noise byte comes one byte time after the start: from 1000 with 100 per byte, they
    // arrive at 1100, 1200 and so on. The end time itself is excluded.
    const std::uint64_t arrival = f.noiseFromMicros + (index + 1) * byteMicros_;
    return arrival >= f.noiseUntilMicros ? NEVER : arrival;
}

// Brings the device->host line up to `nowMicros`: moves every byte that has
// arrived by then to the host's side, noise merged in by arrival time, and
// carries out a scheduled unplug.
void KorvatDevice::Reach(std::uint64_t nowMicros)
{
    // Time does not run backwards here; an older value leaves latest_ as it is.
    latest_ = std::max(latest_, nowMicros);
    if (!plugged_) {
        return;
    }
    FaultConfig& f = config_.faults;
    if (unplugAt_ == NEVER && handled_ >= f.unplugAfterRequests) {
        unplugAt_ = latest_;  // the limit was lowered below what is already done
    }
    if (f.noiseFromMicros != noiseBase_) {
        noiseBase_ = f.noiseFromMicros;
        noiseIndex_ = 0;
    }
    // Nothing is delivered past the unplug time, even when the caller's time is well beyond it.
    const std::uint64_t limit = std::min(latest_, unplugAt_);
    for (;;) {
        const std::uint64_t reply = inFlight_.empty() ? NEVER : inFlight_.front().arrival;
        const std::uint64_t noise = NextNoiseArrival();
        if (std::min(reply, noise) > limit) {
            break;
        }
        if (arrived_.size() >= HOST_BUFFER_LIMIT) {
            // Overrun: whatever is due by the limit is lost, noise skipped in one step.
            while (!inFlight_.empty() && inFlight_.front().arrival <= limit) {
                inFlight_.pop_front();
                ++overrun_;
            }
            if (noise <= limit) {
                // The end of the noise is exclusive, hence the 1 taken off.
                const std::uint64_t last = std::min(limit, f.noiseUntilMicros - 1);
                // Counts the noise bytes due so far. From 1000 with 100 per byte and a last time
                // of 1550, 5 are due; if noiseIndex_ was 2, then 3 are lost.
                const std::uint64_t due = (last - f.noiseFromMicros) / byteMicros_;
                overrun_ += due - noiseIndex_;
                noiseIndex_ = due;
            }
            break;
        }
        // On a tie the reply byte goes first.
        if (reply <= noise) {
            arrived_.push_back(inFlight_.front().value);
            inFlight_.pop_front();
        } else {
            auto value = static_cast<std::uint8_t>(NextRandom(noiseRandom_) & 0xFF);
            // Noise is kept from containing START, so it cannot open a frame on the host's side.
            arrived_.push_back(value == START ? std::uint8_t{0x0E} : value);
            ++noiseIndex_;
        }
    }
    // Done after the loop, so that bytes due up to the unplug time reach the host first.
    if (latest_ >= unplugAt_) {
        Disconnect();
    }
}

void KorvatDevice::Disconnect()
{
    plugged_ = false;
    // Bytes still on the line are lost, while those in arrived_ stay readable.
    inFlight_.clear();
}

// ---------------------------------------------------------------- receiving

void KorvatDevice::Receive(std::uint8_t value, std::uint64_t arrival)
{
    // While the application runs, each byte is offered to the text matcher before the frame
    // decoder. When it completes the text, the decoder has been reset and must not see that byte.
    if (!inBootloader_) {
        WatchForEnterText(value, arrival);
        if (inBootloader_) {
            return;
        }
    }
    switch (rxState_) {
    case RxState::HUNT_FIRST:
        rxState_ = value == START ? RxState::HUNT_SECOND : RxState::HUNT_FIRST;
        break;
    case RxState::HUNT_SECOND:
        // The body is cleared here and not at its end, so FrameComplete can still read it after
        // the state has moved on.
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
            // This START counts as the first of a new pair, so one more opens the next body.
            rxState_ = RxState::HUNT_SECOND;  // an unescaped start abandons the body
        } else if (body_.size() < MAX_FRAME_BODY) {
            body_.push_back(value);
        } else {
            // Keeps the body within its limit and has the whole frame ignored when END comes.
            bodyOverflow_ = true;
        }
        break;
    case RxState::ESCAPED:
        // Whatever follows ESCAPE is stored as data, so 05 05 gives one byte 05.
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
    // Cleared so that the text can be matched afresh after the device has gone back to the
    // application.
    enterMatched_ = 0;
    // The last byte of the text is still in hand, so the body holds one byte less than the text.
    // Both the state and the body are reset below, so this has to come first.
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
    if (bodyOverflow_) {
        return;
    }
    RequestRecord record;
    record.timeMicros = arrival;
    // Kept as it was on arrival, since Handle may leave the bootloader.
    record.inBootloader = inBootloader_;
    std::uint8_t sum = 0;
    for (std::uint8_t b : body_) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // Adding the checksum byte must bring the total to 0 modulo 256. An empty body also sums to 0,
    // so it is ruled out separately.
    record.checksumOk = !body_.empty() && sum == 0;
    if (!body_.empty()) {
        record.payload.assign(body_.begin(), body_.end() - 1);
    }
    // Requests that fail this test get no reply but are still recorded below, including those sent
    // while the application runs.
    if (record.inBootloader && record.checksumOk && !record.payload.empty()) {
        Handle(record);
    }
    requests_.push_back(std::move(record));
}

// ---------------------------------------------------------------- commands

void KorvatDevice::Handle(RequestRecord& record)
{
    const std::vector<std::uint8_t>& p = record.payload;
    // Work does not overlap: the start is the later of the arrival and the end of the previous
    // request.
    const std::uint64_t start = std::max(record.timeMicros, busyUntil_);
    std::vector<std::uint8_t> reply;
    std::uint64_t service = config_.otherServiceMicros;
    const std::uint8_t command = p[0];
    if (command != VERSION && command != ERASE && command != WRITE_PROGRAM && command != WRITE_EEPROM &&
        command != FINAL) {
        return;  // unknown: no reply
    }
    // A malformed request that is not acknowledged leaves the device's busy time and its handled
    // count alone.
    if (!LengthMatches(p)) {
        record.malformed = true;
        ++malformed_;
        if (!config_.acknowledgeMalformed) {
            return;  // as for a bad checksum: the host's wait runs out and it tries again
        }
    }
    // An acknowledged malformed request takes the MALFORMED branch, so it is answered without
    // touching the memory.
    switch (record.malformed ? MALFORMED : command) {
    case MALFORMED:
        reply = {command, STATUS_MALFORMED};
        break;
    case VERSION: {
        const int length = config_.faults.versionReplyLength;
        // Negative means the true version. A length of 3 would send its first 3 bytes, and a
        // length beyond its end adds zeros.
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
        // The memory changes while the reply is being built, so the effect is there even if the
        // reply is then withheld. A refusal is answered and counted like a success.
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
    // Two separate reasons to stay silent: a number of replies, or a time window judged by when
    // the work starts. A reply inside the window also uses up one of the number, if any are left.
    const bool withhold = f.withholdNextReplies > 0 || start < f.withholdUntilMicros;
    if (f.withholdNextReplies > 0) {
        --f.withholdNextReplies;
    }
    // With work done at 1500, a standing delay of 200 and a one-time delay of 300, the reply is
    // ready at 2000, while the device is free from 1500.
    std::uint64_t readyAt = busyUntil_ + f.replyDelayMicros + f.delayNextReplyMicros;
    if (withhold) {
        ++withheld_;
    } else {
        f.delayNextReplyMicros = 0;
        SendReply(reply, readyAt);
        // Moves to the end of the reply on the line, for the unplug time below.
        readyAt = toHostFree_;
    }
    // The reply is already queued, so leaving the bootloader does not stop it.
    if (command == FINAL && !record.malformed) {
        inBootloader_ = false;
        modeChanges_.push_back({busyUntil_, false, false});
    }
    if (handled_ == f.unplugAfterRequests) {
        // Waits for both the work and the reply to finish, but does not put off an unplug that is
        // due sooner.
        unplugAt_ = std::min(unplugAt_, std::max(readyAt, busyUntil_));
    }
}

std::uint8_t KorvatDevice::Erase(const std::vector<std::uint8_t>& p, std::uint64_t time)
{
    const std::uint32_t address = Address24(p);
    const std::uint32_t count = p[1];
    // Refused as a whole with nothing erased, and noted for tests to find. A range that starts
    // above the bootloader area cannot reach back into it.
    if (count > 0 && address < BOOTLOADER_END) {
        violations_.push_back({time, ERASE, address, count});
        return STATUS_REFUSED;
    }
    // Addresses past program memory are skipped without an error.
    for (std::uint32_t a = address; a < address + count && a < PROGRAM_SIZE; ++a) {
        program_[a] = 0xFF;
    }
    return STATUS_OK;
}

std::uint8_t KorvatDevice::WriteProgram(const std::vector<std::uint8_t>& p, std::uint64_t time)
{
    const std::uint32_t address = Address24(p);
    const auto count = static_cast<std::uint32_t>(p.size() - 5);
    // Covers a write that starts in the protected area even if its later bytes lie beyond it; none
    // of them is stored.
    if (count > 0 && address < BOOTLOADER_END) {
        violations_.push_back({time, WRITE_PROGRAM, address, count});
        return STATUS_REFUSED;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t a = address + i;
        const std::uint8_t value = p[5 + i];
        if (a < PROGRAM_SIZE) {
            program_[a] = value;
        } else if (a >= CONFIG_ADDRESS && a < CONFIG_ADDRESS + CONFIG_SIZE) {
            configBytes_[a - CONFIG_ADDRESS] = value;
        } else if (a >= ID_ADDRESS && a < ID_ADDRESS + ID_SIZE) {
            idBytes_[a - ID_ADDRESS] = value;
        } else {
            // No memory lies here, yet the write is reported as done and its bytes are kept for
            // inspection.
            unmapped_[a] = value;
        }
    }
    return STATUS_OK;
}

std::uint8_t KorvatDevice::WriteEeprom(const std::vector<std::uint8_t>& p, std::uint64_t)
{
    const std::uint32_t index = p[2];
    for (std::size_t i = 0; i < p[1]; ++i) {
        // Wraps within 256 bytes: index 0xFF with 2 bytes writes FF and then 00.
        eeprom_[(index + i) & 0xFF] = p[5 + i];
    }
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
    // Computed over the plain payload; the ESCAPE bytes added below are not part of it. For 06 00
    // it is FA.
    auto checksum = static_cast<std::uint8_t>(0x100 - sum);
    if (f.corruptNextReplies > 0) {
        --f.corruptNextReplies;
        // Spoils just the checksum, so the frame still decodes but fails the host's sum.
        checksum = static_cast<std::uint8_t>(checksum + 1);
    }
    // The opening pair goes out unescaped, which is what sets it apart from data.
    std::vector<std::uint8_t> wire = {START, START};
    for (std::uint8_t b : payload) {
        if (NeedsEscape(b)) {
            wire.push_back(ESCAPE);
        }
        wire.push_back(b);
    }
    if (NeedsEscape(checksum)) {
        wire.push_back(ESCAPE);
    }
    wire.push_back(checksum);
    wire.push_back(END);

    // If an earlier reply is still being sent, this one follows directly after it.
    std::uint64_t lineFree = std::max(readyAt, toHostFree_);
    for (std::uint8_t b : wire) {
        PutOnLineToHost(b, lineFree);
    }
    toHostFree_ = lineFree;
}

void KorvatDevice::PutOnLineToHost(std::uint8_t value, std::uint64_t& lineFree)
{
    const LineFaults& faults = config_.faults.toHost;
    // Line time is spent before the drop is decided, so a lost byte leaves a gap.
    lineFree += byteMicros_;
    if (Chance(toHostRandom_, faults.dropRate)) {
        return;
    }
    if (Chance(toHostRandom_, faults.corruptRate)) {
        value ^= NonZeroMask(toHostRandom_);
    }
    // Times grow with each byte queued, which is why Reach and NextArrivalMicros need look just at
    // the front.
    inFlight_.push_back({lineFree, value});
    if (Chance(toHostRandom_, faults.insertRate)) {
        // An inserted byte takes a byte time of its own and pushes the rest of the reply back.
        lineFree += byteMicros_;
        inFlight_.push_back({lineFree, static_cast<std::uint8_t>(NextRandom(toHostRandom_) & 0xFF)});
    }
}

// ---------------------------------------------------------------- memory

bool KorvatDevice::Peek(std::uint32_t address, std::uint8_t* value) const
{
    std::uint8_t v = 0;
    if (address < PROGRAM_SIZE) {
        v = program_[address];
    } else if (address >= CONFIG_ADDRESS && address < CONFIG_ADDRESS + CONFIG_SIZE) {
        v = configBytes_[address - CONFIG_ADDRESS];
    } else if (address >= ID_ADDRESS && address < ID_ADDRESS + ID_SIZE) {
        v = idBytes_[address - ID_ADDRESS];
    } else if (address >= EEPROM_IMAGE_ADDRESS && address < EEPROM_IMAGE_ADDRESS + EEPROM_SIZE) {
        v = eeprom_[address - EEPROM_IMAGE_ADDRESS];
    } else {
        // Writes kept in unmapped_ are not visible here, as no memory holds them.
        return false;
    }
    if (value != nullptr) {
        *value = v;
    }
    return true;
}

namespace {

void AppendHex(std::string& out, std::uint32_t value, int digits)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // Walks from the highest digit down, which gives a fixed width: 5 with 2 digits becomes 05.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += DIGITS[(value >> shift) & 0x0F];
    }
}

void AppendRecord(std::string& out, std::uint16_t offset, std::uint8_t type,
                  const std::uint8_t* data, std::size_t count)
{
    // The sum covers the count, both offset bytes, the type and the data, but not the colon.
    std::uint32_t sum = static_cast<std::uint32_t>(count) + (offset >> 8) + (offset & 0xFF) + type;
    out += ':';
    AppendHex(out, static_cast<std::uint32_t>(count), 2);
    AppendHex(out, offset, 4);
    AppendHex(out, type, 2);
    for (std::size_t i = 0; i < count; ++i) {
        AppendHex(out, data[i], 2);
        sum += data[i];
    }
    AppendHex(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
    out += '\n';
}

void AppendRegion(std::string& out, std::uint32_t address, const std::uint8_t* data,
                  std::size_t count)
{
    const std::uint8_t upper[2] = {static_cast<std::uint8_t>((address >> 24) & 0xFF),
                                   static_cast<std::uint8_t>((address >> 16) & 0xFF)};
    // Readers add these upper bits to each offset that follows, so every region brings its own
    // record.
    AppendRecord(out, 0, 0x04, upper, 2);
    for (std::size_t i = 0; i < count; i += 16) {
        const auto offset = static_cast<std::uint16_t>((address + i) & 0xFFFF);
        // The final record of a region may be shorter than 16 bytes.
        AppendRecord(out, offset, 0x00, data + i, std::min<std::size_t>(16, count - i));
    }
}

}  // namespace

std::string KorvatDevice::ToIntelHex() const
{
    std::string out;
    AppendRegion(out, 0, program_.data(), program_.size());
    AppendRegion(out, ID_ADDRESS, idBytes_.data(), idBytes_.size());
    AppendRegion(out, CONFIG_ADDRESS, configBytes_.data(), configBytes_.size());
    AppendRegion(out, EEPROM_IMAGE_ADDRESS, eeprom_.data(), eeprom_.size());
    // The end record closes the image: :00000001FF.
    AppendRecord(out, 0, 0x01, nullptr, 0);
    return out;
}

}  // namespace ksim
