// The binding and the USB connection against the simulated D2XX library.

#include <algorithm>
#include <fstream>

#include "device/korvat_device.h"
#include "sim_fixture.h"
#include "support/temp_dir.h"

using namespace ksim::d2xx;

namespace {

// Gives the matching calls in the order made since the record was last cleared, so an index into
// the result counts calls of that one function.
std::vector<KorvatSimCall> CallsNamed(const char* name)
{
    std::vector<KorvatSimCall> calls;
    for (const KorvatSimCall& c : SimCalls()) {
        if (std::string(c.name) == name) calls.push_back(c);
    }
    return calls;
}

// The caption before detection has written to it. Comparing with it tells an untouched caption
// from one that was emptied because no device was found.
const std::string INITIAL_LABEL3(21, ' ');

using Binding = SimD2xxTest;

TEST_F(Binding, LoadsTheSimulatedLibraryByNameWithEverySlotFilled)
{
    // Created before the binding is loaded, so that a message about a missing entry point would be
    // caught.
    TDiagnosticLog log;
    EnsureFtdi();
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_NE(Ftdi->pOpen, nullptr);
    EXPECT_NE(Ftdi->pPurge, nullptr);
    EXPECT_NE(Ftdi->pGetDeviceInfo, nullptr);
    EXPECT_NE(Ftdi->pGetDeviceInfoDetail, nullptr);
    CFTDI* first = Ftdi;
    // A second call must keep the existing object: the same pointer and an instance count still at
    // 1.
    EnsureFtdi();
    EXPECT_EQ(Ftdi, first);
    EXPECT_EQ(FtdiInstanceCount, 1);
}

TEST_F(Binding, KnowsTheSimulatedLibraryByItsControlEntryPoint)
{
    EnsureFtdi();
    EXPECT_TRUE(Ftdi->IsSimulatedLibrary());
}

// The wrapper passes on whatever UsbDeviceHandle holds at the time of the call. The first
// ResetDevice therefore reaches the library with a null handle and gets FT_INVALID_HANDLE back;
// after OpenEx has stored a handle, the second one carries it.
TEST_F(Binding, SuccessfulOpenExChangesTheHandleOfEveryLaterCall)
{
    EnsureFtdi();
    // Before the open, calls that need a device pass the empty handle.
    EXPECT_EQ(Ftdi->ResetDevice(), static_cast<int>(FT_INVALID_HANDLE));
    // Those that need none work already.
    DWORD count = 0;
    DWORD version = 0;
    EXPECT_EQ(Ftdi->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Ftdi->GetLibraryVersion(&version), 0);
    EXPECT_EQ(Ftdi->CreateDeviceInfoList(&count), 0);
    char serial[16] = {};
    char description[64] = {};
    DWORD flags = 0, type = 0, id = 0, loc = 0;
    FT_HANDLE h = nullptr;
    EXPECT_EQ(Ftdi->GetDeviceInfoDetail(0, &flags, &type, &id, &loc, serial, description, &h), 0);
    EXPECT_STREQ(description, "Nembra");

    char target[] = "Nembra";
    ASSERT_EQ(Ftdi->OpenEx(target, FT_OPEN_BY_DESCRIPTION), 0);
    ASSERT_NE(UsbDeviceHandle, nullptr);
    EXPECT_EQ(Ftdi->ResetDevice(), 0);
    const auto resets = CallsNamed("FT_ResetDevice");
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].args[0], 0u);
    EXPECT_EQ(resets[1].args[0], reinterpret_cast<std::uintptr_t>(UsbDeviceHandle));
}

