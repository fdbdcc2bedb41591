/*
 * Exercises the simulated Korvat device through the calls a host link makes, with time passed in
 * as a number so that nothing waits. Frame builds request and reply bytes by hand, Exchange sends
 * them and collects what arrives within a given time, and the tests then compare the reply, the
 * memory and the device's own records of requests, mode changes and refusals. The suites cover the
 * protocol, memory, timing and injected faults. Cases in a table each get a fresh device, so a
 * half-received frame or a changed byte cannot reach the next case.
 */
#include "device/korvat_device.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace ksim;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Hand-built request frames; kept separate from any frame code under test.
Bytes Frame(const Bytes& payload, int checksumError = 0)
{
    Bytes out = {0x0F, 0x0F};
    // The sum runs over the plain payload; the escape bytes put on the wire are not part of it.
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload) {
        // 0x0F starts a frame, 0x04 ends it and 0x05 escapes, so a payload byte with one of these
        // values needs a 0x05 in front to be read as data.
        if (b == 0x04 || b == 0x05 || b == 0x0F) {
            out.push_back(0x05);
        }
        out.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // Makes payload and checksum add up to 0 modulo 256. Payload 00 02 sums to 2 and gets 0xFE; a
    // checksumError of 1 turns that into 0xFF, which the device must reject. The checksum can
    // itself come out as a control byte, so it is escaped like the payload.
    const auto checksum = static_cast<std::uint8_t>(0x100 - sum + checksumError);
    if (checksum == 0x04 || checksum == 0x05 || checksum == 0x0F) {
        out.push_back(0x05);
    }
    out.push_back(checksum);
    out.push_back(0x04);
    return out;
}

const Bytes ENTER(ENTER_TEXT.begin(), ENTER_TEXT.end());
// Written out in full, so comparing against it does not depend on Frame. The body 01 03 00 00 sums
// to 4, hence the checksum 0xFC. Unlike the other replies it does not have the form of command and
// status.
const Bytes VERSION_REPLY = {0x0F, 0x0F, 0x01, 0x03, 0x00, 0x00, 0xFC, 0x04};

// A device and a host that writes at a time and reads everything by a time.
class DeviceTest : public ::testing::Test {
protected:
    // A default device starts in its application, where version requests go unanswered; tests of
    // the bootloader's commands need this config.
    DeviceConfig Bootloader()
    {
        DeviceConfig config;
        config.startInBootloader = true;
        return config;
    }

