/*
 * Turns facts about the system into an ordered list of pass, warning and failure lines, each with
 * advice where something can be done. RunDoctorChecks asks for the library, the chips and the udev
 * rule once, then runs the per-chip checks for each chip that carries the target description. The
 * helpers append to one shared vector, so call order is output order. A failure is kept for what
 * stops an upgrade on every route; a problem that leaves another route open is a warning, and
 * DoctorAllowsUpgrade relies on that difference.
 */
#include "app/doctor.h"

#include "link/usb_connection.h"

#include <iterator>
#include <string>
#include <vector>

namespace {

using TStatus = TDoctorStatus;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// How a chip is named to the user: its description, or that it has none,
// with its serial number and place.
std::string ChipName(const TFtdiChipFact& chip)
{
    // With description "X", no serial and place "USB 1-2" this gives: a chip described as "X", no
    // serial number at USB 1-2.
    std::string name = chip.description.empty() ? "a chip with a blank description"
                                                : "a chip described as " + Quoted(chip.description);
    name += chip.serial.empty() ? ", no serial number" : ", serial " + chip.serial;
    return name + " at " + chip.place;
}

std::string NodeText(const TNodeFact& node)
{
    return node.path + (node.mode.empty() ? "" : " (" + node.mode + ")");
}

std::string Join(const std::vector<std::string>& parts, const char* between)
{
    std::string text;
    for (const std::string& part : parts) {
        // The separator is left out while the text is still empty, so "a" and "b" with ", " give
        // "a, b", and an empty list gives an empty text.
        text += (text.empty() ? "" : between) + part;
    }
    return text;
}

TDoctorCheck ProviderCheck(const TD2xxProviderFact& provider)
{
    // The provider's file name is filled only on systems that have a libftdi1 provider, so it also
    // chooses between the two sets of advice: a package and search path, or FTDI's driver package
    // and a file beside the program.
    const bool withProvider = !provider.providerName.empty();
    if (!provider.loaded) {
        // Only a warning: without the library the USB route is gone, but a serial port may still
        // carry the upgrade.
        return {"d2xx-library", TStatus::WARNING,
                withProvider ? "no D2XX library loads (neither FTDI's " + provider.libraryName +
                                   " nor the libftdi1 provider " + provider.providerName +
                                   "): the USB route is not available"
                             : provider.libraryName + " is not found: the USB route is not available",
                withProvider ? "install the korvat-firmware package (it carries the libftdi1 provider) or "
                               "FTDI's D2XX library; meanwhile korvat-flash takes the kernel's tty"
                             : "install FTDI's driver package (CDM), which carries " + provider.libraryName};
    }
    // A provider name that is neither of the two known ones is shown as it stands. The optional
    // parts follow in a fixed order, for example "FTDI's D2XX library 1.4.27, from" and the path.
    std::string seen = provider.provider == "libftdi1" ? "the project's provider over libftdi1"
                       : provider.provider == "FTDI"   ? "FTDI's D2XX library"
                                                       : "the " + provider.provider + " library";
    if (!provider.version.empty()) seen += " " + provider.version;
    if (!provider.fileVersion.empty()) seen += " (file version " + provider.fileVersion + ")";
    seen += provider.path.empty() ? " (where from cannot be told)" : ", from " + provider.path;
    // A simulated library has loaded properly, so this test comes after the description is built
    // and the warning can still show its version and path.
    if (provider.provider == "simulated") {
        return {"d2xx-library", TStatus::WARNING, seen + ": no real device is reached through it",
                withProvider ? "take the simulated library's folder off the library search path "
                               "(LD_LIBRARY_PATH) for a real device"
                             : "remove the simulated " + provider.libraryName +
                                   " from beside the program for a real device"};
    }
    return {"d2xx-library", TStatus::PASS, seen, ""};
}

// The caller counts targets with the same comparison the loop below uses, so targets equals the
// size of found. The two must change together, or a chip could be listed as a target and yet not
// be checked.
TDoctorCheck ChipsCheck(const std::vector<TFtdiChipFact>& chips, std::size_t targets)
{
    std::vector<std::string> others;
    std::vector<std::string> found;
    for (const TFtdiChipFact& chip : chips) {
        (chip.description == USB_DEVICE_DESCRIPTION ? found : others).push_back(ChipName(chip));
    }
    if (chips.empty()) {
        return {"ftdi-chips", TStatus::FAILURE, "no FTDI chip (USB vendor 0403) is attached",
                "plug the Korvat device in, with a cable that carries data"};
    }
    // Chips exist here but none matches, so every one of them is in others and the joined list
    // cannot be empty.
    if (targets == 0) {
        return {"ftdi-chips", TStatus::FAILURE,
                "no chip described as " + Quoted(USB_DEVICE_DESCRIPTION) + "; found " +
                    Join(others, "; "),
                "that is not the Korvat device's chip (or its EEPROM was given another "
                "description): plug the device in"};
    }
    std::string seen = Join(found, "; ");
    if (!others.empty()) seen += "; also " + Join(others, "; ");
    // Several targets still pass; the advice only tells how to choose among them.
    return {"ftdi-chips", TStatus::PASS, seen,
            targets > 1 ? "several devices: korvat-flash --serial NUMBER picks one, --all takes each"
                        : ""};
}

// Where the rule was found, with whether it keeps ModemManager off the
// device; found is false when no folder has it.
struct TRuleFact {
    bool found = false;
    std::string path;
    bool ignoresModemManager = false;
};

TRuleFact FindRule(TDoctorFacts& facts, std::string* folders)
{
    // The first folder that holds the file decides, and later folders are not read, even if their
    // copy differs. The joined folder list is filled before the search, so the caller has it
    // whether or not a rule turns up.
    TRuleFact rule;
    const std::vector<std::string> list = facts.UdevRuleFolders();
    *folders = Join(list, ", ");
    for (const std::string& folder : list) {
        std::string text;
        if (facts.ReadUdevRule(folder, &text)) {
            rule.found = true;
            rule.path = folder + "/" + UDEV_RULE_FILE;
            // Only the presence of the key in the text counts here. Whether the property has
            // reached the device is a separate fact, modemManagerIgnores, used in ProcessChecks.
            rule.ignoresModemManager = text.find("ID_MM_DEVICE_IGNORE") != std::string::npos;
            return rule;
        }
    }
    return rule;
}

std::string RuleAdvice()
{
    return std::string("install the korvat-firmware package, or copy its ") + UDEV_RULE_FILE +
           " to /etc/udev/rules.d and run 'sudo udevadm control --reload'; then plug the "
           "device in again";
}

// Neither a missing nor an older rule fails the check, because the rule is only a means to access.
// AccessChecks tests the access itself and fails there if it is lacking.
TDoctorCheck RuleCheck(const TRuleFact& rule, const std::string& folders)
{
    if (!rule.found) {
        return {"udev-rule", TStatus::WARNING,
                std::string("not installed: no ") + UDEV_RULE_FILE + " in " + folders,
                RuleAdvice()};
    }
    if (!rule.ignoresModemManager) {
        return {"udev-rule", TStatus::WARNING,
                rule.path + " is an older one: it does not keep ModemManager off the device",
                RuleAdvice()};
    }
    return {"udev-rule", TStatus::PASS, "installed: " + rule.path, ""};
}

// Whether this user may open the chip's USB node (so it is, where no node of
// ours stands between).
bool UsbOpen(const TFtdiChipFact& chip)
{
    // AccessChecks and EepromCheck both ask this, so the EEPROM is not tried on a node that was
    // just reported as closed. Where access is not known, it counts as open.
    return !chip.accessKnown || (chip.usbNode.exists && chip.usbNode.readWrite);
}

// The USB node's and the tty's access. One route is enough to start.
void AccessChecks(const TFtdiChipFact& chip, const TRuleFact& rule, const std::string& suffix,
                  std::vector<TDoctorCheck>* checks)
{
    // Each route's severity depends on the other's state. USB closed with the tty open gives a
    // warning and a pass; both closed gives two failures; USB open with no tty gives two passes.
    // Both flags are therefore worked out before the first line is added.
    const bool usbOpen = UsbOpen(chip);
    const bool hasTty = !chip.tty.path.empty();
    const bool ttyOpen = hasTty && chip.tty.exists && chip.tty.readWrite;
    // With a rule in place the likely remedy is to plug in again, since udev applies rules when a
    // device appears; without one, the rule has to be installed first.
    const std::string accessAdvice =
        rule.found ? "plug the device in again so that " + rule.path +
                         " applies, as the user logged in at the seat (it grants that user)"
                   : RuleAdvice();

    // One route is enough to start; the USB route also applies the CBUS pattern.
    if (!chip.accessKnown) {
        // No node of ours stands between (Windows' D2XX driver).
    } else if (usbOpen) {
        checks->push_back({"usb-node" + suffix, TStatus::PASS,
                           NodeText(chip.usbNode) + ": this user may read and write it", ""});
    } else {
        // The cases run from least to most known: no path at all, a path with nothing there, then
        // a node that exists but refuses this user. Only the last one shows the mode, which
        // explains the refusal.
        const std::string seen =
            chip.usbNode.path.empty() ? "the chip has no USB device node"
            : !chip.usbNode.exists    ? chip.usbNode.path + " does not exist"
                                      : NodeText(chip.usbNode) + ": this user may not open it";
        checks->push_back(
            {"usb-node" + suffix, ttyOpen ? TStatus::WARNING : TStatus::FAILURE,
             seen + (ttyOpen ? "; korvat-flash takes the tty instead" : "; the USB route cannot open the chip"),
             accessAdvice});
    }
    if (!chip.accessKnown) {
        // Nor a tty: the COM port is the VCP driver's (com-port).
    } else if (!hasTty) {
        // A missing tty is no problem while the USB node is open, so it passes without advice;
        // with USB closed as well, no route is left.
        checks->push_back({"tty" + suffix, usbOpen ? TStatus::PASS : TStatus::FAILURE,
                           "no tty: no kernel serial driver serves the chip",
                           usbOpen ? "" : "load ftdi_sio ('sudo modprobe ftdi_sio') or make the USB node accessible"});
    } else if (ttyOpen) {
        checks->push_back({"tty" + suffix, TStatus::PASS,
                           NodeText(chip.tty) + ": this user may read and write it", ""});
    } else {
        // A tty path can be known while its node is absent, so this branch covers both a missing
        // node and a refused one.
        checks->push_back({"tty" + suffix, usbOpen ? TStatus::WARNING : TStatus::FAILURE,
                           NodeText(chip.tty) + (chip.tty.exists ? ": this user may not open it"
                                                                 : ": does not exist"),
                           accessAdvice});
    }
}

// The drivers: the kernel's (Linux), FTDI's D2XX and VCP (Windows), and the
// tty's latency timer.
void DriverChecks(const TFtdiChipFact& chip, const std::string& suffix, std::vector<TDoctorCheck>* checks)
{
    // Nothing in this method reports a failure: whether a route can be opened is judged in
    // AccessChecks, and these lines only help to explain the result.
    const bool hasTty = !chip.tty.path.empty();
    if (chip.driverKnown) {
        if (chip.driver == "ftdi_sio") {
            checks->push_back({"kernel-driver" + suffix, TStatus::PASS,
                               "ftdi_sio (the USB route detaches it for the session and gives it back)",
                               ""});
        } else if (chip.driver.empty()) {
            checks->push_back({"kernel-driver" + suffix, TStatus::WARNING,
                               "no driver is bound: there is no tty for the serial route",
                               "'sudo modprobe ftdi_sio', or plug the device in again"});
        } else if (chip.driver == "usbfs") {
            checks->push_back({"kernel-driver" + suffix, TStatus::WARNING,
                               "usbfs: a program holds the chip through libusb",
                               "end the program that holds the device (see other-programs)"});
        } else {
            checks->push_back({"kernel-driver" + suffix, TStatus::WARNING,
                               chip.driver + " is bound, not ftdi_sio",
                               "unbind it (/sys/bus/usb/drivers/" + chip.driver +
                                   "/unbind) or find what binds it"});
        }
    }

    // The question was asked, so an empty version means it got no answer, and driverProblem gives
    // the reason as the text of the line.
    if (chip.driverVersionAsked) {
        if (chip.driverVersion.empty()) {
            checks->push_back({"d2xx-driver" + suffix, TStatus::WARNING, chip.driverProblem,
                               "reinstall FTDI's driver package (CDM), then plug the device in again"});
        } else {
            checks->push_back({"d2xx-driver" + suffix, TStatus::PASS,
                               "FTDI's D2XX driver " + chip.driverVersion, ""});
        }
    }
    if (chip.comPortAsked) {
        // The problem is tested before the number, because comPort is 0 by default and an
        // unanswered question would otherwise read as "none" and pass.
        if (!chip.comPortProblem.empty()) {
            checks->push_back({"com-port" + suffix, TStatus::WARNING, chip.comPortProblem,
                               "the USB route needs no COM port; for --port, Device Manager shows it"});
        } else if (chip.comPort > 0) {
            checks->push_back({"com-port" + suffix, TStatus::PASS,
                               "COM" + std::to_string(chip.comPort) + " (FTDI's VCP driver)", ""});
        } else {
            checks->push_back({"com-port" + suffix, TStatus::PASS,
                               "none: the VCP driver does not serve the chip (the USB route needs no COM port)",
                               ""});
        }
    }

    // A timer of -1 is unknown and adds no line, while 0 counts as a real value. Any value other
    // than LATENCY_MS warns, shorter ones included; a slow timer delays replies but does not close
    // the route.
    if (hasTty && chip.latencyTimerMs >= 0) {
        const std::string seen = std::to_string(chip.latencyTimerMs) + " ms";
        if (chip.latencyTimerMs == LATENCY_MS) {
            checks->push_back({"latency-timer" + suffix, TStatus::PASS, seen, ""});
        } else {
            checks->push_back({"latency-timer" + suffix, TStatus::WARNING,
                               seen + ": the device answers within 1 ms, the serial route waits "
                                      "this long for each reply",
                               "the udev rule sets it to 1 ms; korvat-flash sets it when it may"});
        }
    }
}

// Other programs that hold the chip, and ModemManager, which would.
void ProcessChecks(TDoctorFacts& facts, const TFtdiChipFact& chip, const TRuleFact& rule,
                   const std::string& suffix, std::vector<TDoctorCheck>* checks)
{
    const bool hasTty = !chip.tty.path.empty();
    // Where some processes could not be inspected, an empty list proves less, so the passing line
    // says so instead of claiming more than was seen.
    if (chip.holders.empty()) {
        checks->push_back({"other-programs" + suffix, TStatus::PASS,
                           std::string(chip.accessKnown ? "no other program has the chip's tty or USB node open"
                                                        : "no other program has the device open") +
                               (chip.holdersPartial ? " (other users' programs could not be looked at)" : ""),
                           ""});
    } else {
        std::vector<std::string> names;
        for (const TProcessFact& holder : chip.holders) {
            // A pid of 0 means unknown and is left out, so the list may read "minicom (pid 412),
            // screen".
            names.push_back(holder.name + (holder.pid > 0 ? " (pid " + std::to_string(holder.pid) + ")" : ""));
        }
        // This fails whichever of the two nodes is held, even if AccessChecks found both open to
        // this user: permission to open a node does not mean that the chip is free.
        checks->push_back({"other-programs" + suffix, TStatus::FAILURE,
                           "held open by " + Join(names, ", "),
                           "end that program (a terminal or modem program), then run again"});
    }

    // ModemManager probes ttys: without one there is nothing for it to take.
    const std::vector<TProcessFact> managers =
        hasTty ? facts.ProcessesNamed("ModemManager") : std::vector<TProcessFact>{};
    if (!hasTty) {
        // Nothing to check.
    } else if (managers.empty()) {
        checks->push_back({"modemmanager" + suffix, TStatus::PASS, "ModemManager is not running", ""});
    } else {
        // Only the first process is named; the list is known not to be empty in this branch, which
        // front() requires.
        const std::string running =
            "ModemManager is running (pid " + std::to_string(managers.front().pid) + ")";
        // The device's own property decides, not the rule file. A rule with the key that was
        // installed after the device was plugged in has not been applied yet, so the advice below
        // is to plug in again; without the key, a newer rule is needed.
        if (chip.modemManagerIgnores) {
            checks->push_back({"modemmanager" + suffix, TStatus::PASS,
                               running + " and leaves the device alone (ID_MM_DEVICE_IGNORE)", ""});
        } else {
            checks->push_back({"modemmanager" + suffix, TStatus::WARNING,
                               running + " and would probe " + chip.tty.path + " as a modem",
                               rule.ignoresModemManager
                                   ? "plug the device in again so that the rule's ID_MM_DEVICE_IGNORE applies"
                                   : "install the current udev rule (it tells ModemManager to leave "
                                     "the device alone), or stop ModemManager for the upgrade"});
        }
    }
}

// The EEPROM, read only where that disturbs no one: the node open to this
// user and no other program holding the chip.
void EepromCheck(TDoctorFacts& facts, const TFtdiChipFact& chip, const std::string& suffix,
                 std::vector<TDoctorCheck>* checks)
{
    const bool usbOpen = UsbOpen(chip);
    // Both conditions must hold before ReadEeprom may be called, as its declaration promises.
    // Skipping the read is a warning, since the cause already has its own line from AccessChecks
    // or ProcessChecks.
    if (!usbOpen || !chip.holders.empty()) {
        checks->push_back({"eeprom" + suffix, TStatus::WARNING,
                           std::string("not read: ") +
                               (!usbOpen ? "the USB node cannot be opened" : "another program holds the chip"),
                           "whether the CBUS pins are set for I/O cannot be told until then"});
        return;
    }
    const TEepromFact eeprom = facts.ReadEeprom(chip);
    // A failed read ends the check here, so the description, serial and pin functions are not used
    // unless they were really read.
    if (!eeprom.read) {
        checks->push_back({"eeprom" + suffix, TStatus::WARNING, "cannot be read: " + eeprom.error,
                           "whether the CBUS pins are set for I/O cannot be told"});
        return;
    }
    std::string seen = eeprom.chipType + ", description " + Quoted(eeprom.description) +
                       ", serial " + (eeprom.serial.empty() ? "none" : eeprom.serial);
    std::vector<std::string> pins;
    for (std::size_t pin = 0; pin < eeprom.cbusFunctions.size(); ++pin) {
        // The position in the list is the pin number, and the family picks the name table:
        // function 8 on CBUS0 reads "CBUS0 IOMODE" for an FT-X chip and "CBUS0 CLK12" for the
        // other numbering.
        pins.push_back("CBUS" + std::to_string(pin) + " " +
                       CbusFunctionName(eeprom.cbusFunctions[pin], eeprom.xSeries));
    }
    if (!pins.empty()) seen += "; " + Join(pins, ", ");
    // The pins the set-up's CBUS pattern always drives: the direction bits
    // (4-7) it sets. (Those it keeps follow what the chip reports.)
    const int driven = (BIT_MODE_SET >> 4) & 0x0F;
    // These are the positions of "IOMODE" in the two tables of CbusFunctionName, 8 and 10; the
    // numbers and the tables must stay in step.
    const int ioMode = eeprom.xSeries ? 8 : 0x0A;  // CBUSX_IOMODE, CBUS_IOMODE
    std::vector<std::string> notIo;
    // The pattern has direction bits for four pins only, so a fifth pin appears in the text above
    // but is not judged.
    for (std::size_t pin = 0; pin < eeprom.cbusFunctions.size() && pin < 4; ++pin) {
        if ((driven & (1 << pin)) != 0 && eeprom.cbusFunctions[pin] != ioMode) {
            notIo.push_back("CBUS" + std::to_string(pin));
        }
    }
    if (notIo.empty()) {
        checks->push_back({"eeprom" + suffix, TStatus::PASS, seen, ""});
    } else {
        const std::string list = Join(notIo, ", ");
        // A warning only: pins that are not in I/O mode miss the CBUS pattern, which does not
        // close a route.
        checks->push_back({"eeprom" + suffix, TStatus::WARNING,
                           seen + "; " + list + (notIo.size() > 1 ? " are" : " is") +
                               " not set for I/O, so the set-up's CBUS pattern is not applied to " +
                               (notIo.size() > 1 ? "them" : "it"),
                           "have the chip's EEPROM set " + list +
                               " to I/O mode (FTDI's FT_PROG); korvat-flash only reads the EEPROM"});
    }
}

// The checks of one target chip. `suffix` tells several targets apart.
void ChipChecks(TDoctorFacts& facts, const TFtdiChipFact& chip, const TRuleFact& rule,
                const std::string& suffix, std::vector<TDoctorCheck>* checks)
{
    // Access comes first because it explains most of what follows, and holders are reported before
    // the EEPROM line that may refer to them.
    AccessChecks(chip, rule, suffix, checks);
    DriverChecks(chip, suffix, checks);
    ProcessChecks(facts, chip, rule, suffix, checks);
    EepromCheck(facts, chip, suffix, checks);
}

}  // namespace

