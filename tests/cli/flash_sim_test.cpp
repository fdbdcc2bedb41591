// korvat-flash end to end, in-process, through the whole real stack (the
// library loaded by name, CFTDI, the USB path) against the simulated device,
// on the virtual clock: a full upgrade in the original timing takes minutes
// of virtual time and milliseconds of real time.

#include "support/json_line.h"
#include "flash_fixture.h"
#include "support/temp_file.h"

#include "app/image_analysis.h"
#include "app/stand_in_guard.h"
#include "cli/upgrade_command.h"
#include "image/embedded_image.h"
#include "image/image_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t EMBEDDED_ENTRIES = 8470;

// The device against the embedded image: every byte the passes write, and
// the places they must not touch.
void ExpectDeviceHoldsEmbeddedImage(const ksim::KorvatDevice& device)
{
    int mismatches = 0;
    for (std::int32_t i = 0; i < EMBEDDED_ENTRIES && mismatches < 10; ++i) {
        const std::uint32_t address = ImageTable[i].address;
        const auto value = static_cast<std::uint8_t>(ImageTable[i].value);
        std::uint8_t held = 0;
        if (!device.Peek(address, &held)) {
            continue;
        }
        std::uint8_t expected = value;
        if (address < 0x200) {
            expected = ksim::BootloaderPatternByte(address);
        } else if (address >= 0xF00000 && address < 0xF00080) {
            expected = device.Config().initialEepromByte;
        }
        if (held != expected) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "at 0x" << address << " the device holds 0x" << int(held)
                          << ", expected 0x" << int(expected);
        }
    }
    EXPECT_TRUE(device.Violations().empty());
    EXPECT_FALSE(device.InBootloader()) << "the final command sends it back to its application";
}

// Replies the device made: one per request after the enter-bootloader texts.
std::uint64_t AnsweredRequests(const ksim::KorvatDevice& device)
{
    std::uint64_t answered = 0;
    for (const ksim::RequestRecord& request : device.Requests()) {
        answered += request.answered ? 1 : 0;
    }
    return answered;
}

unsigned long long Field(const std::string& text, const std::string& after)
{
    const std::size_t at = text.find(after);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + after.size()));
}

TEST_F(FlashOnSimulatedUsb, FullUpgradeInTheOriginalTiming)
{
    const std::uint64_t start = clock.NowMicros();
    const TFlashRun run = Run({});
    const std::uint64_t elapsed = clock.NowMicros() - start;
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.out, "Programming Succesfull\n");
    ExpectDeviceHoldsEmbeddedImage(Device());

    // The original waits: 100 ms before the listing, 10 x 300 ms, 120 x 100 ms,
    // and one 150 ms refill per reply (each has fully arrived by then).
    const std::uint64_t expected = 100000 + 3000000 + 12000000 + 150000 * AnsweredRequests(Device());
    EXPECT_EQ(elapsed, expected);
    std::printf("[ virtual  ] full upgrade, original timing: %.3f s\n", elapsed / 1e6);
}

TEST_F(FlashOnSimulatedUsb, FullUpgradeOnTheFastLinkStaysNearTheWireTime)
{
    const std::uint64_t start = clock.NowMicros();
    const TFlashRun run = Run({"--fast", "-v"});
    const std::uint64_t elapsed = clock.NowMicros() - start;
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    ExpectDeviceHoldsEmbeddedImage(Device());
    // The ten enter-bootloader texts are not retries; a healthy run has none.
    EXPECT_EQ(run.err.find("retry:"), std::string::npos) << run.err;

    // The floor: every byte's wire time at 9600 baud, the device's service
    // times and the enter-bootloader phase's 3 s.
    const unsigned long long sent = Field(run.err, "statistics: ");
    const unsigned long long received = Field(run.err, "bytes sent, ");
    const unsigned long long erases = Field(run.err, "frames (");
    const unsigned long long writes = Field(run.err, "erase, ") + Field(run.err, "program, ");
    ASSERT_GT(sent, 0u) << run.err;
    ASSERT_GT(received, 0u) << run.err;
    EXPECT_EQ(erases, 120u);
    const double floor = (sent + received) * 10.0 / 9600.0 + erases * 0.002 + writes * 0.001 + 3.0;
    const double seconds = elapsed / 1e6;
    std::printf("[ virtual  ] full upgrade, fast link: %.3f s, floor %.3f s, ratio %.3f\n",
                seconds, floor, seconds / floor);
    EXPECT_LT(seconds, 1.25 * floor);
    EXPECT_GT(seconds, floor * 0.99);
}

