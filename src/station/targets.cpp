/*
 * Builds the sorted list of attached devices the supervisor starts workers for, and reads the
 * operators' names for the places they are plugged in. A slots file is parsed once into a map from
 * place to label, and each listing looks its targets up in that map. Devices come from one source
 * per call: the ports asked for, else D2XX, else the serial device finder. Labels are set before
 * sorting and before the duplicate check, because both use them. No state is kept between calls.
 */
#include "station/targets.h"

#include "app/device_details.h"
#include "app/usb_detection.h"
#include "platform/utf8_path.h"
#include "platform/serial_device_finder.h"
#include "platform/serial_port.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

// Carriage return is among the trimmed characters, so a file with CRLF line endings parses like
// one with LF.
std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Tells a device's own component from its neighbours in a sysfs path: "usb1" has no dash, and the
// interface "1-1:1.0" fails on its colon.
bool IsUsbPortComponent(const std::string& part)
{
    // "1-1", "2-1.4.3": a bus number, a dash, port numbers joined by dots.
    const std::size_t dash = part.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == part.size()) {
        return false;
    }
    // The first character that is no digit must be the dash itself, so the bus part is digits
    // only.
    if (part.find_first_not_of("0123456789") != dash) {
        return false;
    }
    const std::string ports = part.substr(dash + 1);
    return ports.find_first_not_of("0123456789.") == std::string::npos && ports.front() != '.' &&
           ports.back() != '.';
}

// D2XX's devices described as the target; false when the library cannot
// list (missing, or lacks the entry points).
bool ListUsbTargets(std::vector<TStationTarget>* targets)
{
    LoadUsbLibrary();
    DWORD count = 0;
    const auto add = [targets](DWORD, const TDeviceDetails* details) {
        if (details == nullptr || !IsTargetDescription(details->description)) {
            return true;
        }
        // This text is the key a slots file must match exactly: location 0x12 becomes "loc
        // 0x0012", padded to four digits.
        char place[32];
        std::snprintf(place, sizeof place, "loc 0x%04X",
                      static_cast<unsigned>(details->locationId));
        TStationTarget target;
        target.place = place;
        target.serial = details->serialNumber;
        target.route = "USB";
        // The target is still listed, with a refusal, so that the operator sees the device and the
        // reason.
        if (target.serial.empty()) {
            target.refusal = "it reports no serial number, so it cannot be opened alone";
        }
        targets->push_back(target);
        return true;
    };
    // The walk runs only when the library can list. A walk that fails may already have added
    // targets, so the caller must discard them on false.
    return DeviceListingAvailable() && WalkDeviceList(&count, add) == 0;
}

}  // namespace

// Compares runs of digits as text, never as integers, so a run of any length cannot overflow. For
// "A2" and "A10" the runs are "2" and "10": the shorter one is less.
bool NaturalLess(const std::string& a, const std::string& b)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && digit(a[endA])) ++endA;
            while (endB < b.size() && digit(b[endB])) ++endB;
            // Leading zeros do not count; then the longer run is larger.
            std::size_t startA = i;
            // The strip stops one short of the end of the run, so "00" still leaves "0" to
            // compare.
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') ++startA;
            while (startB + 1 < endB && b[startB] == '0') ++startB;
            const std::string numberA = a.substr(startA, endA - startA);
            const std::string numberB = b.substr(startB, endB - startB);
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    // At least one string is used up here, and the one with less left sorts first ("A" before
    // "A1"). When both end together, as "A02" and "A2" do, plain comparison decides, so two
    // different strings never tie.
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

// The last matching component wins, since hubs come before the device: "/usb1/1-2/1-2.4/1-2.4:1.0"
// gives "1-2.4". Empty when nothing matches.
std::string UsbPortPathOf(const std::string& sysPath)
{
    std::string found;
    std::size_t start = 0;
    while (start <= sysPath.size()) {
        std::size_t end = sysPath.find('/', start);
        if (end == std::string::npos) {
            end = sysPath.size();
        }
        const std::string part = sysPath.substr(start, end - start);
        if (IsUsbPortComponent(part)) {
            found = part;
        }
        start = end + 1;
    }
    return found;
}

