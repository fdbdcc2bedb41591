// The host's protocol against the simulated device, over a USB-like link on
// the virtual clock.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/korvat_device.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"
#include "protocol/frame.h"
#include "support/scripted_link.h"
#include "support/sim_device_link.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the host's commands to a simulated device in one process, with time taken from a virtual
// clock. The members depend on each other in declaration order: the device is built once the clock
// is installed, and the link needs the device.
class HostDeviceTest : public ::testing::Test {
protected:
    // The default lets gtest build the fixture without arguments, while a derived fixture can pass
    // its own configuration.
    explicit HostDeviceTest(ksim::DeviceConfig config = {}) : device(config) {}

    void SetUp() override
    {
        UseUsbLink = 1;
        ComPortHandle = 0;
    }

    void EnterBootloader()
    {
        // The result is of no use here, because over USB it is 0 even when the send failed. The
        // device's own mode is checked instead, after the clock has moved on.
        SendEnterBootloader();
        clock.Advance(300'000);
        ASSERT_TRUE(device.InBootloader());
    }

    TVirtualClock clock;
    TScopedClock scopedClock{clock};
    ksim::KorvatDevice device;
    TSimDeviceLink link{device};
    TScopedByteLink scopedLink{link};
};

TEST_F(HostDeviceTest, EveryCommandRoundTrips)
{
    EXPECT_EQ(ReadVersion(), ERR_NO_ATTEMPTS_LEFT);  // the application does not answer
    EnterBootloader();
    EXPECT_TRUE(device.ModeChanges().at(0).framed);

    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ReadVersion(), 5);
    EXPECT_GE(SendEraseCommand(0, 0x400, 64, 4), 0);
    EXPECT_EQ(SendWriteCommand(0, {CMD_WRITE_PROGRAM, 8, 0x400, 8, 1, 4}, data.data()), 8);
    EXPECT_EQ(SendWriteCommand(0, {CMD_WRITE_EEPROM, 8, 0x80, 1, 1, 4}, data.data()), 8);
    EXPECT_GE(SendFinalize(), 0);
    EXPECT_FALSE(device.InBootloader());

