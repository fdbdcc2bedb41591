// korvat-flash doctor's checks on given facts (no system): a table of
// systems and the status each check must reach, the EEPROM's CBUS rule, the
// exit status, and the --json shape scripts read.

#include "app/doctor.h"
#include "cli/doctor_command.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Facts given by the test; every call counts, so a test can see what the
// checks asked for.
class TGivenFacts : public TDoctorFacts {
public:
    // Starts as the libftdi1 provider, loaded. The last two strings are the library names searched
    // for; NoLibrary keeps them while clearing the rest, because its expected message names both.
    TD2xxProviderFact provider{true, "libftdi1", "/usr/lib/korvat-firmware/d2xx/libkorvat-d2xx-ftdi1.so", "1.5.0", "",
                                "libftd2xx.so", "libkorvat-d2xx-ftdi1.so"};
    std::vector<TFtdiChipFact> chips;
    std::map<std::string, std::string> rules;  // folder -> the rule's text
    std::vector<TProcessFact> managers;
    TEepromFact eeprom;
    // Counts ReadEeprom calls only; the other answers are given without counting.
    int eepromReads = 0;

    TD2xxProviderFact D2xxProvider() override { return provider; }
    std::vector<TFtdiChipFact> FtdiChips() override { return chips; }
    // NoRule expects its message to list both folders in this order.
    std::vector<std::string> UdevRuleFolders() override { return {"/etc/udev/rules.d", "/usr/lib/udev/rules.d"}; }
    bool ReadUdevRule(const std::string& folder, std::string* text) override
    {
        const auto found = rules.find(folder);
        // A folder without an entry stands for one without the rule file: the result is false and
        // *text stays as the caller left it.
        if (found == rules.end()) return false;
        *text = found->second;
        return true;
    }
    std::vector<TProcessFact> ProcessesNamed(const std::string& name) override
    {
        // Any other name gets an empty list, so the managers are seen only by a check that asks
        // for exactly "ModemManager".
        return name == "ModemManager" ? managers : std::vector<TProcessFact>{};
    }
    // The chip is ignored: with several targets, each gets the same EEPROM contents and adds to
    // the same counter.
    TEepromFact ReadEeprom(const TFtdiChipFact&) override
    {
        ++eepromReads;
        return eeprom;
    }
};

// A healthy system: the device's chip, open to this user, ftdi_sio, 1 ms,
// the current rule, an EEPROM with the driven pins in I/O mode.
TGivenFacts Healthy()
{
    TGivenFacts facts;
    TFtdiChipFact chip;
    chip.place = "USB 1-2";
    chip.bus = 1;
    chip.address = 2;
    chip.description = "Nembra";
    chip.serial = "KV000001";
    // Access is given by flags apart from the mode text, so a case can clear readWrite and still
    // expect "crw-rw-r-- root:root" in what was seen.
    chip.usbNode = {"/dev/bus/usb/001/002", true, true, "crw-rw-r-- root:root"};
    chip.driverKnown = true;
    chip.driver = "ftdi_sio";
    chip.tty = {"/dev/ttyUSB0", true, true, "crw-rw---- root:dialout"};
    chip.latencyTimerMs = 1;
    chip.modemManagerIgnores = true;
    facts.chips = {chip};
    // Only the second folder has the rule, so the check has to go on after the first one answers
    // false. The content matters too: OlderRule puts other text in this same place and expects a
    // warning.
    facts.rules["/usr/lib/udev/rules.d"] = "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    // The list is indexed by CBUS pin: 0x0A is shown as IOMODE and 0x02 as RXLED. The driven pins
    // CBUS2 and CBUS3 both hold 0x0A, so the check passes although CBUS1 is an LED output. The
    // final false selects the FT232R numbering.
    facts.eeprom = {true, "", "FT232R", "Nembra", "KV000001", {0x0A, 0x02, 0x0A, 0x0A, 0x05}, false};
    return facts;
}

// Finds a check by its exact name, so "other-programs" does not match "other-programs:KV000001".
// The pointer refers into the given vector and is valid only while that vector lives unchanged;
// null means there is no such check.
const TDoctorCheck* Find(const std::vector<TDoctorCheck>& checks, const std::string& name)
{
    for (const TDoctorCheck& check : checks) {
        if (check.name == name) return &check;
    }
    return nullptr;
}

