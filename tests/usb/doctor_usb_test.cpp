// korvat-flash doctor as a user runs it, as a child process under umockdev:
// the FTDI chip emulated at the usbfs level (its EEPROM read through real
// libftdi1 and libusb), ftdi_sio's interface, usb-serial port and tty in the
// fake sysfs, a udev rules folder and a process table of the test's own.
// One table of systems; each row gives the checks that must tell, and the
// exit status.

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "usbchip/usb_ftdi_chip.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ksim::usb::TChipSettings;
using ksim::usb::TUsbFtdiChip;

enum class TRule { NONE, OLDER, CURRENT };

struct TChip {
    const char* description;
    const char* serial;
    std::vector<std::uint8_t> cbus = {0x0A, 0x02, 0x0A, 0x0A, 0x05};  // the device's own
};

struct TSystem {
    const char* name;
    std::vector<TChip> chips;
    TRule rule = TRule::CURRENT;
    const char* latencyTimer = "1";
    bool modemManager = false;
    bool usbNodeClosed = false;
    int exitStatus = 0;
    // Each check that must tell, with its status; every other check passes.
    std::map<std::string, std::string> telling = {};
    const char* seen = "";  // a part of the text output
};

void PrintTo(const TSystem& system, std::ostream* out) { *out << system.name; }

const TChip NEMBRA{"Nembra", "KV000001"};

TChip WithCbus(std::vector<std::uint8_t> cbus)
{
    TChip chip = NEMBRA;
    chip.cbus = std::move(cbus);
    return chip;
}

class DoctorUnderUmockdev : public ::testing::TestWithParam<TSystem> {
protected:
    DoctorUnderUmockdev() : testbed_(umockdev_testbed_new()) {}
    ~DoctorUnderUmockdev() override
    {
        chips_.clear();
        g_object_unref(testbed_);
    }

    std::string Root()
    {
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        const std::string path = root;
        g_free(root);
        return path;
    }

    // The chip, and below it what ftdi_sio makes of it when the rule has
    // applied or not: the interface it is bound to, the usb-serial port with
    // its latency timer, the tty (ModemManager told to leave it alone only
    // by the current rule).
    void AddChip(const TChip& given, int address, const TSystem& system)
    {
        TChipSettings settings;
        settings.description = given.description;
        settings.serial = given.serial;
        settings.address = address;
        settings.cbusFunctions = given.cbus;
        chips_.push_back(std::make_unique<TUsbFtdiChip>(
            testbed_, settings, [] { return static_cast<std::uint64_t>(g_get_monotonic_time()); }, false));
        const std::string usb = chips_.back()->SysPath();
        const std::string name = usb.substr(usb.rfind('/') + 1);
        const std::string interface = usb + "/" + name + ":1.0";
        const std::string tty = "ttyUSB" + std::to_string(address - 2);
        const std::string ignore = system.rule == TRule::CURRENT ? "E: ID_MM_DEVICE_IGNORE=1\n" : "";
        const std::string description =
            "P: " + interface.substr(4) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ftdi_sio\n"
            "A: bInterfaceNumber=00\n\n"
            "P: " + interface.substr(4) + "/" + tty + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n"
            "A: latency_timer=" + system.latencyTimer + "\n\n"
            "P: " + interface.substr(4) + "/" + tty + "/tty/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\n"
            "E: DEVNAME=/dev/" + tty + "\n" + ignore + "A: dev=188:" + std::to_string(address) + "\n";
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, description.c_str(), nullptr));
        // The kernel's link to the bound driver, which libudev reads.
        // (umockdev may have made it from DRIVER already.)
        std::error_code made;
        fs::create_symlink("../../../../../bus/usb/drivers/ftdi_sio", Root() + interface + "/driver", made);
    }

    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<TUsbFtdiChip>> chips_;
};

