// A whole upgrade of the embedded image against the simulated device, on the
// virtual clock: the requests in order and byte for byte, progress, the
// result text, and the device's memory afterwards.

#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "app/window_operations.h"
#include "device/korvat_device.h"
#include "image/embedded_image.h"
#include "image/image_table.h"
#include "platform/clock.h"
#include "support/scripted_link.h"
#include "support/fresh_process.h"
#include "support/sim_device_link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The embedded image's regions: where each starts in the table and how many
// entries it has.
struct TRegion {
    // Device address of the region's first byte; program requests carry it plus the run's offset.
    std::uint32_t address;
    // Index into ImageTable, which is not the device address.
    std::int32_t firstEntry;
    std::int32_t entries;
};
// The four regions lie back to back in the table, so each firstEntry is the sum of the entries
// before it: 8192, then 8192 + 256 = 8448, then 8448 + 14 = 8462. The last ends at 8470, the
// imageCount the fixture expects.
constexpr TRegion PROGRAM_REGION{0x000000, 0, 8192};
constexpr TRegion EEPROM_REGION{0xF00000, 8192, 256};
constexpr TRegion CONFIG_REGION{0x300000, 8448, 14};
constexpr TRegion ID_REGION{0x200000, 8462, 8};

// The offset counts from the region's start, so EEPROM offset 0x80 reads entry 8192 + 128 = 8320.
// Nothing checks the range: an offset at or past r.entries would read the next region's entry.
std::uint8_t ImageByte(const TRegion& r, std::uint32_t offset)
{
    return static_cast<std::uint8_t>(ImageTable[r.firstEntry + static_cast<std::int32_t>(offset)].value & 0xFF);
}

// The address goes low byte first in three bytes, with the data after it: command 0x03, blocks
// 0x40 and address 0x240 without data give 03 40 40 02 00.
TBytes Payload(std::uint8_t command, std::uint8_t blocks, std::uint32_t address, const TBytes& data)
{
    TBytes p = {command, blocks, static_cast<std::uint8_t>(address & 0xFF),
                static_cast<std::uint8_t>((address >> 8) & 0xFF), static_cast<std::uint8_t>((address >> 16) & 0xFF)};
    for (std::uint8_t b : data) {
        p.push_back(b);  // (insert() trips a false array-bounds warning in GCC 12)
    }
    return p;
}

// The region's runs of 8 (the last one padded), as the device should see
// them: program writes of those not all 0xFF at or above 0x200.
void ExpectProgramWrites(const TRegion& r, std::vector<TBytes>* out)
{
    // Config's 14 entries give runs at 0 and 8; the second holds 6 image bytes and keeps two 0xFF
    // of padding.
    for (std::uint32_t start = 0; start < static_cast<std::uint32_t>(r.entries); start += 8) {
        TBytes data(8, 0xFF);
        bool blank = true;
        for (std::uint32_t b = 0; b < 8 && start + b < static_cast<std::uint32_t>(r.entries); ++b) {
            data[b] = ImageByte(r, start + b);
            blank = blank && data[b] == 0xFF;
        }
        // The test uses the device address, so it drops only the program region's first 64 runs;
        // the other regions start far above 0x200.
        if (r.address + start >= 0x200 && !blank) {
            out->push_back(Payload(0x02, 0x01, r.address + start, data));
        }
    }
}

// Reads the progress through WindowOps at the moment the EEPROM stage is announced, a value the
// later steps overwrite. It stays -1 if that stage never starts.
class TStageProgress : public TProgrammingObserver {
public:
    void StageStarted(TProgrammingStage stage) override
    {
        if (stage == TProgrammingStage::EEPROM) {
            progressBeforeEeprom = WindowOps->ProgressPosition();
        }
    }
    int progressBeforeEeprom = -1;
};

class SimUpgrade : public FreshProcessTest {
protected:
    SimUpgrade() : device(Config()), link(device), scopedClock(clock), scopedLink(link)
    {
        hooks_.InstallWindow(&window);
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
        EXPECT_EQ(imageCount, 8470);
        hooks_.InstallObserver(&stages);
    }
    // Static because the initializer list calls it to build the device, before the fixture's
    // members exist.
    static ksim::DeviceConfig Config()
    {
        ksim::DeviceConfig c;
        c.initialApplicationByte = 0x5A;  // old firmware, so untouched bytes show
        c.initialEepromByte = 0xA5;
        return c;
    }
    // Keeps the order of arrival, so the result can be compared with an expected list position by
    // position.
    std::vector<TBytes> DeviceRequests() const
    {
        std::vector<TBytes> out;
        for (const auto& r : device.Requests()) {
            // The later enter texts reach a device already in its bootloader.
            if (r.inBootloader && r.payload != TBytes(ksim::ENTER_TEXT.begin(), ksim::ENTER_TEXT.end())) {
                out.push_back(r.payload);
            }
        }
        return out;
    }

    // Members are built in this order and destroyed in reverse: the scoped clock and link come
    // last, so they are gone before the objects they refer to.
    TVirtualClock clock;
    ksim::KorvatDevice device;
    TSimDeviceLink link;
    TWindowState window;
    TStageProgress stages;
    TScopedClock scopedClock;
    TScopedByteLink scopedLink;
};

