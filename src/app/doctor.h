#pragma once
// korvat-flash doctor's core: what stands between the user and an upgrade,
// as a list of checks made from facts about the system. The facts come
// through TDoctorFacts (app/doctor_facts.h gathers the host's; tests give
// their own), so the checks' rules are tested without a system. Prints
// nothing, opens nothing itself, and never writes to a device.

#include <cstdint>
#include <string>
#include <vector>

enum class TDoctorStatus { PASS, WARNING, FAILURE };

// "pass", "warning", "failure": the words the text and --json show.
const char* DoctorStatusWord(TDoctorStatus status);

// One check: what was seen, in one line, and what to do about it, in one
// line (empty when there is nothing to do).
struct TDoctorCheck {
    std::string name;
    TDoctorStatus status = TDoctorStatus::PASS;
    std::string seen;
    std::string advice;
};

// Which D2XX library the USB route would load, and from where.
struct TD2xxProviderFact {
    bool loaded = false;
    std::string provider;  // "FTDI", "libftdi1" or "simulated" (UsbProviderName)
    std::string path;      // the loaded file; empty when it cannot be told
    std::string version;   // "1.4.27"; empty when the library does not say
    std::string fileVersion;  // the file's version resource (Windows); empty: none
    std::string libraryName;  // FTDI's library's file name on this system
    std::string providerName; // the libftdi1 provider's file name; empty where there is none (Windows)
};

// A device node or tty and whether this user may open it for reading and
// writing.
struct TNodeFact {
    std::string path;      // empty: there is none
    bool exists = false;
    bool readWrite = false;
    std::string mode;      // "crw-rw-r-- root:plugdev", empty when unknown
};

// A process that has a file open, or runs under a name.
struct TProcessFact {
    int pid = 0;
    std::string name;
};

// The chip's EEPROM as read (never written).
struct TEepromFact {
    bool read = false;
    std::string error;             // why it could not be read
    std::string chipType;          // "FT232R", "FT-X"
    std::string description;
    std::string serial;
    // The function of each CBUS pin, CBUS0 first, as the chip's family
    // numbers them (ftdi_get_eeprom_value's CBUS_FUNCTION_n).
    std::vector<int> cbusFunctions;
    bool xSeries = false;          // FT-X numbering (CBUSX_*), else FT232R's (CBUS_*)
};

// One FTDI chip on USB (vendor 0403), whatever its description.
struct TFtdiChipFact {
    std::string place;         // where it sits: "USB 1-2" (Linux), "location 0x11" (D2XX)
    int bus = 0;               // its bus and device numbers
    int address = 0;
    std::uint16_t productId = 0;
    std::string description;   // the USB product string; empty when blank
    std::string serial;
    TNodeFact usbNode;         // /dev/bus/usb/BBB/DDD
    bool driverKnown = false;  // false: the system does not say (Windows)
    std::string driver;        // bound to its interface; empty: none
    TNodeFact tty;             // the kernel's tty; path empty: none
    int latencyTimerMs = -1;   // the tty's latency timer; -1: unknown
    bool modemManagerIgnores = false;  // ID_MM_DEVICE_IGNORE=1 on the device
    std::vector<TProcessFact> holders;  // other processes with the tty or node open (pid 0: unknown)
    bool holdersPartial = false;  // some processes could not be looked at (other users')
    // False where no node of ours stands between (Windows' D2XX driver):
    // the node and tty checks are left out.
    bool accessKnown = true;
    // Windows: the drivers, asked of the opened device.
    bool driverVersionAsked = false;
    std::string driverVersion;   // the D2XX driver's (FT_GetDriverVersion); empty: see driverProblem
    std::string driverProblem;
    bool comPortAsked = false;
    int comPort = 0;             // the VCP driver's COMn; 0: none (D2XX driver alone)
    std::string comPortProblem;  // why it cannot be told
};

// What the checks need to know of the system. Each call looks afresh.
class TDoctorFacts {
public:
    virtual ~TDoctorFacts() = default;
    virtual TD2xxProviderFact D2xxProvider() = 0;
    virtual std::vector<TFtdiChipFact> FtdiChips() = 0;
    // The folders the udev rule is looked for in, in order.
    virtual std::vector<std::string> UdevRuleFolders() = 0;
    // The rule file's text in `folder`, or false when it is not there.
    virtual bool ReadUdevRule(const std::string& folder, std::string* text) = 0;
    // The running processes called `name` (the kernel's command name).
    virtual std::vector<TProcessFact> ProcessesNamed(const std::string& name) = 0;
    // Reads the EEPROM of `chip`. Called only for a target chip that this
    // user may open and that no other process holds.
    virtual TEepromFact ReadEeprom(const TFtdiChipFact& chip) = 0;
};

// The udev rule the package installs, by file name.
inline constexpr const char* UDEV_RULE_FILE = "70-korvat-ftdi.rules";

// Every check, in the order an upgrade needs them: the D2XX provider, the
// FTDI chips, then for each target chip (description "Nembra") the access
// to its USB node and tty, the udev rule, the kernel driver, the latency
// timer, other holders, ModemManager and the EEPROM. Reads the facts once.
std::vector<TDoctorCheck> RunDoctorChecks(TDoctorFacts& facts);

// Whether an upgrade can start: no check failed.
bool DoctorAllowsUpgrade(const std::vector<TDoctorCheck>& checks);

// The name of CBUS function `function` in the chip family's numbering
// ("IOMODE", "TXLED", ...); "function N" for a number it does not know.
std::string CbusFunctionName(int function, bool xSeries);