TEST_F(Binding, LastObjectGoingClosesTheDevice)
{
    Connect();
    // Saved first, because deleting the last object empties UsbDeviceHandle, and the value is
    // needed to show that FT_Close got the right one.
    const auto handle = reinterpret_cast<std::uintptr_t>(UsbDeviceHandle);
    delete Ftdi;
    // The global still points at the deleted object, so it is emptied before teardown can use it.
    Ftdi = nullptr;
    EXPECT_EQ(FtdiInstanceCount, 0);
    EXPECT_EQ(UsbDeviceHandle, nullptr);
    const auto closes = CallsNamed("FT_Close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].args[0], handle);
    EXPECT_EQ(SimSettings(0).open, 0);
}

using Connection = SimD2xxTest;

TEST_F(Connection, AttachedTargetIsFoundOpenedAndConfiguredInOrder)
{
    // With no bits reported, the mask written later is just its fixed part, 0xC4.
    SimSetBitModeAnswer(0, 0x00);
    DetectUsbDevice();
    EXPECT_TRUE(UsbDetectionDone);
    EXPECT_EQ(window_.label3Text, "USB Connected");
    EXPECT_TRUE(window_.button2Visible);
    EXPECT_NE(UsbDeviceHandle, nullptr);
    const std::vector<std::string> expected = {
        "FT_GetDeviceInfoDetail", "FT_ListDevices", "FT_ListDevices", "FT_OpenEx",
        "FT_ResetDevice", "FT_SetLatencyTimer", "FT_GetBitMode", "FT_SetBitMode",
        "FT_SetTimeouts", "FT_SetBaudRate", "FT_SetDataCharacteristics",
        // Whatever the device sent before this run is discarded.
        "FT_Purge"};
    EXPECT_EQ(SimCallNames(), expected);
    // The indexes below follow the expected list above: 1 is the count, 2 the listing by
    // description and 3 the open.
    const auto calls = SimCalls();
    EXPECT_EQ(calls[1].args[2], FT_LIST_NUMBER_ONLY);
    EXPECT_EQ(calls[2].args[2], FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION);
    EXPECT_STREQ(calls[3].text, "Nembra");
    EXPECT_EQ(calls[3].args[1], FT_OPEN_BY_DESCRIPTION);
    const KorvatSimChipSettings s = SimSettings(0);
    EXPECT_EQ(s.open, 1);
    EXPECT_EQ(s.resets, 1);
    EXPECT_EQ(s.latency, 1);
    EXPECT_EQ(s.bitMask, 0xC4);
    EXPECT_EQ(s.bitMode, 0x20);
    EXPECT_EQ(s.readTimeout, 300);
    EXPECT_EQ(s.writeTimeout, 300);
    EXPECT_EQ(s.baudRate, 9600);
    EXPECT_EQ(s.wordLength, 8);
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.parity, 0);
    // One 100 ms pause before the listing, none after a good one.
    EXPECT_EQ(clock_.SleepCount(), 1u);
    EXPECT_EQ(clock_.SleptMicros(), 100'000u);

    // Later ticks call nothing.
    SimClearCalls();
    DetectUsbDevice();
    DetectUsbDevice();
    EXPECT_TRUE(SimCalls().empty());
}

// Detection runs once. With a count of zero it ends before the pause and the listing, but still
// sets UsbDetectionDone, so a device attached later makes no difference to the following ticks.
TEST_F(Connection, NoDeviceEmptiesTheCaptionAndALaterDeviceIsNotNoticed)
{
    SimSetDevices({});
    DetectUsbDevice();
    EXPECT_TRUE(UsbDetectionDone);
    EXPECT_EQ(window_.label3Text, "");
    EXPECT_FALSE(window_.button2Visible);
    EXPECT_TRUE(CallsNamed("FT_OpenEx").empty());
    EXPECT_EQ(clock_.SleepCount(), 0u);

    SimSetDevices({"Nembra"});
    SimClearCalls();
    DetectUsbDevice();
    EXPECT_TRUE(SimCalls().empty());
    EXPECT_EQ(UsbDeviceHandle, nullptr);
}

// The name must match exactly: other case, one letter more or less, or a trailing blank is another
// device. The open is tried even without a match and fails, since no attached device has that
// description. The caption keeps its initial blanks, unlike the emptied one when there is no
// device at all.
TEST_F(Connection, OnlyOtherDevicesAreListedAtMostTwentyAttemptsThenTheOpenFails)
{
    struct TCase {
        std::vector<std::string> devices;
        std::size_t listings;
    };
    // With one device attached the list is fetched 20 times, with two or three devices 10 times.
    const TCase cases[] = {
        {{"nembra"}, 20},
        {{"Nembra2"}, 20},
        {{"Nembr"}, 20},
        {{"NEMBRA", "Nembra "}, 10},
        {{"FT232R USB UART", "Dual RS232", "Nembrax"}, 10},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.devices[0]);
        // Link state, model and window all start afresh for each row; otherwise calls and captions
        // of the row before would be counted again.
        ResetLinkState();
        SimReset();
        SimSetTimeSource(&VirtualClockNow, &clock_);
        window_ = TWindowState{};
        SimSetDevices(c.devices);
        EnsureFtdi();
        EXPECT_EQ(ConnectUsbDevice(Ftdi), 1);
        // The count, then the listings.
        EXPECT_EQ(CallsNamed("FT_ListDevices").size(), 1 + c.listings);
        EXPECT_EQ(CallsNamed("FT_OpenEx").size(), 1u);
        EXPECT_EQ(window_.label3Text, INITIAL_LABEL3);
        EXPECT_FALSE(window_.button2Visible);
        EXPECT_EQ(UsbDeviceHandle, nullptr);
    }
}

