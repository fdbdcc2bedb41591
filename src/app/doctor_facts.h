#pragma once
// The host's facts for korvat-flash doctor (app/doctor.h): one file per
// platform (doctor_facts_linux.cpp: libudev, sysfs, /proc and libftdi1;
// doctor_facts_win32.cpp: the D2XX library). Gathering opens no device
// except to read a target chip's EEPROM, and writes nothing anywhere.

#include "app/doctor.h"

#include <memory>
#include <string>
#include <vector>

// Where the Linux facts are looked for; the defaults are the system's. A
// setting rather than a constant so that another tree (a container's, a
// test's) can be examined.
struct TDoctorSettings {
    // Empty: /etc/udev/rules.d, /run/udev/rules.d, /usr/lib/udev/rules.d,
    // /lib/udev/rules.d (udev's own order).
    std::vector<std::string> udevRuleFolders;
    std::string procRoot = "/proc";  // the process table scanned for holders and ModemManager
};

// The facts of this host. Loads the D2XX library (as korvat-flash does
// before an upgrade) the first time the provider is asked for.
std::unique_ptr<TDoctorFacts> MakeHostDoctorFacts(const TDoctorSettings& settings);

// The D2XX library as the USB route loads it (LoadUsbLibrary), with the
// file it came from and the version it reports (FT_GetLibraryVersion).
TD2xxProviderFact LoadedD2xxProvider();

// The chip's EEPROM through libftdi1, reading only (Linux; Windows reads it
// through FT_EE_Read instead). Opens the chip at USB `bus`/`address` for the read, the
// kernel's driver detached for it and given back after; blocks for the
// read's control transfers (a few hundred milliseconds at most).
TEepromFact ReadChipEeprom(int bus, int address);