// One row is one departure from Healthy(). The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores, as GoogleTest requires.
struct TSystemCase {
    const char* name;
    std::function<void(TGivenFacts&)> change;
    const char* check;             // the check that tells
    TDoctorStatus status;
    // Matched as a substring, so a row pins down the telling words and leaves the rest of the
    // sentence free.
    const char* seen;              // a part of what it says was seen
    // False in exactly the rows whose status is FAILURE: a warning alone does not keep an upgrade
    // from starting.
    bool upgradeCanStart;
};

class DoctorSystems : public ::testing::TestWithParam<TSystemCase> {};

TEST_P(DoctorSystems, TheTellingCheckSaysWhatWasSeen)
{
    const TSystemCase& c = GetParam();
    // A fresh system for each row, so no change carries over to the next.
    TGivenFacts facts = Healthy();
    c.change(facts);
    const std::vector<TDoctorCheck> checks = RunDoctorChecks(facts);
    const TDoctorCheck* check = Find(checks, c.check);
    // Must end the test here when the check is absent, since the lines below dereference the
    // pointer. The full report is printed to show which checks did run.
    ASSERT_NE(check, nullptr) << FormatDoctorText(checks);
    EXPECT_EQ(check->status, c.status) << FormatDoctorText(checks);
    EXPECT_NE(check->seen.find(c.seen), std::string::npos) << check->seen;
    // A warning or a failure must tell the user what to do; a pass may leave the advice empty.
    if (check->status != TDoctorStatus::PASS) {
        EXPECT_FALSE(check->advice.empty()) << c.check;
    }
    EXPECT_EQ(DoctorAllowsUpgrade(checks), c.upgradeCanStart) << FormatDoctorText(checks);
    // Covers the whole report, not just the row's own check: whatever the change, no check may
    // leave out what it saw.
    for (const TDoctorCheck& each : checks) {
        EXPECT_FALSE(each.seen.empty()) << each.name;
    }
}