// What the detection records for a front end to explain, beside what it shows.
TEST_F(Connection, OutcomeIsRecordedForEveryEnding)
{
    struct TCase {
        const char* name;
        std::vector<std::string> devices;
        std::int32_t openFault;  // KORVAT_SIM_OPEN_FAILS, 0 for none
        TConnectionOutcome outcome;
    };
    const TCase cases[] = {
        {"target attached", {"Nembra"}, 0, TConnectionOutcome::CONNECTED},
        {"no FTDI device", {}, 0, TConnectionOutcome::NO_FTDI_DEVICE},
        {"other devices only", {"FT232R USB UART"}, 0, TConnectionOutcome::NO_TARGET_DEVICE},
        {"target does not open", {"Nembra"}, 1, TConnectionOutcome::OPEN_FAILED},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProcessState();
        hooks_.InstallWindow(&window_);
        SimReset();
        SimSetTimeSource(&VirtualClockNow, &clock_);
        SimSetDevices(c.devices);
        if (c.openFault != 0) {
            SimSetFault(KORVAT_SIM_OPEN_FAILS, c.openFault);
        }
        // Shows that the outcome checked after detection belongs to this row and is not left over
        // from the one before.
        EXPECT_EQ(LastConnectionOutcome(), TConnectionOutcome::NONE);
        DetectUsbDevice();
        EXPECT_EQ(LastConnectionOutcome(), c.outcome);
        EXPECT_EQ(UsbDeviceConnected(), c.outcome == TConnectionOutcome::CONNECTED);
    }
}

// Two FT_ListDevices calls are the count and a single listing. The target sits at index 1, and
// only that device may be opened.
TEST_F(Connection, TargetSecondOfTwoIsFoundOnTheFirstListing)
{
    SimSetDevices({"FT232R USB UART", "Nembra"});
    DetectUsbDevice();
    EXPECT_EQ(CallsNamed("FT_ListDevices").size(), 2u);
    EXPECT_EQ(window_.label3Text, "USB Connected");
    EXPECT_EQ(SimSettings(1).open, 1);
    EXPECT_EQ(SimSettings(0).open, 0);
}