    // Returns whatever reached the host by now + wait, so an empty result means silence for that
    // long. A version exchange is 6 bytes out and 8 back, about 14.6 ms on the wire plus the
    // service time, well inside the default 200 ms. A reply later than the wait turns up in the
    // next call.
    Bytes Exchange(KorvatDevice& device, const Bytes& request, std::uint64_t wait = 200'000)
    {
        device.HostWrite(request.data(), request.size(), now);
        now += wait;
        // Sized from what has arrived, so the read below empties the host's buffer exactly.
        Bytes got(device.HostAvailable(now));
        device.HostRead(got.data(), got.size(), now);
        return got;
    }

    // In microseconds. It runs on through a test, even across several devices, and must not go
    // backwards; each test starts again at 0.
    std::uint64_t now = 0;
};

using DeviceProtocol = DeviceTest;

// Request and reply are both literal bytes here, which ties the protocol to the wire rather than
// to Frame.
TEST_F(DeviceProtocol, AnswersVersionWithItsFourBytes)
{
    KorvatDevice device(Bootloader());
    EXPECT_EQ(Exchange(device, {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04}), VERSION_REPLY);
    ASSERT_EQ(device.Requests().size(), 1u);
    EXPECT_EQ(device.Requests()[0].payload, (Bytes{0x00, 0x02}));
    EXPECT_TRUE(device.Requests()[0].answered);
}

// Looks at silence alone. The enter text sent to the application does have an effect, a change of
// mode, which the next test checks.
TEST_F(DeviceProtocol, StaysSilentWhereNoReplyIsDue)
{
    struct Case {
        const char* name;
        bool startInBootloader;
        Bytes wire;
    };
    const Case cases[] = {
        {"bad checksum", true, Frame({0x00, 0x02}, 1)},
        {"unknown command", true, Frame({0x09, 0x01})},
        {"enter text framed, in bootloader", true, Frame(ENTER)},
        {"enter text raw, in bootloader", true, ENTER},
        {"version asked of the application", false, Frame({0x00, 0x02})},
        {"three start bytes lose the frame", true, {0x0F, 0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04}},
        {"empty body", true, {0x0F, 0x0F, 0x04}},
        {"enter text raw", false, ENTER},
        {"enter text framed", false, Frame(ENTER)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceConfig config = Bootloader();
        config.startInBootloader = c.startInBootloader;
        KorvatDevice device(config);
        EXPECT_TRUE(Exchange(device, c.wire).empty());
    }
}

// The text is not acknowledged in either form, so the switch shows in the mode record and in the
// version request, which is answered only once the bootloader runs.
TEST_F(DeviceProtocol, EntersTheBootloaderOnEitherFormOfTheText)
{
    struct Case {
        const char* name;
        Bytes wire;
        bool framed;
    };
    Bytes interrupted = {'#', 'K', 'o', '#'};  // a broken start, then the text
    // The second '#' already serves as the text's first character, so the rest is appended from
    // index 1. The device has to begin matching again at that '#' instead of discarding it with
    // the broken start.
    interrupted.insert(interrupted.end(), ENTER.begin() + 1, ENTER.end());
    const Case cases[] = {
        {"raw", ENTER, false},
        {"framed", Frame(ENTER), true},
        {"after a broken start", interrupted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvatDevice device;
        EXPECT_FALSE(device.InBootloader());
        EXPECT_TRUE(Exchange(device, c.wire).empty());
        EXPECT_TRUE(device.InBootloader());
        ASSERT_EQ(device.ModeChanges().size(), 1u);
        EXPECT_EQ(device.ModeChanges()[0].framed, c.framed);
        EXPECT_EQ(Exchange(device, Frame({0x00, 0x02})), VERSION_REPLY);
    }
}

TEST_F(DeviceProtocol, DecodesEscapesAndRestartsAnAbandonedBody)
{
    KorvatDevice device(Bootloader());
    // EEPROM write of 0x04 0x05 0x0F at 0x10, hand-escaped; noise and an
    // abandoned body before it.
    const Bytes wire = {0x33, 0x0F, 0x22, 0x0F, 0x0F, 0xAA, 0x0F, 0x0F,
                        0x05, 0x05, 0x03, 0x10, 0x00, 0x00, 0x05, 0x04,
                        0x05, 0x05, 0x05, 0x0F, 0xD0, 0x04};
    // 0x33 and 0F 22 are noise, 0F 0F AA is the abandoned body, and the next 0F 0F starts the real
    // one. Unescaped it reads 05 03 10 00 00 04 05 0F: command, count 3, address 0x10, three data
    // bytes. These sum to 0x30, so the checksum is 0xD0.
    EXPECT_EQ(Exchange(device, wire), Frame({0x05, 0x00}));
    EXPECT_EQ(device.Eeprom()[0x10], 0x04);
    EXPECT_EQ(device.Eeprom()[0x11], 0x05);
    EXPECT_EQ(device.Eeprom()[0x12], 0x0F);
    // The abandoned body leaves no request record, since no end byte closed it.
    ASSERT_EQ(device.Requests().size(), 1u);
}

// The order matters: the acknowledgement still goes out, then the device is back in its
// application and ignores the version request.
TEST_F(DeviceProtocol, FinalIsAnsweredAndLeavesTheBootloader)
{
    KorvatDevice device(Bootloader());
    EXPECT_EQ(Exchange(device, Frame({0x06, 0x01, 0x00, 0x00, 0x00, 0xFF})), Frame({0x06, 0x00}));
    EXPECT_FALSE(device.InBootloader());
    EXPECT_TRUE(Exchange(device, Frame({0x00, 0x02})).empty());
}

TEST_F(DeviceProtocol, RecordsEveryFrameInOrderWithItsTime)
{
    KorvatDevice device(Bootloader());
    const Bytes a = Frame({0x00, 0x02});
    // Payload 09 should carry 0xF7; the error makes it 0xF8, so this frame is recorded but gets no
    // answer.
    const Bytes b = Frame({0x09}, 1);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    Exchange(device, both);
    ASSERT_EQ(device.Requests().size(), 2u);
    // A request is stamped when its last byte has crossed the line. The first frame has 6 bytes
    // and the second 5, so at 1042 microseconds a byte the stamps are 6252 and 11462, although
    // both were written at time 0.
    EXPECT_EQ(device.Requests()[0].timeMicros, a.size() * device.ByteMicros());
    EXPECT_EQ(device.Requests()[1].timeMicros, both.size() * device.ByteMicros());
    EXPECT_TRUE(device.Requests()[0].checksumOk);
    EXPECT_FALSE(device.Requests()[1].checksumOk);
    EXPECT_FALSE(device.Requests()[1].answered);
}

// ---------------------------------------------------------------- memory

using DeviceMemory = DeviceTest;

TEST_F(DeviceMemory, StartsWithItsBootloaderAndOldApplication)
{
    KorvatDevice device;
    // The first and last addresses of the bootloader area, which ends at 0x200.
    for (std::uint32_t a : {0x000u, 0x1FFu}) {
        EXPECT_EQ(device.ProgramMemory()[a], BootloaderPatternByte(a));
    }
    // The pattern has to differ from 0xFF, or an erased bootloader would look like an intact one.
    EXPECT_NE(BootloaderPatternByte(0), 0xFF);
    // The old application is filled with 0x00, so both an erase to 0xFF and a non-zero write show
    // up against it.
    EXPECT_EQ(device.ProgramMemory()[0x200], 0x00);
    EXPECT_EQ(device.ConfigBytes()[0], 0xFF);
    EXPECT_EQ(device.IdBytes()[0], 0xFF);
}

// The request holds the length 0x40 and then the address 0x000200, low byte first. That covers
// 0x200 to 0x23F, and the byte at 0x240 must keep its old value.
TEST_F(DeviceMemory, EraseSetsExactlyItsBytes)
{
    KorvatDevice device(Bootloader());
    EXPECT_EQ(Exchange(device, Frame({0x03, 0x40, 0x00, 0x02, 0x00})), Frame({0x03, 0x00}));
    for (std::uint32_t a = 0x200; a < 0x240; ++a) {
        ASSERT_EQ(device.ProgramMemory()[a], 0xFF) << a;
    }
    EXPECT_EQ(device.ProgramMemory()[0x240], 0x00);
    EXPECT_TRUE(device.Violations().empty());
}

TEST_F(DeviceMemory, WritesLandWhereTheirAddressLies)
{
    KorvatDevice device(Bootloader());
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    // The second byte counts differently per command: blocks of 8 bytes for 0x02, single bytes for
    // 0x05. The same 8 data bytes therefore go with 1 in the first case and 8 in the second.
    auto write = [&](std::uint8_t command, std::uint8_t second, std::uint32_t address) {
        Bytes p = {command, second, static_cast<std::uint8_t>(address & 0xFF),
                   static_cast<std::uint8_t>((address >> 8) & 0xFF),
                   static_cast<std::uint8_t>((address >> 16) & 0xFF)};
        p.insert(p.end(), data.begin(), data.end());
        return Exchange(device, Frame(p));
    };
    EXPECT_EQ(write(0x02, 1, 0x1234), Frame({0x02, 0x00}));
    EXPECT_EQ(write(0x02, 1, 0x1FFC), Frame({0x02, 0x00}));  // straddles the end
    EXPECT_EQ(write(0x02, 1, 0x300008), Frame({0x02, 0x00}));
    EXPECT_EQ(write(0x02, 1, 0x200000), Frame({0x02, 0x00}));
    EXPECT_EQ(write(0x02, 1, 0xF00080), Frame({0x02, 0x00}));
    EXPECT_EQ(write(0x05, 8, 0x0FC), Frame({0x05, 0x00}));  // wraps at 256

    std::uint8_t v = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(device.Peek(0x1234 + i, &v));
        EXPECT_EQ(v, data[i]);
        EXPECT_EQ(device.ConfigBytes()[8 + i], data[i]);
        EXPECT_EQ(device.IdBytes()[i], data[i]);
        EXPECT_EQ(device.Eeprom()[(0xFC + i) & 0xFF], data[i]);
        EXPECT_EQ(device.UnmappedWrites().at(0xF00080 + i), data[i]);
    }
    // The write at 0x1FFC puts bytes 1 to 4 at 0x1FFC to 0x1FFF; bytes 5 to 8 fall past the end of
    // program memory and are logged as unmapped.
    EXPECT_EQ(device.ProgramMemory()[0x1FFF], 4);
    EXPECT_EQ(device.UnmappedWrites().at(0x2000), 5);
    // Four bytes from the write over the end and eight from the one at 0xF00080.
    EXPECT_EQ(device.UnmappedWrites().size(), 12u);
    EXPECT_TRUE(device.Peek(0xF00080, &v));
    // Peek shows the EEPROM at this address, but command 0x02 cannot write it: the data went to
    // the unmapped log and the EEPROM cell stayed as it was. Changing the EEPROM takes command
    // 0x05.
    EXPECT_EQ(v, device.Eeprom()[0x80]);  // untouched by the 0x02 write
    // Being logged as an unmapped write does not make an address readable.
    EXPECT_FALSE(device.Peek(0x2000, &v));
}

// A refused request is answered with STATUS_REFUSED, unlike a malformed one, which is dropped in
// silence by default. The violation records the address where the request starts, even if part of
// its range is allowed.
TEST_F(DeviceMemory, RefusesAnythingTouchingItsBootloader)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::uint32_t address;
    };
    Bytes write1FC = {0x02, 0x01, 0xFC, 0x01, 0x00};
    // Five header bytes and eight data bytes of 0x11, a correct length, so the refusal is due to
    // the address. The range 0x1FC to 0x203 has four bytes on each side of the boundary.
    write1FC.resize(13, 0x11);
    const Case cases[] = {
        {"erase at 0x1C0", {0x03, 0x40, 0xC0, 0x01, 0x00}, 0x1C0},
        {"write reaching over 0x200", write1FC, 0x1FC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvatDevice device(Bootloader());
        EXPECT_EQ(Exchange(device, Frame(c.payload)), Frame({c.payload[0], STATUS_REFUSED}));
        ASSERT_EQ(device.Violations().size(), 1u);
        EXPECT_EQ(device.Violations()[0].address, c.address);
        EXPECT_EQ(device.Violations()[0].command, c.payload[0]);
        // Spans both cases' ranges. Bytes from 0x200 on must also be unchanged: a write that
        // touches the bootloader is refused whole, not trimmed to its allowed half.
        for (std::uint32_t a = 0x1C0; a < 0x204; ++a) {
            const std::uint8_t before = a < 0x200 ? BootloaderPatternByte(a) : 0x00;
            ASSERT_EQ(device.ProgramMemory()[a], before) << a;
        }
    }
}

// Requests whose length is not what their own fields say, each as a lost,
// extra or swallowed byte would leave it, and a well-formed one to follow.
struct MalformedCase {
    const char* name;
    Bytes payload;
};

// The tests send these through Frame, which gives each a correct checksum, so the length check
// alone can reject them. The right lengths are 2 bytes for version, 5 for erase, 6 for final, 5
// plus 8 per block for a program write and 5 plus the count for an EEPROM write. The EEPROM cases
// show both directions with 7 bytes: count 3 needs 8, count 1 needs 6.
std::vector<MalformedCase> MalformedRequests()
{
    Bytes writeShort = {0x02, 0x02, 0x00, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};  // 2 blocks, 1 sent
    Bytes writeLong = {0x02, 0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes writeNoTopByte = {0x02, 0x01, 0x00, 0x04, 1, 2, 3, 4, 5, 6, 7, 8};  // its 0x00 lost
    return {
        {"version with an extra byte", {0x00, 0x02, 0x00}},
        {"version without its count", {0x00}},
        {"erase one byte short", {0x03, 0x40, 0x00, 0x04}},
        {"erase one byte long", {0x03, 0x40, 0x00, 0x04, 0x00, 0x00}},
        {"erase of its command alone", {0x03, 0x40}},
        {"program write one block short", writeShort},
        {"program write one byte long", writeLong},
        {"program write without its top address byte", writeNoTopByte},
        {"EEPROM write one byte short", {0x05, 0x03, 0x80, 0x00, 0x00, 1, 2}},
        {"EEPROM write one byte long", {0x05, 0x01, 0x80, 0x00, 0x00, 1, 2}},
        {"final one byte short", {0x06, 0x01, 0x00, 0x00, 0xFF}},
        {"final one byte long", {0x06, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00}},
    };
}

// Holds for a device that started in the bootloader and has taken no valid write, because it
// compares with the initial 0x00 fill. The mode check catches a malformed final request that was
// obeyed. A failed ASSERT leaves this helper only, and the calling test goes on.
void ExpectUnchanged(const KorvatDevice& device)
{
    for (std::uint32_t a = BOOTLOADER_END; a < PROGRAM_SIZE; ++a) {
        ASSERT_EQ(device.ProgramMemory()[a], 0x00) << a;
    }
    for (std::uint32_t a = 0; a < EEPROM_SIZE; ++a) {
        ASSERT_EQ(device.Eeprom()[a], 0x00) << a;
    }
    EXPECT_TRUE(device.UnmappedWrites().empty());
    EXPECT_TRUE(device.InBootloader());
}

// Like a frame that fails its checksum: the host hears nothing, so its wait
// runs out and it sends the request again.
TEST_F(DeviceMemory, MalformedRequestsAreDroppedUnansweredAndChangeNothing)
{
    for (const MalformedCase& c : MalformedRequests()) {
        SCOPED_TRACE(c.name);
        KorvatDevice device(Bootloader());
        EXPECT_TRUE(Exchange(device, Frame(c.payload)).empty());
        ExpectUnchanged(device);
        ASSERT_EQ(device.Requests().size(), 1u);
        // A good checksum next to the malformed mark shows that the two checks are separate and
        // that the length caused the drop.
        EXPECT_TRUE(device.Requests()[0].checksumOk);
        EXPECT_TRUE(device.Requests()[0].malformed);
        EXPECT_FALSE(device.Requests()[0].answered);
        EXPECT_EQ(device.MalformedRequests(), 1u);
        // Nothing is left pending: the next request is answered as usual.
        EXPECT_EQ(Exchange(device, Frame({0x00, 0x02})), VERSION_REPLY);
        // Index 1 is the version request just sent; the mark belongs to a single record and does
        // not stick to the device.
        EXPECT_FALSE(device.Requests()[1].malformed);
    }
}

// The old behaviour, kept as a switch: the device answers STATUS_MALFORMED,
// which a host that reads no status takes for success.
TEST_F(DeviceMemory, AcknowledgeMalformedAnswersThemWithStatusMalformed)
{
    for (const MalformedCase& c : MalformedRequests()) {
        SCOPED_TRACE(c.name);
        DeviceConfig config = Bootloader();
        config.acknowledgeMalformed = true;
        KorvatDevice device(config);
        // The reply echoes the command byte, for the version cases too: they get 00 and the status
        // in place of the four version bytes. Memory must stay as it was despite the answer.
        EXPECT_EQ(Exchange(device, Frame(c.payload)), Frame({c.payload[0], STATUS_MALFORMED}));
        ExpectUnchanged(device);
        ASSERT_EQ(device.Requests().size(), 1u);
        EXPECT_TRUE(device.Requests()[0].malformed);
        EXPECT_TRUE(device.Requests()[0].answered);
        EXPECT_EQ(device.MalformedRequests(), 1u);
    }
}

// Runs with the switch both ways, since it may alter the treatment of bad lengths alone. The final
// request has to come last: it leaves the bootloader, and later requests would go unanswered.
TEST_F(DeviceMemory, WellFormedRequestsAreNotMarkedMalformed)
{
    for (bool acknowledge : {false, true}) {
        SCOPED_TRACE(acknowledge);
        DeviceConfig config = Bootloader();
        config.acknowledgeMalformed = acknowledge;
        KorvatDevice device(config);
        EXPECT_EQ(Exchange(device, Frame({0x00, 0x02})), VERSION_REPLY);
        EXPECT_EQ(Exchange(device, Frame({0x03, 0x40, 0x00, 0x04, 0x00})), Frame({0x03, 0x00}));
        EXPECT_EQ(Exchange(device, Frame({0x05, 0x01, 0x80, 0x00, 0x00, 0x42})), Frame({0x05, 0x00}));
        EXPECT_TRUE(Exchange(device, Frame({0x09, 0x01})).empty());  // unknown: silent, not malformed
        EXPECT_EQ(Exchange(device, Frame({0x06, 0x01, 0x00, 0x00, 0x00, 0xFF})), Frame({0x06, 0x00}));
        EXPECT_EQ(device.MalformedRequests(), 0u);
        for (const RequestRecord& r : device.Requests()) {
            EXPECT_FALSE(r.malformed);
        }
    }
}

TEST_F(DeviceMemory, IntelHexRecordsAreWellFormedAndCoverEveryRegion)
{
    KorvatDevice device(Bootloader());
    // Address bytes 00 00 30 mean 0x300000, the first config byte. The 0xA1 gives the config
    // record contents that can be searched for below.
    Exchange(device, Frame({0x02, 0x01, 0x00, 0x00, 0x30, 0xA1, 0, 0, 0, 0, 0, 0, 0}));
    const std::string hex = device.ToIntelHex();
    std::istringstream lines(hex);
    std::string line;
    int data = 0;
    std::set<std::string> upper;
    std::string last;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line[0], ':');
        unsigned sum = 0;
        // Adds up each pair of digits after the colon, checksum included, so a good record ends in
        // 0x00.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            sum += std::stoul(line.substr(i, 2), nullptr, 16);
        }
        EXPECT_EQ(sum & 0xFF, 0u) << line;
        // Characters 7 and 8 hold the record type; for type 04 the upper address word follows at
        // character 9.
        if (line.substr(7, 2) == "04") {
            upper.insert(line.substr(9, 4));
        }
        data += line.substr(7, 2) == "00";
        last = line;
    }
    EXPECT_EQ(last, ":00000001FF");
    // At 16 bytes a record: 0x2000 bytes of program make 512 records, the ID and config regions
    // one each, and 256 bytes of EEPROM make 16.
    EXPECT_EQ(data, 512 + 1 + 1 + 16);
    // The upper words of program memory, the ID bytes at 0x200000, the config at 0x300000 and the
    // EEPROM image at 0xF00000.
    EXPECT_EQ(upper, (std::set<std::string>{"0000", "0020", "0030", "00F0"}));
    EXPECT_NE(hex.find(":10000000A1000000"), std::string::npos);  // config byte 0
}