TEST_P(DoctorUnderUmockdev, ChecksTellWhatStandsBetweenTheUserAndAnUpgrade)
{
    const TSystem& system = GetParam();
    int address = 2;
    for (const TChip& chip : system.chips) {
        AddChip(chip, address++, system);
    }
    TTempDir rules("korvat-doctor-rules");
    TTempDir processes("korvat-doctor-proc");
    if (system.rule != TRule::NONE) {
        std::string rule = FileText(fs::path(KORVAT_SOURCE_DIR) / "packaging/70-korvat-ftdi.rules");
        ASSERT_NE(rule.find("ID_MM_DEVICE_IGNORE"), std::string::npos);
        if (system.rule == TRule::OLDER) {
            rule = rule.substr(0, rule.find("# ModemManager"));
        }
        std::ofstream(rules.Path() / "70-korvat-ftdi.rules") << rule;
    }
    if (system.modemManager) {
        fs::create_directories(processes.Path() / "812" / "fd");
        std::ofstream(processes.Path() / "812" / "comm") << "ModemManager\n";
    }
    std::vector<std::string> command = {KORVAT_FLASH_PATH, "doctor", "--udev-rules", rules.Path().string(),
                                        "--proc", processes.Path().string()};
    if (system.usbNodeClosed) {
        const fs::path node = Root() + chips_.front()->Node();
        fs::permissions(node, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        if (geteuid() == 0) {
            // Root opens anything: the user the rule does not cover is
            // another, who may read the testbed and the test's folders.
            if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to run as another user";
            for (const fs::path& folder : {fs::path(Root()), rules.Path(), processes.Path()}) {
                fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
                for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                    if (entry.is_symlink() || entry.path() == node) continue;
                    fs::permissions(entry.path(),
                                    entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                         : fs::perms::others_read,
                                    fs::perm_options::add);
                }
            }
            command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
    }

    const TChildResult text = RunChild(command, {}, std::chrono::seconds(30));
    std::printf("---- %s: korvat-flash doctor, exit status %d\n%s", system.name, text.status, text.out.c_str());
    EXPECT_EQ(text.status, system.exitStatus) << text.out << text.err;
    EXPECT_NE(text.out.find(system.seen), std::string::npos) << system.seen << "\n" << text.out;

    command.push_back("--json");
    const TChildResult json = RunChild(command, {}, std::chrono::seconds(30));
    EXPECT_EQ(json.status, system.exitStatus) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(report.is_object() && report.contains("checks")) << json.out;
    std::map<std::string, std::string> telling;
    for (const nlohmann::json& check : report["checks"]) {
        ASSERT_EQ(check.size(), 4u) << check.dump();
        if (check["status"] != "pass") telling[check["name"]] = check["status"];
    }
    EXPECT_EQ(telling, system.telling) << text.out;

    // The EEPROM was only read (no write or erase request), and ftdi_sio
    // was given back after.
    for (const auto& chip : chips_) {
        for (const ksim::usb::TControlRequest& request : chip->VendorRequests()) {
            EXPECT_TRUE(request.request != 0x91 && request.request != 0x92) << int(request.request);
        }
        EXPECT_TRUE(chip->KernelDriverAttached());
    }
}

const TSystem SYSTEMS[] = {
    {.name = "AllWell", .chips = {NEMBRA},
     .seen = "eeprom: FT232R, description \"Nembra\", serial KV000001; CBUS0 IOMODE, CBUS1 RXLED, CBUS2 IOMODE, "
             "CBUS3 IOMODE, CBUS4 SLEEP\nAn upgrade can start (0 warnings)."},
    {.name = "NoAccessToTheUsbNode", .chips = {NEMBRA}, .usbNodeClosed = true, .exitStatus = 1,
     .telling = {{"usb-node", "failure"}, {"tty", "failure"}, {"eeprom", "warning"}},
     .seen = "this user may not open it; the USB route cannot open the chip"},
    {.name = "NoUdevRule", .chips = {NEMBRA}, .rule = TRule::NONE, .latencyTimer = "16",
     .telling = {{"udev-rule", "warning"}, {"latency-timer", "warning"}},
     .seen = "udev-rule: not installed: no 70-korvat-ftdi.rules in "},
    {.name = "ModemManagerRunning", .chips = {NEMBRA}, .rule = TRule::OLDER, .modemManager = true,
     .telling = {{"udev-rule", "warning"}, {"modemmanager", "warning"}},
     .seen = "ModemManager is running (pid 812) and would probe /dev/ttyUSB0 as a modem"},
    // The CBUS functions as the EEPROM holds them, through libftdi1's decoding.
    {.name = "CbusFactoryDefault", .chips = {WithCbus({0x03, 0x02, 0x00, 0x01, 0x05})},
     .telling = {{"eeprom", "warning"}},
     .seen = "CBUS0 TXLED, CBUS1 RXLED, CBUS2 TXDEN, CBUS3 PWREN, CBUS4 SLEEP; CBUS2, CBUS3 are not set for I/O, "
             "so the set-up's CBUS pattern is not applied to them"},
    {.name = "CbusOnePinNotIo", .chips = {WithCbus({0x0A, 0x0A, 0x0A, 0x0B, 0x0A})},
     .telling = {{"eeprom", "warning"}},
     .seen = "CBUS3 BB_WR, CBUS4 IOMODE; CBUS3 is not set for I/O"},
    {.name = "CbusUndrivenPinsFree", .chips = {WithCbus({0x04, 0x06, 0x0A, 0x0A, 0x09})},
     .seen = "CBUS0 TXRXLED, CBUS1 CLK48, CBUS2 IOMODE, CBUS3 IOMODE, CBUS4 CLK6\n"},
    {.name = "ForeignChipsOnly", .chips = {{"", "A10K3XQZ"}, {"FT232R USB UART", "A50285BI"}}, .exitStatus = 1,
     .telling = {{"ftdi-chips", "failure"}},
     .seen = "no chip described as \"Nembra\"; found a chip with a blank description, serial A10K3XQZ at USB 1-2; "
             "a chip described as \"FT232R USB UART\", serial A50285BI at USB 1-3"},
};

INSTANTIATE_TEST_SUITE_P(Doctor, DoctorUnderUmockdev, ::testing::ValuesIn(SYSTEMS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
