// The doctor's facts on Windows: the D2XX library (FTD2XX.dll) the USB
// route loads and where from, and the FTDI devices it lists. Windows has no
// udev rule, device nodes or process table of ours to check: those facts
// are empty, and the checks that need them are left out.
#include "app/doctor_facts.h"

#include "app/device_details.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

class TWin32DoctorFacts : public TDoctorFacts {
public:
    TD2xxProviderFact D2xxProvider() override { return LoadedD2xxProvider(); }

    std::vector<TFtdiChipFact> FtdiChips() override
    {
        std::vector<TFtdiChipFact> chips;
        DWORD count = 0;
        if (!DeviceListingAvailable() || BuildDeviceList(&count) != 0) return chips;
        for (DWORD index = 0; index < count && index < 64; ++index) {
            TDeviceDetails details;
            if (!ReadDeviceDetails(index, &details)) continue;
            TFtdiChipFact chip;
            char place[16];
            std::snprintf(place, sizeof place, "0x%lX", static_cast<unsigned long>(details.locationId));
            chip.place = place;
            chip.description = details.description;
            chip.serial = details.serialNumber;
            // The D2XX driver opens it; no node of ours stands between.
            chip.usbNode = {"FTD2XX", true, true, ""};
            chips.push_back(chip);
        }
        return chips;
    }

    std::vector<std::string> UdevRuleFolders() override { return {}; }
    bool ReadUdevRule(const std::string&, std::string*) override { return false; }
    std::vector<TProcessFact> ProcessesNamed(const std::string&) override { return {}; }
    TEepromFact ReadEeprom(const TFtdiChipFact&) override { return ReadChipEeprom(0, 0); }
};

}  // namespace

std::unique_ptr<TDoctorFacts> MakeHostDoctorFacts(const TDoctorSettings&)
{
    return std::make_unique<TWin32DoctorFacts>();
}

TEepromFact ReadChipEeprom(int, int)
{
    TEepromFact fact;
    fact.error = "reading the EEPROM through FTD2XX.dll is not done yet";
    return fact;
}