// ---------------------------------------------------------------- timing

using DeviceTiming = DeviceTest;

TEST_F(DeviceTiming, BytesTakeTheirWireTimeAndRepliesFollowTheService)
{
    KorvatDevice device(Bootloader());
    const std::uint64_t b = device.ByteMicros();
    EXPECT_EQ(b, 1042u);  // 10 bits at 9600 baud, rounded up
    const Bytes request = Frame({0x00, 0x02});
    device.HostWrite(request.data(), 3, 0);
    device.HostWrite(request.data() + 3, request.size() - 3, 0);  // queues behind
    // Both parts are written at time 0, but the second waits for the line, so the split does not
    // matter: 6 bytes take 6252 microseconds.
    const std::uint64_t handled = request.size() * b;
    EXPECT_EQ(device.Requests().at(0).timeMicros, handled);
    // A byte counts as arrived when its wire time ends, hence the extra b after the service time.
    // The checks one microsecond either side of an arrival fix that boundary.
    const std::uint64_t first = handled + device.Config().otherServiceMicros + b;
    EXPECT_EQ(device.NextArrivalMicros(), first);
    EXPECT_EQ(device.HostAvailable(first - 1), 0u);
    EXPECT_EQ(device.HostAvailable(first), 1u);
    const std::uint64_t last = first + (VERSION_REPLY.size() - 1) * b;
    EXPECT_EQ(device.HostAvailable(last - 1), VERSION_REPLY.size() - 1);
    EXPECT_EQ(device.HostAvailable(last), VERSION_REPLY.size());
    // The whole reply is at the host, though unread; NextArrivalMicros speaks of bytes still to
    // come.
    EXPECT_EQ(device.NextArrivalMicros(), NEVER);
}

