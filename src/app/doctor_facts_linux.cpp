// The doctor's facts on Linux: the D2XX library the USB route loads, the
// FTDI chips as libudev reports them (sysfs and the udev database), their
// nodes' access for this user, the kernel driver bound to each, the tty's
// latency timer, the process table (holders, ModemManager) and the udev
// rule's folders.
#include "app/doctor_facts.h"

#include "platform/serial_device_finder.h"

#include <dirent.h>
#include <grp.h>
#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One overload per libudev handle type lets a single deleter serve each TUdevPtr. The unique_ptr
// calls it only for a non-null handle and so gives back exactly the one reference it owns.
struct TUdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using TUdevPtr = std::unique_ptr<T, TUdevDeleter>;

// libudev answers null for an absent attribute or property, and a std::string must not be built
// from null. Absent values become "", which then fails comparisons such as == "1" without a
// separate check.
std::string Text(const char* value) { return value != nullptr ? value : ""; }

// Sysfs values end in a newline, and Number rejects trailing characters, so "6001\n" has to pass
// through here before it is parsed. Leading blanks are kept.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// "crw-rw-r-- root:plugdev", from stat(2).
std::string ModeText(const struct stat& info)
{
    std::string mode = S_ISCHR(info.st_mode) ? "c" : S_ISDIR(info.st_mode) ? "d" : "-";
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // The mask moves from the owner's read bit (0400) at bit 0 to the others' execute bit
        // (0001) at bit 8, in step with the letters. Mode 0664 thus gives "rw-rw-r--".
        mode += (info.st_mode & (0400 >> bit)) != 0 ? letters[bit] : '-';
    }
    // An id without an account or group entry gives null, and its number is shown instead. The
    // results may lie in storage that later lookups reuse, so the names are copied into the text
    // below.
    const passwd* owner = getpwuid(info.st_uid);
    const group* members = getgrgid(info.st_gid);
    mode += " " + (owner != nullptr ? std::string(owner->pw_name) : std::to_string(info.st_uid));
    mode += ":" + (members != nullptr ? std::string(members->gr_name) : std::to_string(info.st_gid));
    return mode;
}

TNodeFact Node(const std::string& path)
{
    TNodeFact node;
    node.path = path;
    struct stat info {};
    // The path is kept even when the node is missing, so the caller can still name it; exists,
    // mode and readWrite keep their defaults.
    if (path.empty() || stat(path.c_str(), &info) != 0) return node;
    node.exists = true;
    node.mode = ModeText(info);
    // The system is asked rather than the mode letters being interpreted, because access also
    // honours ACLs, which the letters do not spell out. It judges by the real user id, not the
    // effective one.
    node.readWrite = access(path.c_str(), R_OK | W_OK) == 0;
    return node;
}