const TSystemCase SYSTEMS[] = {
    {"AllWell", [](TGivenFacts&) {}, "eeprom", TDoctorStatus::PASS,
     "FT232R, description \"Nembra\", serial KV000001; CBUS0 IOMODE, CBUS1 RXLED, CBUS2 IOMODE", true},
    {"NoLibrary",
     [](TGivenFacts& f) {
         f.provider.loaded = false;
         // The two searched-for library names stay set, and the message quotes them.
         f.provider.provider = f.provider.path = f.provider.version = "";
     },
     "d2xx-library", TDoctorStatus::WARNING,
     "no D2XX library loads (neither FTDI's libftd2xx.so nor the libftdi1 provider libkorvat-d2xx-ftdi1.so)",
     true},
    {"SimulatedLibrary", [](TGivenFacts& f) { f.provider.provider = "simulated"; }, "d2xx-library",
     TDoctorStatus::WARNING, "no real device", true},
    {"NoChip", [](TGivenFacts& f) { f.chips.clear(); }, "ftdi-chips", TDoctorStatus::FAILURE,
     "no FTDI chip", false},
    {"ForeignChipOnly",
     [](TGivenFacts& f) {
         // An empty description is put into words, since quoting it would show nothing. With no
         // other chip present there is no target, hence a failure and not a pass with a remark.
         f.chips[0].description = "";
         f.chips[0].serial = "A10K3X";
     },
     "ftdi-chips", TDoctorStatus::FAILURE, "a chip with a blank description, serial A10K3X", false},
    {"ForeignBesideTarget",
     [](TGivenFacts& f) {
         // A copy of the target, so the two chips differ in description and serial alone. The
         // foreign one is mentioned, but the target beside it keeps the check at a pass.
         TFtdiChipFact other = f.chips[0];
         other.description = "FT232R USB UART";
         other.serial = "A50285BI";
         f.chips.push_back(other);
     },
     "ftdi-chips", TDoctorStatus::PASS, "also a chip described as \"FT232R USB UART\", serial A50285BI", true},
    {"NoUsbAccessTtyOpen", [](TGivenFacts& f) { f.chips[0].usbNode.readWrite = false; }, "usb-node",
     TDoctorStatus::WARNING, "may not open it; korvat-flash takes the tty", true},
    {"NoAccessAtAll",
     [](TGivenFacts& f) {
         // Both ways in are closed. The row above closes only the USB node and gets a warning,
         // because the tty is still a route for the upgrade.
         f.chips[0].usbNode.readWrite = false;
         f.chips[0].tty.readWrite = false;
     },
     "usb-node", TDoctorStatus::FAILURE, "/dev/bus/usb/001/002 (crw-rw-r-- root:root)", false},
    {"NoRule", [](TGivenFacts& f) { f.rules.clear(); }, "udev-rule", TDoctorStatus::WARNING,
     "no 70-korvat-ftdi.rules in /etc/udev/rules.d, /usr/lib/udev/rules.d", true},
    {"OlderRule", [](TGivenFacts& f) { f.rules["/usr/lib/udev/rules.d"] = "TAG+=\"uaccess\""; },
     "udev-rule", TDoctorStatus::WARNING, "older one", true},
    {"NoDriver",
     [](TGivenFacts& f) {
         // The tty is cleared along with the driver, as the port exists only while a serial driver
         // is bound. The USB node stays open, so an upgrade can still start.
         f.chips[0].driver = "";
         f.chips[0].tty = {};
     },
     "kernel-driver", TDoctorStatus::WARNING, "no driver is bound", true},
    {"ForeignDriver", [](TGivenFacts& f) { f.chips[0].driver = "vfio-pci"; }, "kernel-driver",
     TDoctorStatus::WARNING, "vfio-pci is bound", true},
    {"SlowLatency", [](TGivenFacts& f) { f.chips[0].latencyTimerMs = 16; }, "latency-timer",
     TDoctorStatus::WARNING, "16 ms", true},
    {"TtyHeld", [](TGivenFacts& f) { f.chips[0].holders = {{4242, "minicom"}}; }, "other-programs",
     TDoctorStatus::FAILURE, "minicom (pid 4242)", false},
    {"OtherUsersProcessesUnseen", [](TGivenFacts& f) { f.chips[0].holdersPartial = true; }, "other-programs",
     TDoctorStatus::PASS, "(other users' programs could not be looked at)", true},
    {"ModemManagerWouldProbe",
     [](TGivenFacts& f) {
         // The warning takes both facts: a running ModemManager and a device it is not told to
         // ignore. The next row has the same process with the ignore flag left on, and passes.
         f.managers = {{812, "ModemManager"}};
         f.chips[0].modemManagerIgnores = false;
     },
     "modemmanager", TDoctorStatus::WARNING, "would probe /dev/ttyUSB0", true},
    {"ModemManagerLeavesItAlone", [](TGivenFacts& f) { f.managers = {{812, "ModemManager"}}; },
     "modemmanager", TDoctorStatus::PASS, "leaves the device alone", true},
    // Windows: no nodes of ours; the drivers asked of the opened device.
    {"WindowsVcpPort",
     [](TGivenFacts& f) {
         f.chips[0].accessKnown = false;
         // The flags say that the question was put to the opened device; the answers follow
         // separately. Port number 7 is reported as COM7.
         f.chips[0].driverVersionAsked = f.chips[0].comPortAsked = true;
         f.chips[0].driverVersion = "2.12.36";
         f.chips[0].comPort = 7;
     },
     "com-port", TDoctorStatus::PASS, "COM7 (FTDI's VCP driver)", true},
    {"WindowsDeviceOpenElsewhere",
     [](TGivenFacts& f) {
         f.chips[0].accessKnown = false;
         // A holder without a known process: pid 0 and a general name. The expected text ends at
         // the name, where TtyHeld looks for "minicom (pid 4242)".
         f.chips[0].holders = {{0, "another program"}};
     },
     "other-programs", TDoctorStatus::FAILURE, "held open by another program", false},
    {"WindowsNoLibrary",
     [](TGivenFacts& f) {
         // The reset also empties the libftdi1 provider's name, so the message names FTD2XX.dll
         // alone, unlike the one in NoLibrary.
         f.provider = {};
         f.provider.libraryName = "FTD2XX.dll";
     },
     "d2xx-library", TDoctorStatus::WARNING, "FTD2XX.dll is not found", true},
    {"EepromUnreadable", [](TGivenFacts& f) { f.eeprom = {};
         // The reader's own error text is carried into the report, after "cannot be read: ".
         f.eeprom.error = "the read failed: timeout"; },
     "eeprom", TDoctorStatus::WARNING, "cannot be read: the read failed: timeout", true},
};