TEST_F(DeviceTiming, ServiceTimesQueueBackToBackRequests)
{
    DeviceConfig config = Bootloader();
    config.eraseServiceMicros = 50'000;
    KorvatDevice device(config);
    const Bytes erase = Frame({0x03, 0x40, 0x00, 0x02, 0x00});
    Bytes two = erase;
    two.insert(two.end(), erase.begin(), erase.end());
    device.HostWrite(two.data(), two.size(), 0);
    const std::uint64_t b = device.ByteMicros();
    // The second erase waits for the first one's service to end.
    const std::uint64_t firstDone = erase.size() * b + 50'000;
    // Each request is 9 bytes, so the first is in at 9378 and served until 59378. The second is in
    // at 18756 but has to wait, and is done at 109378 rather than 68756.
    const std::uint64_t secondDone = firstDone + 50'000;
    const Bytes ack = Frame({0x03, 0x00});
    EXPECT_EQ(device.NextArrivalMicros(), firstDone + b);
    EXPECT_EQ(device.HostAvailable(firstDone + ack.size() * b), ack.size());
    // One microsecond before the second acknowledgement is complete, its last byte must still be
    // missing.
    EXPECT_EQ(device.HostAvailable(secondDone + ack.size() * b - 1), ack.size() * 2 - 1);
    EXPECT_EQ(device.HostAvailable(secondDone + ack.size() * b), ack.size() * 2);
}