const char* DoctorStatusWord(TDoctorStatus status)
{
    switch (status) {
    case TDoctorStatus::PASS: return "pass";
    case TDoctorStatus::WARNING: return "warning";
    case TDoctorStatus::FAILURE: return "failure";
    }
    // Reached only by a value outside the enumeration, which is then shown as the worst case.
    return "failure";
}

// The same number means different things in the two families: function 1 is "PWREN" in the first
// table and "TXLED" in the second, so the flag must come from the same EEPROM read as the number.
std::string CbusFunctionName(int function, bool xSeries)
{
    // libftdi1's ftdi_cbus_func and ftdi_cbusx_func numbering.
    static const char* const R_NAMES[] = {"TXDEN", "PWREN", "RXLED", "TXLED", "TXRXLED",
                                          "SLEEP", "CLK48", "CLK24", "CLK12", "CLK6",
                                          "IOMODE", "BB_WR", "BB_RD"};
    static const char* const X_NAMES[] = {"TRISTATE", "TXLED", "RXLED", "TXRXLED", "PWREN",
                                          "SLEEP", "DRIVE_0", "DRIVE_1", "IOMODE", "TXDEN",
                                          "CLK24", "CLK12", "CLK6", "BAT_DETECT",
                                          "BAT_DETECT_NEG", "I2C_TXE", "I2C_RXF", "VBUS_SENSE",
                                          "BB_WR", "BB_RD", "TIME_STAMP", "AWAKE"};
    const int count = xSeries ? static_cast<int>(std::size(X_NAMES)) : static_cast<int>(std::size(R_NAMES));
    // The bound is taken from the chosen table, 13 or 22 names, so function 13 is "function 13"
    // for one family and "BAT_DETECT" for the other. Negative numbers are also shown as they are
    // rather than used as an index.
    if (function < 0 || function >= count) {
        return "function " + std::to_string(function);
    }
    return xSeries ? X_NAMES[function] : R_NAMES[function];
}

