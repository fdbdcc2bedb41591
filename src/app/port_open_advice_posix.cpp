// PortOpenAdvice on Linux: the remedies are the udev rule and the group
// that owns the tty.

#include "app/serial_route.h"

#include <iterator>
#include <unistd.h>

namespace {
// PermissionAdvice spells this name out again inside its texts, so a rename has to change both.
constexpr const char* UDEV_RULE_NAME = "70-korvat-ftdi.rules";
}  // namespace

// Tries the folders in the order given and returns the path of the first readable rule, or an
// empty string, which PermissionAdvice takes as not installed. With folders "/a" and "/b" and the
// file only in the second, the result is "/b/70-korvat-ftdi.rules".
std::string InstalledUdevRule(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + UDEV_RULE_NAME;
        // A rule that exists but that this user cannot read counts as absent.
        if (access(path.c_str(), R_OK) == 0) {
            return path;
        }
    }
    return "";
}

std::string PermissionAdvice(const std::string& installedRule)
{
    // A std::string and not a bare literal: the last return joins it to a literal with +, which
    // two literals do not allow.
    const std::string group = "or join the group that owns the port (usually 'dialout'):\n"
                              "    sudo usermod -aG dialout $USER    (then log in again)";
    if (!installedRule.empty()) {
        // Installed (by the package, or by hand) but not yet applied to this
        // device: udev applies a rule when the device is plugged in.
        return "No permission to read and write it. The udev rule is installed\n"
               "(" + installedRule + "); have udev read it, then plug the device in again:\n"
               "    sudo udevadm control --reload\n" + group;
    }
    return "No permission to read and write it. Install the udev rule, then plug the\n"
           "device in again (from the source tree; the Debian package installs it as\n"
           "/usr/lib/udev/rules.d/70-korvat-ftdi.rules):\n"
           "    sudo cp packaging/70-korvat-ftdi.rules /etc/udev/rules.d/\n"
           "    sudo udevadm control --reload\n" + group;
}

// Refuses no name, not even an empty one, so the parameter stays unnamed.
bool PortNameIsBadInput(const std::string&)
{
    return false;
}

std::string PortOpenAdvice(TPortOpenProblem problem)
{
    switch (problem) {
    case TPortOpenProblem::NONE:
        return "";
    case TPortOpenProblem::MISSING:
        return "It does not exist (is the device plugged in?); 'korvat-flash list' shows the\n"
               "FTDI serial ports present.";
    case TPortOpenProblem::NOT_A_PORT_NAME:
        return "It is not a serial port: only a path under /dev/ (a terminal) or COM1 to COM11\n"
               "is opened; 'korvat-flash list' shows the FTDI serial ports present.";
    case TPortOpenProblem::NO_PERMISSION:
        // The folders are searched afresh on each call, so the advice changes once the rule is
        // installed.
        return PermissionAdvice(
            InstalledUdevRule({std::begin(UDEV_RULE_FOLDERS), std::end(UDEV_RULE_FOLDERS)}));
    case TPortOpenProblem::BUSY:
        return "Another program holds it (a terminal program, another korvat-flash);\n"
               "end that program first. Nothing was sent.";
    case TPortOpenProblem::NOT_A_SERIAL_PORT:
        return "It exists but cannot be set up as a serial port.";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "";
}