// ---------------------------------------------------------------- faults

using DeviceFaults = DeviceTest;

TEST_F(DeviceFaults, LineFaultsChangeTheBytesAsConfigured)
{
    struct Case {
        const char* name;
        LineFaults toHost;
        LineFaults toDevice;
        bool replyExpected;
    };
    const Case cases[] = {
        {"every reply byte dropped", {1.0, 0, 0}, {}, false},
        {"every request byte dropped", {}, {1.0, 0, 0}, false},
        {"every request byte corrupted", {}, {0, 1.0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceConfig config = Bootloader();
        config.faults.toHost = c.toHost;
        config.faults.toDevice = c.toDevice;
        KorvatDevice device(config);
        // A damaged request fails to form a valid frame, so it ends in silence just as a lost
        // reply does; the host cannot tell these cases apart.
        EXPECT_EQ(Exchange(device, Frame({0x00, 0x02})).empty(), !c.replyExpected);
    }

    DeviceConfig corrupt = Bootloader();
    corrupt.faults.toHost.corruptRate = 1.0;
    KorvatDevice corrupted(corrupt);
    const Bytes got = Exchange(corrupted, Frame({0x00, 0x02}));
    ASSERT_EQ(got.size(), VERSION_REPLY.size());
    // At rate 1.0 each byte must really change value, while the number of bytes stays the same.
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NE(got[i], VERSION_REPLY[i]) << i;
    }

    DeviceConfig insert = Bootloader();
    insert.faults.toHost.insertRate = 1.0;
    KorvatDevice inserted(insert);
    const Bytes doubled = Exchange(inserted, Frame({0x00, 0x02}));
    ASSERT_EQ(doubled.size(), 2 * VERSION_REPLY.size());
    // Inserted bytes follow the original ones, so 8 bytes become 16 with the reply at the even
    // positions.
    for (std::size_t i = 0; i < VERSION_REPLY.size(); ++i) {
        EXPECT_EQ(doubled[2 * i], VERSION_REPLY[i]) << i;
    }
}

// The two runs with seed 7 start at different values of now, so equal results also show that the
// faults follow the seed and the traffic, not the clock.
TEST_F(DeviceFaults, RandomFaultsRepeatForTheSameSeed)
{
    auto run = [this](std::uint64_t seed) {
        DeviceConfig config = Bootloader();
        config.faults.seed = seed;
        config.faults.toHost = {0.2, 0.2, 0.2};
        KorvatDevice device(config);
        Bytes all;
        for (int i = 0; i < 20; ++i) {
            const Bytes got = Exchange(device, Frame({0x00, 0x02}));
            all.insert(all.end(), got.begin(), got.end());
        }
        return all;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

TEST_F(DeviceFaults, RepliesCanBeDelayedWithheldOrCorrupted)
{
    KorvatDevice device(Bootloader());
    const Bytes request = Frame({0x00, 0x02});
    // The time from writing the request to the last reply byte: 6 bytes out, the service, 8 bytes
    // back. The first reply byte comes 7 byte times earlier, which explains the subtraction below.
    const std::uint64_t normal = (request.size() + VERSION_REPLY.size()) * device.ByteMicros() +
                                 device.Config().otherServiceMicros;

    device.Faults().delayNextReplyMicros = 300'000;
    device.HostWrite(request.data(), request.size(), now);
    EXPECT_EQ(device.NextArrivalMicros(), now + normal - 7 * device.ByteMicros() + 300'000);
    now += normal + 300'000;
    EXPECT_EQ(device.HostAvailable(now - 1), VERSION_REPLY.size() - 1);
    // An empty request with no wait just collects the delayed reply that is already there.
    EXPECT_EQ(Exchange(device, {}, 0), VERSION_REPLY);
    EXPECT_EQ(Exchange(device, request), VERSION_REPLY);  // only the next one

    device.Faults().withholdNextReplies = 2;
    EXPECT_TRUE(Exchange(device, request).empty());
    EXPECT_TRUE(Exchange(device, request).empty());
    EXPECT_EQ(Exchange(device, request), VERSION_REPLY);
    EXPECT_EQ(device.WithheldReplies(), 2u);

    // Each exchange takes 200 ms, so the first two requests fall inside the 400 ms window. The
    // third is sent exactly at its end and handled after it, so it is answered.
    device.Faults().withholdUntilMicros = now + 400'000;
    EXPECT_TRUE(Exchange(device, request).empty());
    EXPECT_TRUE(Exchange(device, request).empty());
    EXPECT_EQ(Exchange(device, request), VERSION_REPLY);

    device.Faults().corruptNextReplies = 1;
    Bytes bad = VERSION_REPLY;
    // The fault alters the checksum byte, 0xFC to 0xFD; the body and the framing arrive intact.
    bad[6] = 0xFD;
    EXPECT_EQ(Exchange(device, request), bad);
    EXPECT_EQ(Exchange(device, request), VERSION_REPLY);
}

// Withholding suppresses the reply, not the work: the erase is done although the host hears
// nothing. A host that then retries repeats a request already carried out.
TEST_F(DeviceFaults, WithheldWritesStillChangeMemory)
{
    KorvatDevice device(Bootloader());
    device.Faults().withholdNextReplies = 1;
    EXPECT_TRUE(Exchange(device, Frame({0x03, 0x40, 0x00, 0x04, 0x00})).empty());
    EXPECT_EQ(device.ProgramMemory()[0x400], 0xFF);
}

TEST_F(DeviceFaults, VersionReplyCanHaveTheWrongLength)
{
    for (int length : {0, 3, 5}) {
        SCOPED_TRACE(length);
        DeviceConfig config = Bootloader();
        config.faults.versionReplyLength = length;
        KorvatDevice device(config);
        // Two start bytes, the body, then checksum and end byte: lengths 0, 3 and 5 give 4, 7 and
        // 9. The sum leaves no room for escape bytes.
        EXPECT_EQ(Exchange(device, Frame({0x00, 0x02})).size(), 2u + length + 2u);
    }
}

// The reply to the last counted request still reaches the host; the device is gone after it. The
// third request is not even recorded, so the count stays at 2.
TEST_F(DeviceFaults, UnplugsAfterAnsweringNRequests)
{
    DeviceConfig config = Bootloader();
    config.faults.unplugAfterRequests = 2;
    KorvatDevice device(config);
    const Bytes request = Frame({0x00, 0x02});
    EXPECT_EQ(Exchange(device, request), VERSION_REPLY);
    EXPECT_TRUE(device.Plugged());
    EXPECT_EQ(Exchange(device, request), VERSION_REPLY);
    EXPECT_FALSE(device.Plugged());
    EXPECT_TRUE(Exchange(device, request).empty());
    EXPECT_EQ(device.Requests().size(), 2u);
    EXPECT_EQ(device.NextArrivalMicros(), NEVER);
}

TEST_F(DeviceFaults, UnplugNowLosesWhatIsStillOnTheLine)
{
    KorvatDevice device(Bootloader());
    const Bytes request = Frame({0x00, 0x02});
    device.HostWrite(request.data(), request.size(), 0);
    const std::uint64_t firstByte = device.NextArrivalMicros();
    // One byte time after the first arrival the host holds two bytes, and the other six of the
    // reply are still on the line when the device goes.
    EXPECT_EQ(device.HostAvailable(firstByte + device.ByteMicros()), 2u);
    device.Unplug();
    EXPECT_FALSE(device.Plugged());
    EXPECT_EQ(device.HostAvailable(1'000'000), 2u);  // already at the host
    device.HostWrite(request.data(), request.size(), 1'000'000);
    EXPECT_EQ(device.HostAvailable(2'000'000), 2u);
    // The write after the unplug is swallowed without a record, and two seconds in the host still
    // has just its two bytes.
    EXPECT_EQ(device.Requests().size(), 1u);
}

TEST_F(DeviceFaults, NoiseNeverStopsAndNeverFormsAStartPair)
{
    DeviceConfig config = Bootloader();
    config.faults.noiseToHost = true;
    config.faults.noiseFromMicros = 10'000;
    KorvatDevice device(config);
    const std::uint64_t b = device.ByteMicros();
    // Noise comes at full line speed: the first byte is complete one byte time after the start,
    // and 100 byte times bring 100 bytes.
    EXPECT_EQ(device.NextArrivalMicros(), 10'000 + b);
    EXPECT_EQ(device.HostAvailable(10'000 + 100 * b), 100u);
    Bytes got(100);
    device.HostRead(got.data(), got.size(), 10'000 + 100 * b);
    for (std::uint8_t v : got) {
        // Two 0x0F in a row would start a frame at the host, so noise must not contain that value.
        EXPECT_NE(v, 0x0F);
    }
    // A reply still gets through, merged with the noise.
    const Bytes request = Frame({0x00, 0x02});
    device.HostWrite(request.data(), request.size(), 10'000 + 100 * b);
    // Another 100 noise bytes and the 8 of the reply: the reply adds to the noise instead of
    // taking its place on the line.
    EXPECT_EQ(device.HostAvailable(10'000 + 200 * b), 100u + VERSION_REPLY.size());
    // Unread noise is bounded by the host's buffer.
    EXPECT_EQ(device.HostAvailable(3'600'000'000ULL), HOST_BUFFER_LIMIT);
    // An hour at 1042 microseconds a byte is about 3.45 million bytes; those beyond the limit are
    // counted here as lost.
    EXPECT_GT(device.OverrunBytes(), 0u);
    // Ends the noise at the time already reached, so nothing more is due and NextArrivalMicros has
    // to report NEVER.
    device.Faults().noiseUntilMicros = 3'600'000'000ULL;
    EXPECT_EQ(device.NextArrivalMicros(), NEVER);
}

}  // namespace
