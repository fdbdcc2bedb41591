#pragma once
// The simulated Korvat device: its bootloader and the serial line between it
// and the host, as the stand-in for the hardware in tests, the simulated D2XX
// library and korvat-devsim.
//
// Written apart from the host's protocol code (its own frame decoder and
// encoder), so that a fault there is not mirrored here. It keeps no clock:
// every call passes the time it happens at, in microseconds, and the device
// evaluates the line lazily from those times. Times passed must not go back;
// an earlier time is treated as the latest one seen.
//
// Behaviour chosen for this model:
// - Application mode until the 14-byte text "#KorvatFLASH\r\n" has arrived,
//   raw (COM path) or as the payload of a frame (USB path): the device watches
//   its UART for the text itself, so both forms are accepted whatever
//   `rawEnterText` says. The text is never answered.
// - In bootloader mode it decodes frames (start pair 0x0F 0x0F, escape 0x05
//   before 0x04/0x05/0x0F, checksum making the sum 0, end 0x04). A frame that
//   fails its checksum, an unknown command and a body longer than
//   MAX_FRAME_BODY are not answered; every complete frame is recorded.
// - Replies: version -> the 4 version bytes; every other known command -> the
//   two bytes {command, status}, status one of the STATUS_ codes below.
// - Erase (0x03): `count` bytes from the 24-bit address to 0xFF.
// - Write program (0x02): byte 1 blocks, 3 address bytes, blocks x 8 data
//   bytes. Each byte lands where its address lies: program memory, the config
//   bytes at 0x300000 or the ID bytes at 0x200000. Bytes at any other address
//   (the EEPROM image region at 0xF00000 included: EEPROM is written only by
//   0x05) touch no memory; they are acknowledged and kept in UnmappedWrites().
// - Write EEPROM (0x05): byte 1 count, 3 address bytes, count data bytes; the
//   address's low 8 bits index the EEPROM and wrap at 256, like an 8-bit
//   EEPROM address register.
// - A malformed request (its length not what its own fields say: version 2
//   bytes, erase 5, program write 5 + 8 x blocks, EEPROM write and final
//   5 + count) changes nothing and, by default, is not answered, like a frame
//   that fails its checksum. The sum checksum and the missing length let a
//   lost, extra or escaped 0x00 through, and the host reads no status, so only
//   the silence makes it time out and send the request again. It is recorded
//   (RequestRecord::malformed, MalformedRequests()). With
//   `acknowledgeMalformed` it is answered STATUS_MALFORMED instead, which the
//   host takes for success.
// - An erase or write that touches any address below 0x200 (the device's own
//   bootloader) is refused whole, answered STATUS_REFUSED and recorded as a
//   violation.
// - Final (0x06): answered, then the device is back in application mode.
//
// Timing: a byte takes BYTE_BITS bits of wire time at `baud` (rounded up to a
// whole microsecond) in each direction, and each line carries one byte at a
// time. A request is handled when its last byte has arrived and the device has
// finished the request before; its reply starts after the service time (erase,
// write, else otherServiceMicros) and any reply delay.
//
// The parts live apart: serial_line.cpp (wire time, byte faults, noise,
// unplugging), bootloader.cpp (frame decoding, commands, replies) and
// device_memory.h (the memories and their Intel HEX export).

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "device/device_memory.h"