// The fault count of -1 does not run out, so all 20 listings fail. With the count that makes 21
// calls, and the pauses add up to 100 ms + 20 * 500 ms = 10.1 s of virtual time. The open goes by
// description and needs no listing, so it succeeds, while the caption, which changes on a match,
// stays as it was.
TEST_F(Connection, EveryListingFailingCostsTwentyAttemptsAndPausesThenStillOpens)
{
    SimSetFault(KORVAT_SIM_LISTINGS_FAIL, -1);
    DetectUsbDevice();
    EXPECT_EQ(CallsNamed("FT_ListDevices").size(), 21u);
    EXPECT_EQ(clock_.SleepCount(), 21u);
    EXPECT_EQ(clock_.SleptMicros(), 100'000u + 20 * 500'000u);
    EXPECT_EQ(CallsNamed("FT_OpenEx").size(), 1u);
    EXPECT_NE(UsbDeviceHandle, nullptr);
    EXPECT_EQ(window_.label3Text, INITIAL_LABEL3);
}

// The value given with this fault is the status the count returns. A failed count is treated like
// a count of zero: the caption is emptied and no listing follows.
TEST_F(Connection, FailedCountEndsAsNoDevice)
{
    SimSetFault(KORVAT_SIM_COUNT_STATUS, static_cast<std::int32_t>(FT_IO_ERROR));
    EnsureFtdi();
    EXPECT_EQ(ConnectUsbDevice(Ftdi), 1);
    EXPECT_EQ(window_.label3Text, "");
    EXPECT_EQ(CallsNamed("FT_ListDevices").size(), 1u);
}

// Fault 1 fails without leaving a handle, so there is nothing to close. Fault 2 fails but leaves
// one, which must be closed exactly once. Either way the handle ends up null and configuration
// does not start.
TEST_F(Connection, FailedOpenClosesAStoredHandleAndLeavesItEmpty)
{
    for (const std::int32_t fault : {1, 2}) {
        SCOPED_TRACE(fault);
        ResetLinkState();
        SimReset();
        window_ = TWindowState{};
        SimSetFault(KORVAT_SIM_OPEN_FAILS, fault);
        EnsureFtdi();
        EXPECT_EQ(ConnectUsbDevice(Ftdi), 1);
        EXPECT_EQ(UsbDeviceHandle, nullptr);
        EXPECT_EQ(CallsNamed("FT_Close").size(), fault == 2 ? 1u : 0u);
        EXPECT_TRUE(CallsNamed("FT_ResetDevice").empty());
        // The match was shown before the open.
        EXPECT_EQ(window_.label3Text, "USB Connected");
        EXPECT_TRUE(window_.button2Visible);
    }
}

// The mask is (reported & 0x31) | 0xC4. A reported 0x10 keeps its bit and gives 0xD4; 0xCE has
// none of the three bits and gives 0xC4; 0xFF gives 0x31 | 0xC4 = 0xF5.
TEST_F(Connection, BitModeMaskKeepsBitsFiveFourAndZeroOfTheReportedMode)
{
    struct TCase {
        int reported;  // -1: FT_GetBitMode fails
        int mask;
    };
    const TCase cases[] = {{0x00, 0xC4}, {0xFF, 0xF5}, {0x0A, 0xC4}, {0x31, 0xF5},
                           {0xCE, 0xC4}, {0x10, 0xD4}, {-1, 0xC4}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reported);
        ResetLinkState();
        SimReset();
        if (c.reported < 0) {
            // The answer is 0xFF while the call fails, so using it by mistake would give 0xF5. The
            // expected 0xC4 shows that a failed call counts as no bits reported.
            SimSetBitModeAnswer(0, 0xFF);
            SimSetFault(KORVAT_SIM_GET_BIT_MODE_FAILS, 1);
        } else {
            SimSetBitModeAnswer(0, static_cast<std::uint8_t>(c.reported));
        }
        EnsureFtdi();
        ASSERT_EQ(ConnectUsbDevice(Ftdi), 0);
        EXPECT_EQ(SimSettings(0).bitMask, c.mask);
        EXPECT_EQ(SimSettings(0).bitMode, 0x20);
    }
}