TEST_F(SimUpgrade, EmbeddedImageGoesInWholeAndEndsBlue)
{
    const std::uint64_t start = clock.NowMicros();
    StartUpgrade();
    EXPECT_TRUE(device.InBootloader());
    ContinueUpgrade();
    const std::uint64_t linkMicros = clock.NowMicros() - start;
    std::printf("virtual link time of the upgrade: %.3f s (%zu refills)\n", static_cast<double>(linkMicros) / 1e6,
                link.Refills());
    // Recorded for the test report only; no expectation limits the time.
    RecordProperty("virtual_link_micros", std::to_string(linkMicros));

    EXPECT_EQ(window.label1Text, "Programming Succesfull");
    EXPECT_EQ(window.label1Color, clBlue);
    EXPECT_TRUE(window.label1Visible);
    EXPECT_EQ(stages.progressBeforeEeprom, 1179);
    EXPECT_EQ(window.progress, 1200);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NONE);

    std::vector<TBytes> expected = {{0x00, 0x02}};
    // The last erase starts at 0x200 + 64 * 119 = 0x1FC0, so the 120 blocks of 64 bytes end
    // exactly at 0x2000, the end of the program region.
    for (std::uint32_t i = 0; i < 120; ++i) {
        expected.push_back(Payload(0x03, 0x40, 0x200 + 64 * i, {}));
    }
    for (const TRegion& r : {PROGRAM_REGION, EEPROM_REGION, CONFIG_REGION, ID_REGION}) {
        ExpectProgramWrites(r, &expected);
    }
    // Sixteen requests cover the EEPROM's upper half, addressed from the EEPROM's own start and
    // not from 0xF00000. Unlike the program writes, a run of all 0xFF is expected here too.
    for (std::uint32_t k = 0x80; k < 0x100; k += 8) {
        TBytes data;
        for (std::uint32_t b = 0; b < 8; ++b) {
            data.push_back(ImageByte(EEPROM_REGION, k + b));
        }
        expected.push_back(Payload(0x05, 0x08, k, data));
    }
    expected.push_back({0x06, 0x01, 0x00, 0x00, 0x00, 0xFF});
    const auto requests = DeviceRequests();
    // Fatal, since the loop below indexes requests by the expected list's length.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(requests[i], expected[i]) << "request " << i;
    }
    // Goes over the unfiltered list, so the enter texts must have good checksums as well.
    for (const auto& r : device.Requests()) {
        EXPECT_TRUE(r.checksumOk);
    }
    EXPECT_FALSE(device.InBootloader()) << "the final command was taken";

    // Memory: written where the passes write, untouched elsewhere.
    EXPECT_TRUE(device.Violations().empty());
    // Runs skipped as blank are compared too: the image has 0xFF there and the device began with
    // 0x5A, so a missing erase would show.
    for (std::uint32_t a = 0; a < 0x2000; ++a) {
        const std::uint8_t want = a < 0x200 ? ksim::BootloaderPatternByte(a) : ImageByte(PROGRAM_REGION, a);
        ASSERT_EQ(device.ProgramMemory()[a], want) << "program memory at " << a;
    }
    // The lower half must still hold the initial 0xA5 from Config().
    for (std::uint32_t a = 0; a < 0x100; ++a) {
        const std::uint8_t want = a < 0x80 ? 0xA5 : ImageByte(EEPROM_REGION, a);
        ASSERT_EQ(device.Eeprom()[a], want) << "EEPROM at " << a;
    }
    for (std::uint32_t a = 0; a < 14; ++a) {
        EXPECT_EQ(device.ConfigBytes()[a], ImageByte(CONFIG_REGION, a));
    }
    for (std::uint32_t a = 0; a < 8; ++a) {
        EXPECT_EQ(device.IdBytes()[a], ImageByte(ID_REGION, a));
    }
}

TEST_F(SimUpgrade, WrongLengthVersionReplyStopsBeforeAnyErase)
{
    device.Faults().versionReplyLength = 3;
    StartUpgrade();
    ContinueUpgrade();
    EXPECT_EQ(window.label1Text, "Programming error");
    EXPECT_EQ(window.label1Color, clRed);
    // The version request is the whole list, which proves that no erase followed. The outer
    // parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(DeviceRequests(), (std::vector<TBytes>{{0x00, 0x02}}));
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::VERSION);
    EXPECT_EQ(LastProgrammingFailure().code, 4);
}

TEST_F(SimUpgrade, UnpluggedMidProgramPassStopsWithTheError)
{
    // Enter texts do not count; version, 120 erases, then 300 writes.
    device.Faults().unplugAfterRequests = 1 + 120 + 300;
    StartUpgrade();
    ContinueUpgrade();
    EXPECT_FALSE(device.Plugged());
    EXPECT_EQ(window.label1Text, "Programming error");
    EXPECT_EQ(window.label1Color, clRed);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::PROGRAM_WRITE);
    EXPECT_EQ(LastProgrammingFailure().code, -1);
    // Progress must have passed 420, yet not reached 1179, where the full upgrade enters the
    // EEPROM stage.
    EXPECT_GT(window.progress, 120 + 300);
    EXPECT_LT(window.progress, 1179);
    for (const TBytes& r : DeviceRequests()) {
        EXPECT_NE(r[0], 0x06) << "no final command";
    }
}

}  // namespace