// Fills the map by place, not by label. It stops at the first bad line with the reason in *why,
// and the entries of earlier lines then remain in the map.
bool LoadSlotsFile(const std::string& path, std::map<std::string, std::string>* labels,
                   std::string* why)
{
    // A folder, /dev/null or /dev/zero opens and reads as nothing (or
    // without end): only a regular file is a slots file.
    std::error_code unknown;
    if (!std::filesystem::is_regular_file(PathFromUtf8(path), unknown)) {
        *why = path + (std::filesystem::exists(PathFromUtf8(path), unknown)
                           ? ": not a regular file (a slots file holds 'LABEL = PLACE' lines)"
                           : ": no such file");
        return false;
    }
    std::ifstream file(PathFromUtf8(path));
    if (!file) {
        *why = path + ": cannot be read";
        return false;
    }
    std::set<std::string> seenLabels;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        ++number;
        // Checked before the comment is cut off, so a long comment counts too.
        if (line.size() > SLOTS_LINE_MAX) {
            *why = path + ":" + std::to_string(number) + ": the line is longer than " +
                   std::to_string(SLOTS_LINE_MAX) + " bytes";
            return false;
        }
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        // Splits at the first '=', so a place may contain one but a label may not. Without any '='
        // both parts stay empty and the line is rejected below.
        const std::size_t equals = line.find('=');
        const std::string label = equals == std::string::npos ? "" : Trim(line.substr(0, equals));
        const std::string place = equals == std::string::npos ? "" : Trim(line.substr(equals + 1));
        const std::string where = path + ":" + std::to_string(number) + ": ";
        if (label.empty() || place.empty()) {
            *why = where + "expected 'LABEL = PLACE'";
            return false;
        }
        // Characters, not bytes: UTF-8's continuation bytes do not count.
        const auto characters = std::count_if(label.begin(), label.end(), [](char c) {
            // "é" is the bytes C3 A9: C3 counts, A9 masks to 0x80 and does not, giving one
            // character.
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        });
        if (static_cast<std::size_t>(characters) > SLOT_LABEL_MAX) {
            *why = where + "the label is longer than " + std::to_string(SLOT_LABEL_MAX) +
                   " characters";
            return false;
        }
        if (!seenLabels.insert(label).second) {
            *why = where + "the label " + label + " is given twice";
            return false;
        }
        // The map is the caller's, so a place it held before this call counts as a duplicate too.
        if (!labels->emplace(place, label).second) {
            *why = where + "the place " + place + " is given twice";
            return false;
        }
    }
    return true;
}

std::vector<TStationTarget> ListStationTargets(const TTargetQuery& query,
                                               const std::map<std::string, std::string>& labels)
{
    std::vector<TStationTarget> targets;
    if (!query.ports.empty()) {
        std::vector<TSerialDeviceInfo> ftdi;
        ListFtdiSerialDevices(&ftdi);
        for (const std::string& port : query.ports) {
            // An absent port is left out rather than reported, so a later listing can find it once
            // it is plugged in.
            if (!SerialPortPresent(port)) {
                continue;
            }
            TStationTarget target;
            target.place = port;
            target.port = port;
            target.route = "serial";
            // A port that matches no FTDI device keeps its own name as place and an empty serial
            // number.
            for (const TSerialDeviceInfo& info : ftdi) {
                if (info.deviceNode == port) {
                    const std::string usb = UsbPortPathOf(info.sysPath);
                    if (!usb.empty()) {
                        target.place = usb;
                    }
                    target.serial = info.serialNumber;
                }
            }
            targets.push_back(target);
        }
    } else if (!ListUsbTargets(&targets) || targets.empty()) {
        // Drops what a failed walk left behind; otherwise one device could appear by both routes
        // and be refused as its own duplicate.
        targets.clear();
        std::vector<TSerialDeviceInfo> found;
        FindKorvatSerialDevices(&found);
        for (const TSerialDeviceInfo& info : found) {
            TStationTarget target;
            target.place = UsbPortPathOf(info.sysPath);
            // Without a USB port path the whole system path identifies the place, and a slots file
            // can name that.
            if (target.place.empty()) {
                target.place = info.sysPath;
            }
            target.port = info.deviceNode;
            target.serial = info.serialNumber;
            target.route = "serial";
            targets.push_back(target);
        }
    }
    for (TStationTarget& target : targets) {
        const auto label = labels.find(target.place);
        target.label = label != labels.end() ? label->second : target.place;
    }
    // The operators' order: by label, then place, numbers by their value
    // (A2 before A10).
    std::stable_sort(targets.begin(), targets.end(),
                     [](const TStationTarget& a, const TStationTarget& b) {
                         return a.label != b.label ? NaturalLess(a.label, b.label)
                                                   : NaturalLess(a.place, b.place);
                     });
    // A serial number twice: a worker opening by serial would reach either
    // device, and the log could not tell them apart. Both are refused.
    for (TStationTarget& target : targets) {
        // Targets without a serial number are skipped, or two of them would match each other as
        // duplicates.
        if (target.serial.empty() || !target.refusal.empty()) {
            continue;
        }
        for (const TStationTarget& other : targets) {
            // Compares addresses to skip the target itself. With one serial number at A1 and A2,
            // A1's refusal names A2 and A2's names A1.
            if (&other != &target && other.serial == target.serial) {
                target.refusal = "serial number " + target.serial + " is also at " + other.label +
                                 ": two devices with one serial number cannot be told apart";
                break;
            }
        }
    }
    return targets;
}