INSTANTIATE_TEST_SUITE_P(Doctor, DoctorSystems, ::testing::ValuesIn(SYSTEMS),
                         [](const auto& info) { return std::string(info.param.name); });

// Which CBUS functions count as I/O for the pins the set-up drives (CBUS2,
// CBUS3), in each family's numbering.
struct TCbusCase {
    const char* name;
    // Indexed by pin, so entries 2 and 3 decide the outcome. The FT232R rows give five pins, the
    // FT-X rows four.
    std::vector<int> functions;
    // Chooses the numbering: I/O mode is 0x0A when false and 8 when true.
    bool xSeries;
    const char* notIo;  // the pins named as not set for I/O; empty: a pass
};

class DoctorCbus : public ::testing::TestWithParam<TCbusCase> {};

TEST_P(DoctorCbus, ADrivenPinNotInIoModeIsAWarningNamingIt)
{
    const TCbusCase& c = GetParam();
    TGivenFacts facts = Healthy();
    facts.eeprom.cbusFunctions = c.functions;
    facts.eeprom.xSeries = c.xSeries;
    const std::vector<TDoctorCheck> checks = RunDoctorChecks(facts);
    const TDoctorCheck* check = Find(checks, "eeprom");
    ASSERT_NE(check, nullptr);
    // A row that names no pin expects a pass, and there is no warning text to look at.
    if (std::string(c.notIo).empty()) {
        EXPECT_EQ(check->status, TDoctorStatus::PASS) << check->seen;
        return;
    }
    EXPECT_EQ(check->status, TDoctorStatus::WARNING) << check->seen;
    // A comma in the pin list means more than one pin, and so the plural: "CBUS2, CBUS3 are not
    // set for I/O" against "CBUS2 is not set for I/O". The singular form also shows that CBUS3 was
    // not listed after CBUS2.
    EXPECT_NE(check->seen.find(std::string(c.notIo) + (std::string(c.notIo).find(',') != std::string::npos
                                                           ? " are not set for I/O"
                                                           : " is not set for I/O")),
              std::string::npos)
        << check->seen;
    EXPECT_NE(check->seen.find("pattern is not applied"), std::string::npos) << check->seen;
}

// In RFactoryDefault no pin is in I/O mode, yet only CBUS2 (0x00) and CBUS3 (0x01) are to be
// named; RUndrivenPinsFree has other functions on pins 0, 1 and 4 and passes.
const TCbusCase CBUS[] = {
    {"RAllIo", {0x0A, 0x0A, 0x0A, 0x0A, 0x0A}, false, ""},
    {"RUndrivenPinsFree", {0x03, 0x02, 0x0A, 0x0A, 0x05}, false, ""},
    {"RFactoryDefault", {0x03, 0x02, 0x00, 0x01, 0x05}, false, "CBUS2, CBUS3"},
    {"ROnePinTxden", {0x0A, 0x02, 0x00, 0x0A, 0x05}, false, "CBUS2"},
    {"XAllIo", {8, 8, 8, 8}, true, ""},
    // 0x0A is I/O mode on an FT232R but CLK24 on an FT-X.
    {"XRNumberingIsNotIo", {8, 8, 0x0A, 8}, true, "CBUS2"},
};

INSTANTIATE_TEST_SUITE_P(Doctor, DoctorCbus, ::testing::ValuesIn(CBUS),
                         [](const auto& info) { return std::string(info.param.name); });

// The EEPROM is opened only where that disturbs no one and can work.
TEST(Doctor, EepromIsNotReadWhereTheNodeIsClosedOrHeld)
{
    TGivenFacts closed = Healthy();
    // The tty stays open here, so it is the USB node alone that rules out the read.
    closed.chips[0].usbNode.readWrite = false;
    const std::vector<TDoctorCheck> checks = RunDoctorChecks(closed);
    // The check is still reported when the read is skipped, as a warning.
    EXPECT_EQ(Find(checks, "eeprom")->status, TDoctorStatus::WARNING);
    EXPECT_EQ(closed.eepromReads, 0);
    TGivenFacts held = Healthy();
    held.chips[0].holders = {{1, "screen"}};
    RunDoctorChecks(held);
    EXPECT_EQ(held.eepromReads, 0);
    // The counterpart of the two cases above: without it, their zero counts would also hold if the
    // EEPROM were never read at all.
    TGivenFacts open = Healthy();
    RunDoctorChecks(open);
    EXPECT_EQ(open.eepromReads, 1);
}

