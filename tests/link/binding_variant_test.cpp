// The binding against a missing library and against libraries that lack one
// entry point. Built once per case, each run with its own library folder.

#include <gtest/gtest.h>

#include "app/window_operations.h"
#include "link_test_support.h"

namespace {

// The slots in lookup order, as CFTDI fills them.
std::vector<void*> SlotsInLookupOrder(const CFTDI& f)
{
    // The position in this list is what the tests compare with FILLED, so the order must stay that
    // of the lookup. Counting from 0, pPurge stands at 7 and pGetDeviceInfoDetail at 20, the last
    // of 21. Those two positions are the FILLED values of the builds that lack these names.
    return {reinterpret_cast<void*>(f.pWrite),
            reinterpret_cast<void*>(f.pRead),
            reinterpret_cast<void*>(f.pOpen),
            reinterpret_cast<void*>(f.pOpenEx),
            reinterpret_cast<void*>(f.pListDevices),
            reinterpret_cast<void*>(f.pClose),
            reinterpret_cast<void*>(f.pResetDevice),
            reinterpret_cast<void*>(f.pPurge),
            reinterpret_cast<void*>(f.pSetTimeouts),
            reinterpret_cast<void*>(f.pGetQueueStatus),
            reinterpret_cast<void*>(f.pSetBaudRate),
            reinterpret_cast<void*>(f.pGetDriverVersion),
            reinterpret_cast<void*>(f.pGetLibraryVersion),
            reinterpret_cast<void*>(f.pGetBitMode),
            reinterpret_cast<void*>(f.pSetBitMode),
            reinterpret_cast<void*>(f.pGetLatencyTimer),
            reinterpret_cast<void*>(f.pSetLatencyTimer),
            reinterpret_cast<void*>(f.pSetDataCharacteristics),
            reinterpret_cast<void*>(f.pCreateDeviceInfoList),
            reinterpret_cast<void*>(f.pGetDeviceInfo),
            reinterpret_cast<void*>(f.pGetDeviceInfoDetail)};
}

// What this build's library folder holds.
// Each build names its own suite, so CTest keeps the four apart.
#if KORVAT_VARIANT == 0
#define BindingVariant BindingWithoutLibrary
// FILLED is the number of leading slots expected to be non-null. Without a library not even the
// first lookup can succeed.
constexpr std::size_t FILLED = 0;
const char* const DIAGNOSTIC = "Error: Can't Load Ftd2xx.dll";
constexpr TConnectionOutcome OUTCOME = TConnectionOutcome::LIBRARY_MISSING;
#elif KORVAT_VARIANT == 1
// The macro swaps the token BindingVariant wherever it stands alone, so the alias and the TEST_F
// lines below take this build's suite name.
#define BindingVariant BindingWithoutFtWrite
// FT_Write is looked up first, so its absence leaves the same empty table as a missing library.
// The diagnostic and the outcome tell the two apart.
constexpr std::size_t FILLED = 0;
const char* const DIAGNOSTIC = "Error: Can't Find FT_Write";
constexpr TConnectionOutcome OUTCOME = TConnectionOutcome::ENTRY_POINT_MISSING;
#elif KORVAT_VARIANT == 2
#define BindingVariant BindingWithoutFtPurge
// Seven names come before FT_Purge and are found. The thirteen after it stay null as well, since
// the lookup ends at the gap instead of skipping it.
constexpr std::size_t FILLED = 7;
const char* const DIAGNOSTIC = "Error: Can't Find FT_Purge";
constexpr TConnectionOutcome OUTCOME = TConnectionOutcome::ENTRY_POINT_MISSING;
#else
#define BindingVariant BindingWithoutFtGetDeviceInfoDetail
// The missing name is the last one looked up, so 20 of the 21 slots are filled and the binding
// still counts as failed.
constexpr std::size_t FILLED = 20;
const char* const DIAGNOSTIC = "Error: Can't Find FT_GetDeviceInfoDetail";
constexpr TConnectionOutcome OUTCOME = TConnectionOutcome::ENTRY_POINT_MISSING;
#endif

// The fixture's own name differs from BindingVariant, so the macro leaves it alone. The alias
// below it then expands to this build's suite name.
class BindingVariantTest : public ::testing::Test {
protected:
    // Detection writes its labels and buttons into window_, which is how the tests read them back.
    void SetUp() override { hooks_.InstallWindow(&window_); }
    TScopedHooks hooks_{TScopedHooks::FRESH};
    TVirtualClock clock_;
    // Built from clock_, so it must be declared after it. Destruction runs the other way round and
    // takes the scope down before its clock.
    TScopedClock scoped_{clock_};
    TWindowState window_;
};
using BindingVariant = BindingVariantTest;

TEST_F(BindingVariant, LookupStopsAtTheFirstMissingNameWithOneDiagnostic)
{
    // The log must exist before ftdi, because constructing CFTDI runs the lookup and emits the
    // diagnostic.
    TDiagnosticLog log;
    CFTDI ftdi;
    // The whole list is compared, so a second text fails the test just as a wrong one does.
    EXPECT_EQ(log.Texts(), std::vector<std::string>{DIAGNOSTIC});
    const std::vector<void*> slots = SlotsInLookupOrder(ftdi);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE("lookup position " + std::to_string(i));
        // Checks both directions. With FILLED at 7, position 6 must hold a pointer, while 7 and
        // everything after it must be null.
        EXPECT_EQ(slots[i] != nullptr, i < FILLED);
    }
#if KORVAT_VARIANT == 0
    // No library at all is no simulated one either.
    EXPECT_FALSE(ftdi.IsSimulatedLibrary());
#endif
}