    // The payloads as the device decoded them, without checksum. Erase and program write both
    // carry 0x400 as 00 04 00; the program write counts 8 / 8 = 1 block, the EEPROM write 8 / 1 =
    // 8.
    const std::vector<Bytes> expected = {
        {0x00, 0x02},
        {0x03, 0x40, 0x00, 0x04, 0x00},
        {0x02, 0x01, 0x00, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
        {0x05, 0x08, 0x80, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
        {0x06, 0x01, 0x00, 0x00, 0x00, 0xFF},
    };
    std::vector<Bytes> received;
    int toApplication = 0;
    for (const ksim::RequestRecord& r : device.Requests()) {
        EXPECT_TRUE(r.checksumOk);
        if (r.inBootloader) {
            received.push_back(r.payload);
        } else {
            // Requests from before the mode change, which are the unanswered first ReadVersion
            // with its retries. The enter text is not among the records, or the count below would
            // be higher.
            ++toApplication;
        }
    }
    EXPECT_EQ(toApplication, COMMAND_ATTEMPTS);
    EXPECT_EQ(received, expected);
    EXPECT_EQ(link.Buffered(), 0u);
}

TEST_F(HostDeviceTest, EnterTextWorksBareOnTheComPathToo)
{
    UseUsbLink = 0;
    EXPECT_EQ(SendEnterBootloader(), 14);
    // Only the text takes the COM path; the version request that follows is framed over USB again.
    UseUsbLink = 1;
    clock.Advance(300'000);
    EXPECT_TRUE(device.InBootloader());
    EXPECT_FALSE(device.ModeChanges().at(0).framed);
    EXPECT_EQ(ReadVersion(), 5);
}

TEST_F(HostDeviceTest, MemoryHoldsExactlyWhatWasWritten)
{
    EnterBootloader();
    for (std::uint32_t i = 0; i < 120; ++i) {
        // 120 blocks of 64 bytes run from 0x200 up to 0x2000.
        ASSERT_GE(SendEraseCommand(0, 0x200 + 64 * i, 64, 4), 0) << i;
    }
    // Starts from the device's memory, so bytes below 0x200 must stay as they are. From there on
    // 0xFF is filled in by hand, so an erase that missed a block shows up in the comparison.
    std::array<std::uint8_t, ksim::PROGRAM_SIZE> expected = device.ProgramMemory();
    std::fill(expected.begin() + 0x200, expected.end(), 0xFF);

    // Runs of 8, unaligned and with gaps, as the passes send them.
    std::uint32_t seed = 12345;
    // The step leaves gaps of 0 to 2 bytes: 0x203 leaves remainder 2 and goes on to 0x20D, which
    // leaves 0 and goes on to 0x215. The bound keeps the last run of 8 inside the memory.
    for (std::uint32_t address = 0x203; address + 8 <= ksim::PROGRAM_SIZE; address += 8 + address % 3) {
        std::array<std::uint8_t, 8> data;
        for (std::uint8_t& b : data) {
            // A fixed seed gives the same data on each run. The byte is taken from bit 16 up,
            // since the low bits of such a generator repeat after a short period.
            seed = seed * 1103515245 + 12345;
            b = static_cast<std::uint8_t>(seed >> 16);
            expected[address + (&b - data.data())] = b;
        }
        ASSERT_EQ(SendWriteCommand(0, {CMD_WRITE_PROGRAM, 8, address, 8, 1, 4}, data.data()), 8);
    }
    std::array<std::uint8_t, ksim::EEPROM_SIZE> eeprom = device.Eeprom();
    for (std::uint32_t address = 0x80; address < 0x100; address += 8) {
        std::array<std::uint8_t, 8> data;
        for (std::size_t k = 0; k < 8; ++k) {
            // The sum is cut to eight bits: at 0xC0 with k = 4 it is 0x104 and is stored as 0x04,
            // a value the frame has to escape.
            data[k] = static_cast<std::uint8_t>(address + k * 0x11);  // 0x04/0x05/0x0F among them
            eeprom[address + k] = data[k];
        }
        ASSERT_EQ(SendWriteCommand(0, {CMD_WRITE_EEPROM, 8, address, 1, 1, 4}, data.data()), 8);
    }

    EXPECT_EQ(device.ProgramMemory(), expected);
    EXPECT_EQ(device.Eeprom(), eeprom);
    EXPECT_TRUE(device.Violations().empty());
    EXPECT_TRUE(device.UnmappedWrites().empty());
    for (const ksim::RequestRecord& r : device.Requests()) {
        EXPECT_TRUE(r.checksumOk);  // no request was damaged or sent twice
        EXPECT_TRUE(r.answered);
    }
}

TEST_F(HostDeviceTest, AReplyCorruptedOnceIsRetried)
{
    EnterBootloader();
    device.Faults().corruptNextReplies = 1;
    EXPECT_EQ(ReadVersion(), 5);
    EXPECT_EQ(device.Requests().size(), 2u);
    // The retry repeats the request unchanged, although the damaged reply arrived in between.
    EXPECT_EQ(device.Requests()[0].payload, device.Requests()[1].payload);
}

TEST_F(HostDeviceTest, WithheldRepliesUseUpExactlyTheAttempts)
{
    EnterBootloader();
    const Bytes data(8, 0x77);
    for (std::uint16_t attempts : {1, 4, 6}) {
        SCOPED_TRACE(attempts);
        const std::size_t before = device.Requests().size();
        // More than the largest number of attempts, 6, so the device stays silent for the whole
        // call.
        device.Faults().withholdNextReplies = 100;
        EXPECT_EQ(SendWriteCommand(0, {CMD_WRITE_PROGRAM, 8, 0x800, 8, 1, attempts}, data.data()),
                  ERR_NO_ATTEMPTS_LEFT);
        EXPECT_EQ(device.Requests().size() - before, attempts);
    }
    // Clears what is left of the 100, or the version request would go unanswered as well.
    device.Faults().withholdNextReplies = 0;
    EXPECT_EQ(ReadVersion(), 5);
}

TEST_F(HostDeviceTest, ALateReplyAnswersTheNextAttempt)
{
    EnterBootloader();
    device.Faults().delayNextReplyMicros = 200'000;  // past the 150 ms refill wait
    EXPECT_EQ(ReadVersion(), 5);
    // The first attempt gives up before the reply is due, so the device sees a second request, and
    // the command still succeeds.
    EXPECT_EQ(device.Requests().size(), 2u);
}

TEST_F(HostDeviceTest, ALineThatNeverGoesQuietEndsEachAttempt)
{
    EnterBootloader();
    device.Faults().withholdNextReplies = 100;
    device.Faults().noiseToHost = true;
    // The noise begins now, after the mode change, so entering the bootloader is not disturbed.
    device.Faults().noiseFromMicros = clock.NowMicros();
    // Four attempts of about 4.3 s come to some 17 s, within the 24 s allowed below; the three
    // drains between them are added separately.
    const std::uint64_t start = clock.NowMicros();
    EXPECT_EQ(ReadVersion(), ERR_NO_ATTEMPTS_LEFT);
    EXPECT_EQ(device.Requests().size(), static_cast<std::size_t>(COMMAND_ATTEMPTS));
    // Each attempt gives up after MAX_HUNT_BYTES bytes of line time, about
    // 4.3 s, and each retry's drain gives up on the noisy line after
    // MAX_DRAIN_MICROS.
    EXPECT_LT(clock.NowMicros() - start, 4u * 6'000'000u + 3u * MAX_DRAIN_MICROS);
}

TEST_F(HostDeviceTest, AnUnpluggedDeviceFailsTheLink)
{
    EnterBootloader();
    // The first version request is still answered. The second must report the link failure itself
    // and not ERR_NO_ATTEMPTS_LEFT, which would mean a silent device.
    device.Faults().unplugAfterRequests = 1;
    EXPECT_EQ(ReadVersion(), 5);
    EXPECT_EQ(ReadVersion(), ERR_LINK);
}

}  // namespace