namespace ksim {

inline constexpr std::uint32_t BYTE_BITS = 10;
inline constexpr std::uint64_t NEVER = UINT64_MAX;
inline constexpr std::uint32_t NO_LIMIT = UINT32_MAX;

// The device's receive buffer: a longer body is dropped unanswered. The host's
// largest request, a 255-byte payload and its checksum, fits.
inline constexpr std::size_t MAX_FRAME_BODY = 300;

// Arrived bytes the host has not read yet are kept up to this many (the
// driver's buffer); later ones are lost, so endless noise stays bounded.
inline constexpr std::size_t HOST_BUFFER_LIMIT = 65536;

inline constexpr std::uint8_t STATUS_OK = 0x00;
inline constexpr std::uint8_t STATUS_REFUSED = 0x01;   // touches the bootloader
inline constexpr std::uint8_t STATUS_MALFORMED = 0x02; // data does not match its count

inline const std::string ENTER_TEXT = "#KorvatFLASH\r\n";

// Byte faults of one direction of the line, each a probability per byte.
// Dropped bytes take their wire time but never arrive; corrupted bytes arrive
// with some bits flipped; an inserted random byte follows the byte it is drawn
// for (toward the host it takes its own wire time, toward the device it
// arrives with that byte).
struct LineFaults {
    double dropRate = 0.0;
    double corruptRate = 0.0;
    double insertRate = 0.0;
};

// Faults on demand. The counters (`withholdNextReplies`, `corruptNextReplies`,
// `delayNextReplyMicros`) are used up as replies are made; change them through
// KorvatDevice::Faults() between exchanges.
struct FaultConfig {
    std::uint64_t seed = 1;             // all random faults derive from it
    LineFaults toDevice;
    LineFaults toHost;
    std::uint64_t replyDelayMicros = 0;     // added to every reply
    std::uint64_t delayNextReplyMicros = 0; // added to the next reply only
    std::uint32_t withholdNextReplies = 0;  // the next N replies are not sent
    std::uint64_t withholdUntilMicros = 0;  // requests handled before this get none
    std::uint32_t corruptNextReplies = 0;   // next N replies carry a wrong checksum
    // Unplugs once this many requests have been handled and the last one's reply
    // (if any) has reached the host. NO_LIMIT: never.
    std::uint32_t unplugAfterRequests = NO_LIMIT;
    // Noise toward the host: a random byte every byte time from noiseFromMicros
    // to noiseUntilMicros, alongside the replies. Never 0x0F, so noise alone
    // never forms a start pair: the line just never goes quiet. Switching it on
    // mid-run, set noiseFromMicros to the time: the noise is due from then.
    bool noiseToHost = false;
    std::uint64_t noiseFromMicros = 0;
    std::uint64_t noiseUntilMicros = NEVER;
    // The version reply's payload length; -1 gives the four version bytes.
    // Longer replies are padded with zeros.
    int versionReplyLength = -1;
};

struct DeviceConfig {
    std::uint32_t baud = 9600;               // BYTE_BITS bits a byte on the wire
    std::uint64_t eraseServiceMicros = 2000; // per erase request
    std::uint64_t writeServiceMicros = 1000; // per write request
    std::uint64_t otherServiceMicros = 100;  // version, final
    std::array<std::uint8_t, 4> version = {1, 3, 0, 0};
    // COM path: the enter-bootloader text arrives unframed. Kept for the
    // callers' description of the line; the device accepts both forms anyway.
    bool rawEnterText = false;
    bool startInBootloader = false;
    std::uint8_t initialApplicationByte = 0x00; // 0x200-0x1FFF before any erase
    std::uint8_t initialEepromByte = 0x00;
    // Answer a malformed request with STATUS_MALFORMED instead of ignoring it:
    // a bootloader that does so defeats the sum checksum (see above).
    bool acknowledgeMalformed = false;
    FaultConfig faults;
};

// One complete frame the device received (in either mode), in arrival order.
struct RequestRecord {
    std::uint64_t timeMicros = 0;       // arrival of its end byte
    std::vector<std::uint8_t> payload;  // without the checksum byte
    bool checksumOk = false;
    bool inBootloader = false;          // the mode it arrived in
    bool answered = false;              // a reply was made (even if withheld)
    bool malformed = false;             // its length did not match its command
};

// An erase or write refused because it touched the bootloader area.
struct Violation {
    std::uint64_t timeMicros = 0;
    std::uint8_t command = 0;
    std::uint32_t address = 0;
    std::uint32_t count = 0;            // bytes it would have touched
};

// When the device entered or left its bootloader.
struct ModeChange {
    std::uint64_t timeMicros = 0;
    bool toBootloader = false;
    bool framed = false;                // entered by a framed text (USB path)
};

class KorvatDevice {
public:
    explicit KorvatDevice(DeviceConfig config = {});

    // Bytes the host hands to its UART at `nowMicros`; the line serialises
    // them after any still on the wire. Ignored while unplugged.
    void HostWrite(const std::uint8_t* data, std::size_t count, std::uint64_t nowMicros);
    // Reply bytes that have fully reached the host by `nowMicros` and were not
    // read yet. 0 once unplugged.
    std::size_t HostAvailable(std::uint64_t nowMicros);
    // Takes up to `max` of those bytes, oldest first; returns how many.
    std::size_t HostRead(std::uint8_t* out, std::size_t max, std::uint64_t nowMicros);
    // When the next device->host byte will have arrived (UINT64_MAX if none is
    // due). Does not account for bytes already arrived and unread.
    std::uint64_t NextArrivalMicros();
    // Unplugs now (at the latest time passed in): bytes still on the line are
    // lost and nothing more is taken or sent; bytes that had already reached
    // the host stay readable, as they would in the host's driver.
    void Unplug();
    // As of the latest time passed in.
    bool Plugged() const { return plugged_; }

    bool InBootloader() const { return inBootloader_; }
    const DeviceConfig& Config() const { return config_; }
    FaultConfig& Faults() { return config_.faults; }
    // Microseconds one byte takes on the wire.
    std::uint64_t ByteMicros() const { return byteMicros_; }

