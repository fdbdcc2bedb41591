#pragma once
// What a station upgrades: the targets attached now, each known by its
// physical place plus its serial number, and the operators' labels for the
// places (--slots).
//
// - With ports given (--port): each port is a target; its place is the USB port
//   path of the FTDI chip behind it when udev knows the tty, else the
//   port's path. A port that is not there (no such file) is not attached.
// - Otherwise the USB route when the D2XX library lists a device described
//   as the target: every such device, placed by the LocId the library
//   reports ("loc 0x0011"), opened by serial number.
// - Otherwise the serial route: every FTDI tty whose product is the
//   target's, placed by its USB port path from sysfs ("1-1.4").
//
// Two targets with the same serial number cannot be told apart by the
// worker that would open one of them: both are refused (Refusal()).

#include "platform/problem.h"
#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct TStationTarget {
    std::string place;   // where it is plugged in
    std::string label;   // the slots file's label for the place, else the place
    std::string serial;  // empty when unknown (a plain serial port)
    std::string port;    // the tty's path; empty on the USB route
    std::string route;   // "USB" or "serial"
    std::string refusal;  // non-empty: why it is not upgraded
    // The process holding the port's lock now (a worker of a station that
    // ended, still stopping); 0: none that can be told. Not started while
    // one does.
    long heldBy = 0;
};

// A slots file's limits: a label's length (it heads a table column and a
// web card), a line's, and the file's (a site's few hundred places take a
// few kB; 1 MiB is thousands of places with room for comments).
inline constexpr std::size_t SLOT_LABEL_MAX = 64;
inline constexpr std::size_t SLOTS_LINE_MAX = 4096;
inline constexpr std::size_t SLOTS_FILE_MAX = 1024 * 1024;

// Labels by place, from a slots file: one "LABEL = PLACE" a line, '#'
// starting a comment, blank lines ignored. Returns the labels, or the
// problem "FILE:LINE: reason" for a line that is not of that form, a label
// longer than SLOT_LABEL_MAX or a line longer than SLOTS_LINE_MAX, a label or
// place given twice, or "FILE: reason" for a file larger than SLOTS_FILE_MAX,
// one that is not a regular one or one that cannot be read. Reads no further
// than the first limit passed.
TResult<std::map<std::string, std::string>> LoadSlotsFile(const std::string& path);

// What to look for: the ports given, else every device of the target kind.
struct TTargetQuery {
    std::vector<std::string> ports;
};

// The targets attached now, in a stable order (by label, then place), labelled,
// with duplicate serial numbers refused and each port's lock holder named.
// Blocks on nothing but listing.
std::vector<TStationTarget> ListStationTargets(const TTargetQuery& query,
                                               const std::map<std::string, std::string>& labels);

// Natural order: runs of digits compare by their value, so "/dev/pts/9"
// comes before "/dev/pts/16" and "A2" before "A10".
bool NaturalLess(const std::string& a, const std::string& b);


// The USB port path in a tty's sysfs path: the last component of the form
// "BUS-PORT[.PORT]..." before the interface ("1-1.4" in
// ".../usb1/1-1/1-1.4/1-1.4:1.0/ttyUSB0/tty/ttyUSB0"); empty when none.
std::string UsbPortPathOf(const std::string& sysPath);