// Two targets on USB are a choice to make, as on the serial route.
// A station worker's events name the phases and, with the progress, the
// address of the request last sent, rising through each pass: what the
// station keeps of a worker that dies without its report.
TEST_F(FlashOnSimulatedUsb, WorkerEventsCarryTheRequestsAddress)
{
    const TFlashRun run = Run({"--fast", "--json", "-q", "--worker-events"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    std::istringstream lines(run.out);
    std::string phase;
    std::map<std::string, std::vector<double>> addresses;  // by phase
    for (std::string line; std::getline(lines, line);) {
        TFlatJsonObject event;
        ASSERT_TRUE(ParseJsonObjectLine(line, &event)) << line;
        if (JsonText(event, "event") == "phase") {
            phase = JsonText(event, "phase").value_or("");
        } else if (const auto address = JsonNumber(event, "address")) {
            addresses[phase].push_back(*address);
        }
    }
    ASSERT_FALSE(addresses["erase"].empty()) << run.out;
    ASSERT_FALSE(addresses["program memory"].empty()) << run.out;
    for (const auto& [name, seen] : addresses) {
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << name;
    }
    // The erase pass stays in program memory, above the bootloader.
    EXPECT_GE(addresses["erase"].front(), 0x200);
    EXPECT_LT(addresses["erase"].back(), 0x2000);
    EXPECT_GE(addresses["program memory"].front(), 0x200);
}

TEST_F(FlashOnSimulatedUsb, TwoTargetsOnUsbAreListedAndNeitherIsUpgraded)
{
    ksim::d2xx::SimSetDevices({"Nembra", "Other", "Nembra"});
    const TFlashRun run = Run({"--fast"});
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE) << run.err;
    EXPECT_NE(run.err.find("korvat-flash: several devices described \"Nembra\" found on USB; "
                           "choose one with --serial NUMBER:\n    serial KV000001\n"
                           "    serial KV000003\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Device(0).Requests().empty());
    EXPECT_TRUE(Device(2).Requests().empty());
    EXPECT_FALSE(Device(0).InBootloader());
}

TEST_F(FlashOnSimulatedUsb, SerialNumberPicksOneOfTwoDevices)
{
    ksim::d2xx::SimSetDevices({"Nembra", "Nembra"});
    const TFlashRun run = Run({"--serial", "KV000002", "--fast", "-q"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.out, "Programming Succesfull\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Device(0).Requests().empty());
    ExpectDeviceHoldsEmbeddedImage(Device(1));
    bool openedBySerial = false;
    for (const KorvatSimCall& call : ksim::d2xx::SimCalls()) {
        if (std::string(call.name) == "FT_OpenEx") {
            openedBySerial = call.args[1] == 1;
        }
    }
    EXPECT_TRUE(openedBySerial);
}

// The connection runs once per process, so each no-device case is a test of
// its own (CTest runs each in its own process).
TEST_F(FlashOnSimulatedUsb, NothingAttachedSaysWhatUsuallyCausesIt)
{
    ksim::d2xx::SimSetDevices({});
    const TFlashRun run = Run({});
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    EXPECT_NE(run.err.find("sees no FTDI device"), std::string::npos) << run.err;
    // The causes and remedies are this system's.
#if defined(_WIN32)
    EXPECT_NE(run.err.find("What usually causes this on Windows"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("FTDI's driver is not installed"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ftdi_sio"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("README"), std::string::npos) << run.err;
#else
    EXPECT_NE(run.err.find("ftdi_sio"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("permissions"), std::string::npos) << run.err;
#endif
    EXPECT_EQ(run.out, "");
}

TEST_F(FlashOnSimulatedUsb, NoTargetAmongOtherDevices)
{
    ksim::d2xx::SimSetDevices({"Other", "nembra"});
    const TFlashRun run = Run({});
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    EXPECT_NE(run.err.find("none is described \"Nembra\""), std::string::npos) << run.err;
}

TEST_F(FlashOnSimulatedUsb, UnknownSerialNumber)
{
    const TFlashRun run = Run({"--serial", "KV000009"});
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    EXPECT_NE(run.err.find("no FTDI device has the serial number KV000009"), std::string::npos)
        << run.err;
}

TEST_F(FlashOnSimulatedUsb, SerialNumberOfAnotherDevice)
{
    ksim::d2xx::SimSetDevices({"Other", "Nembra"});
    const TFlashRun run = Run({"--serial", "KV000001"});
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    EXPECT_NE(run.err.find("is described \"Other\""), std::string::npos) << run.err;
    EXPECT_TRUE(Device(1).Requests().empty());
}

TEST_F(FlashOnSimulatedUsb, UnpluggedMidEraseSaysWhereAndWhy)
{
    // The device goes as it handles its 51st request (the version and 50
    // erases): the host never gets that erase's answer.
    Device().Faults().unplugAfterRequests = 51;
    const TFlashRun run = Run({"--fast"});
    EXPECT_EQ(run.status, FLASH_EXIT_PROGRAMMING_ERROR);
    EXPECT_EQ(run.out, "Programming error\n");
    std::uint32_t erased = 0;
    for (const ksim::RequestRecord& request : Device().Requests()) {
        erased += !request.payload.empty() && request.payload[0] == 0x03 ? 1 : 0;
    }
    ASSERT_GT(erased, 0u);
    char where[64];
    std::snprintf(where, sizeof where, "failed at the erase of the block at 0x%06X",
                  0x200 + 64 * (erased - 1));
    EXPECT_NE(run.err.find(where), std::string::npos) << run.err;
    // An unplugged device makes the library's calls fail: a link failure,
    // which ends the transaction at its first attempt.
    EXPECT_NE(run.err.find("ERR_LINK (-1), the link to the device failed"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("attempts spent: 1 of 4"), std::string::npos) << run.err;
}

TEST_F(FlashOnSimulatedUsb, LostAtTheVersionRequestWroteNothing)
{
    Device().Faults().unplugAfterRequests = 1;
    const TFlashRun run = Run({"--fast"});
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE) << run.err;
    EXPECT_NE(run.err.find("failed at the version check"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written\n"), std::string::npos) << run.err;
}

TEST_F(FlashOnSimulatedUsb, WrongVersionLengthSendsNothingMore)
{
    Device().Faults().versionReplyLength = 3;
    const TFlashRun run = Run({"--fast"});
    // Before the first erase nothing was written, whatever went wrong.
    EXPECT_EQ(run.status, FLASH_EXIT_NO_DEVICE);
    EXPECT_NE(run.err.find("korvat-flash: the device on USB answered, but not with a usable "
                           "version reply (see above): nothing was written\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("failed at the version check"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the version reply held 4 bytes"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("attempts spent: 1 of 4"), std::string::npos) << run.err;
    ASSERT_FALSE(Device().Requests().empty());
    EXPECT_EQ(Device().Requests().back().payload, (std::vector<std::uint8_t>{0x00, 0x02}));
}

TEST_F(FlashOnSimulatedUsb, BadHexFileSendsNothing)
{
    const TTempFile file("cli_bad", ".hex");
    const std::string& path = file.Path();
    std::ofstream(path) << ":0400000001020304F2\nnot a record\n:00000001FF\n";
    const TFlashRun run = Run({"--hex", path});
    EXPECT_EQ(run.status, FLASH_EXIT_USAGE);
    EXPECT_NE(run.err.find(path + ":2: line does not begin with ':'"), std::string::npos)
        << run.err;
    EXPECT_TRUE(ksim::d2xx::SimCalls().empty()) << "the library was not even asked";
}

TEST_F(FlashOnSimulatedUsb, ListShowsDevicesAndTheTarget)
{
    ksim::d2xx::SimSetDevices({"Other", "Nembra"});
    const TFlashRun run = Run({"list"});
    EXPECT_EQ(run.status, FLASH_EXIT_OK);
    EXPECT_NE(run.out.find("  0      Other                             KV000001          no\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  1      Nembra                            KV000002          yes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Serial ports:"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(FlashOnSimulatedUsb, SaysWhatIsWrittenToWhatBeforeWriting)
{
    // The first version reply fails its checksum: -v names the retry.
    Device().Faults().corruptNextReplies = 1;
    const TFlashRun run = Run({"--fast", "-v"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    char version[32];
    const auto& v = Device().Config().version;
    std::snprintf(version, sizeof version, "%02X %02X %02X %02X", v[0], v[1], v[2], v[3]);
    const std::string expected[] = {
        // The digest is sha256sum's of firmware/korvat.hex, as the build took it.
        "korvat-flash: image: embedded korvat.hex; 8470 image bytes; SHA-256 "
        "a49377f2cb822f63aeddb9caa12bbd9bf30d8fdc8bf76d1edacbbb2652a49855 (of korvat.hex as "
        "built)\n",
        "korvat-flash: link: USB through the D2XX library, 9600 baud 8N1",
        "korvat-flash: retry: version request, attempt 2 of 4\n",
        "korvat-flash: device: Nembra, serial number KV000001, on USB; bootloader version "
        "reply " + std::string(version) + "\n",
        "korvat-flash: link statistics: ",
    };
    std::size_t at = 0;
    for (const std::string& line : expected) {
        const std::size_t found = run.err.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\nin order in:\n" << run.err;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(run.err.find("retry:"), run.err.rfind("retry:")) << "one retry: " << run.err;
    // The device line comes before the first erase's progress.
    EXPECT_LT(run.err.find("korvat-flash: device:"), run.err.find("phase: erase"));
}

TEST_F(FlashOnSimulatedUsb, LostMidRunSaysWhatIsOnTheDeviceAndThatTheBootloaderIsIntact)
{
    struct TCase {
        const char* name;
        std::uint32_t unplugAfter;  // requests handled, the version's included
        const char* onDevice;
    };
    const TCase cases[] = {
        {"during the erase", 51, "  on the device: 49 of 120 blocks erased (0x0200-0x0E3F); nothing written\n"},
        {"during the program-memory pass", 1 + 120 + 10, "  on the device: program memory erased and written from 0x0200 up to 0x"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProcessState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
        Device().Faults().unplugAfterRequests = c.unplugAfter;
        const TFlashRun run = Run({"--fast"});
        EXPECT_EQ(run.status, FLASH_EXIT_PROGRAMMING_ERROR);
        EXPECT_NE(run.err.find(c.onDevice), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("  the bootloader (0x0000-0x01FF) is intact: nothing below 0x0200 "
                               "is ever erased or written\nkorvat-flash: the device holds no "
                               "complete firmware: run the upgrade again\n"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(Device().Violations().empty());
    }
}


// A device that is not the simulated one, as the core would see it; the
// simulated library stands in for it on the wire.
TConnectedDeviceFacts RealUsbDevice()
{
    return TConnectedDeviceFacts{TDeviceRoute::USB, false, false};
}

std::size_t WritesToTheChip()
{
    std::size_t writes = 0;
    for (const KorvatSimCall& call : ksim::d2xx::SimCalls()) {
        writes += std::string(call.name) == "FT_Write" ? 1 : 0;
    }
    return writes;
}

TEST_F(FlashOnSimulatedUsb, TheStandInIsNotWrittenToARealDeviceUnasked)
{
    ASSERT_TRUE(EMBEDDED_IMAGE_IS_STAND_IN) << "this build must carry the stand-in";
    InstallConnectedDeviceProbe(&RealUsbDevice);
    const TFlashRun run = Run({"--fast"});
    EXPECT_EQ(run.status, FLASH_EXIT_USAGE);
    EXPECT_NE(run.err.find(STAND_IN_REFUSAL), std::string::npos) << run.err;
    // It speaks to an end user: what this copy is and what to ask for, no build option.
    EXPECT_NE(run.err.find("stand-in firmware for testing"), std::string::npos);
    EXPECT_NE(run.err.find("made with the device's\n  firmware"), std::string::npos);
    EXPECT_EQ(run.err.find("-DKORVAT"), std::string::npos);
    EXPECT_NE(run.err.find("--allow-stand-in"), std::string::npos);
    EXPECT_EQ(run.out, "");
    // Connecting opened and set up the chip; not one byte went to the device.
    EXPECT_EQ(WritesToTheChip(), 0u);
    EXPECT_TRUE(Device().Requests().empty());
    EXPECT_FALSE(Device().InBootloader());
}

TEST_F(FlashOnSimulatedUsb, TheStandInIsWrittenToARealDeviceWithConsent)
{
    InstallConnectedDeviceProbe(&RealUsbDevice);
    const TFlashRun run = Run({"--fast", "--allow-stand-in"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.out, "Programming Succesfull\n");
    ExpectDeviceHoldsEmbeddedImage(Device());
}

TEST_F(FlashOnSimulatedUsb, TheSimulatedLibraryIsKnownWithoutBeingTold)
{
    // No probe: the loaded library's own entry points decide.
    const TFlashRun run = Run({"--fast"});
    ASSERT_EQ(run.status, FLASH_EXIT_OK) << run.err;
    EXPECT_EQ(run.err.find("stand-in"), std::string::npos) << run.err;
}

}  // namespace