    // Memory.
    const DeviceMemory& Memory() const { return memory_; }
    const std::array<std::uint8_t, PROGRAM_SIZE>& ProgramMemory() const { return memory_.Program(); }
    const std::array<std::uint8_t, EEPROM_SIZE>& Eeprom() const { return memory_.Eeprom(); }
    const std::array<std::uint8_t, CONFIG_SIZE>& ConfigBytes() const { return memory_.ConfigBytes(); }
    const std::array<std::uint8_t, ID_SIZE>& IdBytes() const { return memory_.IdBytes(); }
    // Bytes of program writes that landed in no memory, by address (latest wins).
    const std::map<std::uint32_t, std::uint8_t>& UnmappedWrites() const { return memory_.UnmappedWrites(); }
    // The byte at an image address (program, config, ID, or EEPROM at
    // EEPROM_IMAGE_ADDRESS); false when the device has nothing there.
    bool Peek(std::uint32_t address, std::uint8_t* value) const { return memory_.Peek(address, value); }
    // Program memory, ID bytes, config bytes and EEPROM (at EEPROM_IMAGE_ADDRESS)
    // as Intel HEX: 16-byte data records, extended linear address records, end.
    std::string ToIntelHex() const { return memory_.ToIntelHex(); }

    // Records.
    const std::vector<RequestRecord>& Requests() const { return requests_; }
    const std::vector<Violation>& Violations() const { return violations_; }
    const std::vector<ModeChange>& ModeChanges() const { return modeChanges_; }
    // Replies made but not sent because they were withheld.
    std::uint32_t WithheldReplies() const { return withheld_; }
    // Well-formed frames whose payload did not match their command, in the
    // bootloader: dropped, or answered with acknowledgeMalformed.
    std::uint32_t MalformedRequests() const { return malformed_; }
    // Bytes lost because HOST_BUFFER_LIMIT unread bytes were waiting.
    std::uint64_t OverrunBytes() const { return overrun_; }

private:
    struct TimedByte {
        std::uint64_t arrival;
        std::uint8_t value;
    };
    enum class RxState { HUNT_FIRST, HUNT_SECOND, BODY, ESCAPED };

    // The serial line (serial_line.cpp).
    void Reach(std::uint64_t nowMicros);
    void PutOnLineToHost(std::uint8_t value, std::uint64_t& lineFree);
    std::uint64_t NextNoiseArrival() const;
    void Disconnect();
    bool Chance(std::uint64_t& stream, double rate);

    // The bootloader (bootloader.cpp).
    void Receive(std::uint8_t value, std::uint64_t arrival);
    void WatchForEnterText(std::uint8_t value, std::uint64_t arrival);
    void FrameComplete(std::uint64_t arrival);
    void Handle(RequestRecord& record);
    std::uint8_t Erase(const std::vector<std::uint8_t>& p, std::uint64_t time);
    std::uint8_t WriteProgram(const std::vector<std::uint8_t>& p, std::uint64_t time);
    std::uint8_t WriteEeprom(const std::vector<std::uint8_t>& p, std::uint64_t time);
    void SendReply(const std::vector<std::uint8_t>& payload, std::uint64_t readyAt);

    DeviceConfig config_;
    std::uint64_t byteMicros_;
    std::uint64_t latest_ = 0;
    bool plugged_ = true;
    bool inBootloader_ = false;

    // Host -> device line.
    std::uint64_t toDeviceFree_ = 0;
    RxState rxState_ = RxState::HUNT_FIRST;
    std::vector<std::uint8_t> body_;
    bool bodyOverflow_ = false;
    std::size_t enterMatched_ = 0;

    // Request handling.
    std::uint64_t busyUntil_ = 0;
    std::uint32_t handled_ = 0;
    std::uint64_t unplugAt_ = NEVER;

    // Device -> host line.
    std::uint64_t toHostFree_ = 0;
    std::deque<TimedByte> inFlight_;   // replies not yet arrived, by arrival
    std::deque<std::uint8_t> arrived_; // arrived, unread
    std::uint64_t noiseIndex_ = 0;     // noise bytes generated so far
    std::uint64_t noiseBase_ = 0;      // the noiseFromMicros they count from
    std::uint64_t overrun_ = 0;

    // Random streams, one per use, so enabling one fault does not shift another.
    std::uint64_t toDeviceRandom_;
    std::uint64_t toHostRandom_;
    std::uint64_t noiseRandom_;

    DeviceMemory memory_;

    std::vector<RequestRecord> requests_;
    std::vector<Violation> violations_;
    std::vector<ModeChange> modeChanges_;
    std::uint32_t withheld_ = 0;
    std::uint32_t malformed_ = 0;
};

}  // namespace ksim