TEST_F(BindingVariant, DeviceIsNeverDetected)
{
    // Repeated ticks show that a failed load is not taken for a finished detection, and that later
    // ticks change nothing.
    for (int tick = 0; tick < 3; ++tick) {
        DetectUsbDevice();
    }
    EXPECT_FALSE(UsbDetectionDone);
    // The label holds exactly 21 spaces here, not an empty string, so the comparison is sensitive
    // to the length.
    EXPECT_EQ(window_.label3Text, std::string(21, ' '));
    EXPECT_FALSE(window_.button2Visible);
    EXPECT_EQ(UsbDeviceHandle, nullptr);
    // The attempt ends before any of the waits that go through the clock.
    EXPECT_EQ(clock_.SleepCount(), 0u);
    // A front end learns why from the record, not from the window.
    EXPECT_EQ(LastConnectionOutcome(), OUTCOME);
}

#if KORVAT_VARIANT <= 1
// With no slot filled, every guarded call refuses: one text, status 1.
TEST_F(BindingVariant, EveryGuardedCallReportsItsNameAndReturnsOne)
{
    // Constructed before the log, so the lookup's own diagnostic does not land among the texts
    // checked below.
    CFTDI ftdi;
    TDiagnosticLog log;
    DWORD d = 0;
    std::uint8_t b = 0;
    std::uint8_t data[4] = {};
    FT_HANDLE h = nullptr;
    // Lambdas without captures convert to plain function pointers, so one signature serves
    // wrappers with different argument lists. Each lambda uses the parameters its call needs and
    // ignores the rest.
    struct TCase {
        const char* name;
        int (*call)(CFTDI&, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*);
    };
    // The name doubles as the expected text: the entry "FT_Read" must produce "FT_Read is not
    // valid!". A new entry therefore needs the exact name its wrapper reports.
    const TCase cases[] = {
        {"FT_OpenEx", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t* p, FT_HANDLE*) { return f.OpenEx(p, 2); }},
        {"FT_ListDevices", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.ListDevices(d, nullptr, FT_LIST_NUMBER_ONLY); }},
        {"FT_Close", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.Close(); }},
        {"FT_Read", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t* p, FT_HANDLE*) { return f.Read(p, 1, d); }},
        {"FT_Write", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t* p, FT_HANDLE*) { return f.Write(p, 1, d); }},
        {"FT_ResetDevice", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.ResetDevice(); }},
        {"FT_SetTimeouts", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.SetTimeouts(300, 300); }},
        {"FT_GetQueueStatus", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.GetQueueStatus(d); }},
        {"FT_SetBaudRate", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.SetBaudRate(9600); }},
        {"FT_GetDriverVersion", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.GetDriverVersion(d); }},
        {"FT_GetLibraryVersion", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.GetLibraryVersion(d); }},
        {"FT_GetBitMode", [](CFTDI& f, DWORD*, std::uint8_t* b, std::uint8_t*, FT_HANDLE*) { return f.GetBitMode(b); }},
        {"FT_SetBitMode", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.SetBitMode(0xC4, 0x20); }},
        {"FT_GetLatencyTimer", [](CFTDI& f, DWORD*, std::uint8_t* b, std::uint8_t*, FT_HANDLE*) { return f.GetLatencyTimer(b); }},
        {"FT_SetLatencyTimer", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.SetLatencyTimer(1); }},
        {"FT_SetDataCharacteristics", [](CFTDI& f, DWORD*, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.SetDataCharacteristics(8, 0, 0); }},
        {"FT_CreateDeviceInfoList", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t*, FT_HANDLE*) { return f.CreateDeviceInfoList(d); }},
        {"FT_GetDeviceInfoDetail", [](CFTDI& f, DWORD* d, std::uint8_t*, std::uint8_t* p, FT_HANDLE* h) { return f.GetDeviceInfoDetail(0, d, d, d, d, p, p, h); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The texts pile up in one static list. Without the clear, the second case would find two
        // texts where one is expected.
        log.Texts().clear();
        EXPECT_EQ(c.call(ftdi, &d, &b, data, &h), 1);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{std::string(c.name) + " is not valid!"});
    }
    // The byte link turns the refusals into failures.
    EXPECT_EQ(UsbWriteBytes(&ftdi, data, 1), 2);
}
#endif

}  // namespace