// Picks the process folders out of the table, where names such as "self" and "meminfo" stand
// beside the pids. An empty name is no number.
bool IsNumber(const char* name)
{
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

// Every process of the table at `root` but this one: its pid and folder.
template <typename TVisit> void ForEachProcess(const std::string& root, TVisit visit)
{
    DIR* table = opendir(root.c_str());
    if (table == nullptr) return;
    // Only in the live table does our own pid mean this process; in another tree the same number
    // may belong to an unrelated process, which must be visited.
    const bool ownTable = fs::path(root) == fs::path("/proc");
    while (const dirent* entry = readdir(table)) {
        if (!IsNumber(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (ownTable && pid == getpid()) continue;
        visit(pid, root + "/" + entry->d_name);
    }
    closedir(table);
}

// Gives "" when the file cannot be read, for instance because the process has ended. The kernel
// cuts this name to 15 characters, so a longer name would never match whole in ProcessesNamed;
// "ModemManager" with 12 fits.
std::string CommandName(const std::string& folder)
{
    std::ifstream file(folder + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// The processes with any of `paths` open, from their fd links. *partial
// tells that some processes' links could not be read (other users'
// processes, to a user who is not root).
std::vector<TProcessFact> Holders(const std::string& root, const std::vector<std::string>& paths,
                                  bool* partial)
{
    std::vector<TProcessFact> holders;
    *partial = false;
    ForEachProcess(root, [&](int pid, const std::string& folder) {
        // A process may end while it is looked at: every step takes an error code.
        std::error_code error;
        fs::directory_iterator fd(folder + "/fd", error);
        // Only a refusal makes the answer partial. A process that has ended in the meantime gives
        // another error and is passed over, since it holds nothing any more.
        if (error) {
            *partial = *partial || error == std::errc::permission_denied;
            return;
        }
        // A failing increment turns the iterator into the end iterator, so an error midway ends
        // this process's loop instead of throwing.
        for (; fd != fs::directory_iterator(); fd.increment(error)) {
            std::error_code unreadable;
            const fs::path target = fs::read_symlink(fd->path(), unreadable);
            if (unreadable) continue;
            for (const std::string& path : paths) {
                // A chip without a tty passes an empty path, which must not take part. The link's
                // text is compared, so targets such as "socket:[123]" simply differ.
                if (!path.empty() && target == fs::path(path)) {
                    holders.push_back({pid, CommandName(folder)});
                    // Leaves the visit, not Holders: a process is listed once even if it has both
                    // the tty and the USB node open.
                    return;
                }
            }
        }
    });
    return holders;
}

// The whole text has to be a number, otherwise the caller's fallback is returned. In base 16
// "6001" gives 0x6001, while "6001\n" or "" gives the fallback.
int Number(const std::string& text, int base, int otherwise)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    return !text.empty() && end != nullptr && *end == '\0' ? static_cast<int>(value) : otherwise;
}

class TLinuxDoctorFacts : public TDoctorFacts {
public:
    explicit TLinuxDoctorFacts(TDoctorSettings settings) : settings_(std::move(settings))
    {
        if (settings_.udevRuleFolders.empty()) {
            settings_.udevRuleFolders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                         "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
        }
    }

    TD2xxProviderFact D2xxProvider() override { return LoadedD2xxProvider(); }

    std::vector<TFtdiChipFact> FtdiChips() override
    {
        std::vector<TFtdiChipFact> chips;
        std::vector<TSerialDeviceInfo> ttys;
        // Listed once, before the chips are walked, and matched to each chip by sysfs path in
        // Chip.
        ListFtdiSerialDevices(&ttys);
        TUdevPtr<udev> context(udev_new());
        if (!context) return chips;
        TUdevPtr<udev_enumerate> found(udev_enumerate_new(context.get()));
        if (!found || udev_enumerate_add_match_subsystem(found.get(), "usb") < 0 ||
            udev_enumerate_add_match_sysattr(found.get(), "idVendor", "0403") < 0 ||
            udev_enumerate_scan_devices(found.get()) < 0) {
            return chips;
        }
        udev_list_entry* entry = nullptr;
        // The list entries belong to the enumeration, so `found` has to outlive this loop.
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(found.get()))
        {
            TUdevPtr<udev_device> usb(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            // The "usb" subsystem holds interfaces as well as whole devices, and only the latter
            // are chips. A device unplugged since the scan gives null and is skipped.
            if (!usb || Text(udev_device_get_devtype(usb.get())) != "usb_device") continue;
            chips.push_back(Chip(context.get(), usb.get(), ttys));
        }
        return chips;
    }

    std::vector<std::string> UdevRuleFolders() override { return settings_.udevRuleFolders; }

    bool ReadUdevRule(const std::string& folder, std::string* text) override
    {
        std::ifstream file(folder + "/" + UDEV_RULE_FILE);
        if (!file) return false;
        std::ostringstream content;
        content << file.rdbuf();
        *text = content.str();
        return true;
    }

    std::vector<TProcessFact> ProcessesNamed(const std::string& name) override
    {
        std::vector<TProcessFact> processes;
        ForEachProcess(settings_.procRoot, [&](int pid, const std::string& folder) {
            if (CommandName(folder) == name) processes.push_back({pid, name});
        });
        return processes;
    }

    TEepromFact ReadEeprom(const TFtdiChipFact& chip) override
    {
        return ReadChipEeprom(chip.bus, chip.address);
    }

private:
    // Reads the USB device first, then its interface 0, then its tty, and searches the process
    // table last, because that search needs both node paths.
    TFtdiChipFact Chip(udev* context, udev_device* usb, const std::vector<TSerialDeviceInfo>& ttys)
    {
        TFtdiChipFact chip;
        const std::string sysPath = Text(udev_device_get_syspath(usb));
        const std::string name = Text(udev_device_get_sysname(usb));
        chip.place = "USB " + name;
        chip.productId = static_cast<std::uint16_t>(
            Number(Trimmed(Text(udev_device_get_sysattr_value(usb, "idProduct"))), 16, 0));
        chip.description = Trimmed(Text(udev_device_get_sysattr_value(usb, "product")));
        chip.serial = Trimmed(Text(udev_device_get_sysattr_value(usb, "serial")));
        chip.bus = Number(Trimmed(Text(udev_device_get_sysattr_value(usb, "busnum"))), 10, 0);
        chip.address = Number(Trimmed(Text(udev_device_get_sysattr_value(usb, "devnum"))), 10, 0);
        std::string node = Text(udev_device_get_devnode(usb));
        // Without a node from udev, the usual path is built from the numbers: bus 1, address 5
        // gives /dev/bus/usb/001/005. A zero means the number could not be read, and then the node
        // stays empty.
        if (node.empty() && chip.bus > 0 && chip.address > 0) {
            char path[48];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", chip.bus, chip.address);
            node = path;
        }
        chip.usbNode = Node(node);
        // The driver of interface 0, where ftdi_sio binds.
        chip.driverKnown = true;
        // For a device named "1-2" this is the child "1-2:1.0", configuration 1, interface 0. If
        // it does not exist, the driver stays empty.
        TUdevPtr<udev_device> interface(
            udev_device_new_from_syspath(context, (sysPath + "/" + name + ":1.0").c_str()));
        if (interface) chip.driver = Text(udev_device_get_driver(interface.get()));
        chip.modemManagerIgnores = Text(udev_device_get_property_value(usb, "ID_MM_DEVICE_IGNORE")) == "1";
        for (const TSerialDeviceInfo& tty : ttys) {
            // The added slash keeps device "1-2" from claiming a tty below "1-20".
            if (tty.sysPath.rfind(sysPath + "/", 0) != 0) continue;
            chip.tty = Node(tty.deviceNode);
            TUdevPtr<udev_device> device(udev_device_new_from_syspath(context, tty.sysPath.c_str()));
            if (!device) break;
            if (Text(udev_device_get_property_value(device.get(), "ID_MM_DEVICE_IGNORE")) == "1") {
                chip.modemManagerIgnores = true;
            }
            // ftdi_sio keeps latency_timer on the usb-serial port above the tty.
            for (udev_device* up = device.get(); up != nullptr; up = udev_device_get_parent(up)) {
                // Parents are borrowed from the child device and must not be unreferenced, hence
                // the plain pointer; `device` keeps them alive during the climb.
                const char* latency = udev_device_get_sysattr_value(up, "latency_timer");
                if (latency != nullptr) {
                    chip.latencyTimerMs = Number(Trimmed(latency), 10, -1);
                    break;
                }
            }
            // The first tty below the chip settles the tty facts; further ones of the same chip
            // are not looked at.
            break;
        }
        chip.holders = Holders(settings_.procRoot, {chip.tty.path, chip.usbNode.path}, &chip.holdersPartial);
        return chip;
    }

    TDoctorSettings settings_;
};

}  // namespace

std::unique_ptr<TDoctorFacts> MakeHostDoctorFacts(const TDoctorSettings& settings)
{
    return std::make_unique<TLinuxDoctorFacts>(settings);
}