// Two devices: each gets its own checks, told apart by serial number.
TEST(Doctor, SeveralTargetsAreCheckedEachUnderItsSerial)
{
    TGivenFacts facts = Healthy();
    // Copied from the first, so only the serial and the holder differ and each result can be
    // traced to its own device.
    TFtdiChipFact second = facts.chips[0];
    second.serial = "KV000002";
    second.holders = {{7, "cu"}};
    facts.chips.push_back(second);
    const std::vector<TDoctorCheck> checks = RunDoctorChecks(facts);
    // With two targets the serial is appended to the check's name after a colon, and the plain
    // name is no longer used. The program holding the second device does not fail the first.
    EXPECT_EQ(Find(checks, "other-programs:KV000001")->status, TDoctorStatus::PASS);
    EXPECT_EQ(Find(checks, "other-programs:KV000002")->status, TDoctorStatus::FAILURE);
    EXPECT_EQ(Find(checks, "other-programs"), nullptr);
    // The chip check keeps its plain name, as it covers all chips together; its advice points to
    // the option that picks one device.
    EXPECT_NE(Find(checks, "ftdi-chips")->advice.find("--serial"), std::string::npos);
}

// What scripts read: one object, a "checks" array of objects with exactly
// the four string members, status one of the three words; device-given
// bytes that are not UTF-8 do not break it.
TEST(Doctor, JsonIsOneObjectWithTheChecksArray)
{
    TGivenFacts facts = Healthy();
    facts.chips[0].latencyTimerMs = 16;
    facts.chips.push_back(facts.chips[0]);
    // 0xE9 would begin a multi-byte UTF-8 sequence, but a quote follows, so the text is invalid;
    // nlohmann's dump throws on such bytes by default. The quote and the newline need escaping as
    // well.
    facts.chips[1].description = "caf\xE9\"\n";
    const std::vector<TDoctorCheck> checks = RunDoctorChecks(facts);
    const std::string text = FormatDoctorJson(checks);
    ASSERT_EQ(text.back(), '\n');
    // The final newline is the only one, so a script can read the object as one line; the newline
    // in the description has to come out escaped.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    const nlohmann::json json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 1u);
    ASSERT_TRUE(json["checks"].is_array());
    ASSERT_EQ(json["checks"].size(), checks.size());
    for (std::size_t k = 0; k < checks.size(); ++k) {
        const nlohmann::json& check = json["checks"][k];
        // Together with the loop below this means exactly these four members: a fifth would change
        // the size.
        EXPECT_EQ(check.size(), 4u);
        for (const char* member : {"name", "status", "seen", "advice"}) {
            EXPECT_TRUE(check[member].is_string()) << member;
        }
        EXPECT_EQ(check["name"], checks[k].name);
        EXPECT_EQ(check["status"], DoctorStatusWord(checks[k].status));
    }
    // The order is part of what is tested: the library check comes first.
    EXPECT_EQ(json["checks"][0]["name"], "d2xx-library");
    EXPECT_EQ(json["checks"][0]["status"], "pass");
}

TEST(Doctor, TextGivesEachCheckItsStatusSeenAndAdvice)
{
    TGivenFacts facts = Healthy();
    // The one thing wrong in this report, which is why its last line counts a single warning.
    facts.rules.clear();
    const std::string text = FormatDoctorText(RunDoctorChecks(facts));
    // The status is padded to a common width: "[pass]" and four spaces take ten columns, as do
    // "[warning]" and one space. The advice line is indented by the same ten, so it starts under
    // the check's name.
    EXPECT_NE(text.find("[pass]    d2xx-library: the project's provider over libftdi1 1.5.0, from "
                        "/usr/lib/korvat-firmware/d2xx/libkorvat-d2xx-ftdi1.so\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[warning] udev-rule: not installed"), std::string::npos) << text;
    EXPECT_NE(text.find("\n          what to do: install the korvat-firmware package"), std::string::npos) << text;
    EXPECT_NE(text.find("An upgrade can start (1 warning).\n"), std::string::npos) << text;
}

}  // namespace