std::vector<TDoctorCheck> RunDoctorChecks(TDoctorFacts& facts)
{
    std::vector<TDoctorCheck> checks;
    checks.push_back(ProviderCheck(facts.D2xxProvider()));
    // The pointers in targets refer into this vector, so it must stay alive and unchanged until
    // the loop at the end is done.
    const std::vector<TFtdiChipFact> chips = facts.FtdiChips();
    std::vector<const TFtdiChipFact*> targets;
    for (const TFtdiChipFact& chip : chips) {
        if (chip.description == USB_DEVICE_DESCRIPTION) targets.push_back(&chip);
    }
    checks.push_back(ChipsCheck(chips, targets.size()));
    std::string folders;
    const TRuleFact rule = FindRule(facts, &folders);
    // An empty text means that the facts named no folder to search, as on a system without udev,
    // and then the rule line is left out rather than reported as missing.
    if (!folders.empty()) {
        checks.push_back(RuleCheck(rule, folders));
    }
    for (const TFtdiChipFact* chip : targets) {
        // Check names stay plain for a single target. With two targets whose serials are A1 and
        // B2, the names become "usb-node:A1" and "usb-node:B2", so a reader can tell the lines
        // apart.
        const std::string suffix = targets.size() > 1 ? ":" + chip->serial : "";
        ChipChecks(facts, *chip, rule, suffix, &checks);
    }
    return checks;
}

bool DoctorAllowsUpgrade(const std::vector<TDoctorCheck>& checks)
{
    // Warnings do not count, and an empty list allows the upgrade. Raising any check from warning
    // to failure therefore also changes what this returns.
    for (const TDoctorCheck& check : checks) {
        if (check.status == TDoctorStatus::FAILURE) return false;
    }
    return true;
}