// The connection gives up right after the count, before any listing could write past the list, and
// shows the same empty caption as with no device, although each of the 63 is the target.
TEST_F(Connection, TooManyDevicesForTheListEndAsNoDevice)
{
    SimSetDevices(std::vector<std::string>(63, "Nembra"));
    EnsureFtdi();
    EXPECT_EQ(ConnectUsbDevice(Ftdi), 1);
    EXPECT_EQ(CallsNamed("FT_ListDevices").size(), 1u);
    EXPECT_EQ(window_.label3Text, "");
    EXPECT_FALSE(SimListOverrun());
}

TEST_F(Connection, DevicesPluggedInBetweenCountAndListingDoNotOverrunTheList)
{
    // Two more than counted: a list of only n + 1 buffers would be overrun.
    for (const std::size_t counted : {std::size_t{1}, std::size_t{61}}) {
        SCOPED_TRACE(counted);
        ResetLinkState();
        SimReset();
        window_ = TWindowState{};
        std::vector<std::string> devices(counted, "Other");
        // The target is the last of the counted devices; with a count of 1 it is the only one.
        devices.back() = "Nembra";
        SimSetDevices(devices);
        // Two devices appear after the count, so with 61 counted the library lists 63. The list
        // must therefore have room beyond the number counted.
        SimSetFault(KORVAT_SIM_DEVICES_ADDED_AT_LISTING, 2);
        EnsureFtdi();
        EXPECT_EQ(ConnectUsbDevice(Ftdi), 0);
        EXPECT_FALSE(SimListOverrun());
        EXPECT_EQ(window_.label3Text, "USB Connected");
    }
}

}  // namespace

namespace {

using Scenario = SimD2xxTest;

// Returns the path of the written file. The stream is a temporary that closes at the end of its
// statement, so the text is complete before the path is handed to the loader.
std::string WriteScenario(const std::string& text)
{
    const std::string path = TestPath("scenario.txt");
    std::ofstream(path) << text;
    return path;
}

// The bit mode from the file reaches the second device: 0x31 | 0xC4 = 0xF5. The two failed
// listings cost 500 ms each on top of the first 100 ms, 1.1 s in all.
TEST_F(Scenario, FileSetsDevicesBitModeAndFaults)
{
    ASSERT_TRUE(SimLoadScenario(WriteScenario("# two devices\n"
                                              "device = FT232R USB UART\n"
                                              "device = Nembra, KV123\n"
                                              "bit_mode = 0x31\n"
                                              "fault.listings_fail = 2\n")));
    SimSetTimeSource(&VirtualClockNow, &clock_);
    DetectUsbDevice();
    EXPECT_EQ(window_.label3Text, "USB Connected");
    EXPECT_EQ(SimSettings(1).bitMask, 0xF5);
    // Two failed listings, then the good one.
    EXPECT_EQ(clock_.SleptMicros(), 100'000u + 2 * 500'000u);
}

// An empty file loads and leaves the setting off. Only 0 and 1 are accepted; a 2 makes the whole
// load fail, so the device is not looked at for that row.
TEST_F(Scenario, SetsWhetherTheDeviceAnswersMalformedRequests)
{
    struct Case {
        const char* text;
        bool loads;
        bool acknowledge;
    };
    const Case cases[] = {
        {"", true, false},
        {"acknowledge_malformed = 0\n", true, false},
        {"acknowledge_malformed = 1\n", true, true},
        {"acknowledge_malformed = 2\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SimReset();
        EXPECT_EQ(SimLoadScenario(WriteScenario(c.text)), c.loads);
        if (c.loads) {
            ASSERT_NE(SimDevice(0), nullptr);
            EXPECT_EQ(SimDevice(0)->Config().acknowledgeMalformed, c.acknowledge);
        }
    }
}

// One bad line rejects the file as a whole: the valid device line before it has no effect either,
// and detection still finds the default Nembra.
TEST_F(Scenario, BadLineLeavesTheDefault)
{
    EXPECT_FALSE(SimLoadScenario(WriteScenario("device = Other\nfault.no_such = 1\n")));
    DetectUsbDevice();
    EXPECT_EQ(window_.label3Text, "USB Connected");
}

}  // namespace
