// The doctor's facts on Windows: FTD2XX.dll (found or not, where, its
// version resource and FT_GetLibraryVersion), the FTDI devices it lists, and
// of each idle one, opened for a moment, the D2XX driver's version
// (FT_GetDriverVersion), its COM port (FT_GetComPortNumber, where exported)
// and its EEPROM (FT_EE_Read, where exported). No udev rule, device nodes or
// process table of ours: those facts stay empty and their checks are left out.
#include "app/doctor_facts.h"

#include "app/device_details.h"
#include "link/ftdi.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// FT_GetDeviceInfoDetail's flag for a device another process has open, and
// its type for an FT232R.
constexpr DWORD FT_FLAGS_OPENED = 1;
constexpr DWORD FT_DEVICE_232R = 5;

using TGetComPortNumber = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, std::int32_t* number);

// FT_EE_Read's structure up to its FT232R fields (version 2), from FTDI's
// programmer's guide; later versions' fields follow, so room is left for
// a library that fills more than it was asked.
struct TFtProgramData {
    DWORD signature1 = 0x00000000;
    DWORD signature2 = 0xFFFFFFFF;
    DWORD version = 2;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    char* manufacturer = nullptr;
    char* manufacturerId = nullptr;
    char* description = nullptr;
    char* serialNumber = nullptr;
    std::uint16_t maxPower = 0;
    std::uint16_t pnp = 0;
    std::uint16_t selfPowered = 0;
    std::uint16_t remoteWakeup = 0;
    std::uint8_t rev4 = 0, isoIn = 0, isoOut = 0, pullDownEnable = 0, serNumEnable = 0, usbVersionEnable = 0;
    std::uint16_t usbVersion = 0;
    std::uint8_t rev5 = 0, isoInA = 0, isoInB = 0, isoOutA = 0, isoOutB = 0, pullDownEnable5 = 0,
          serNumEnable5 = 0, usbVersionEnable5 = 0;
    std::uint16_t usbVersion5 = 0;
    std::uint8_t aIsHighCurrent = 0, bIsHighCurrent = 0, ifaIsFifo = 0, ifaIsFifoTar = 0, ifaIsFastSer = 0,
          aIsVcp = 0, ifbIsFifo = 0, ifbIsFifoTar = 0, ifbIsFastSer = 0, bIsVcp = 0;
    std::uint8_t useExtOsc = 0, highDriveIos = 0, endpointSize = 0, pullDownEnableR = 0, serNumEnableR = 0,
          invertTxd = 0, invertRxd = 0, invertRts = 0, invertCts = 0, invertDtr = 0, invertDsr = 0,
          invertDcd = 0, invertRi = 0;
    std::uint8_t cbus[5] = {};
    std::uint8_t rIsD2xx = 0;
    std::uint8_t later[1024] = {};
};
using TEeRead = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, TFtProgramData* data);

std::string VersionText(DWORD version)
{
    char text[32];
    std::snprintf(text, sizeof text, "%x.%x.%x", static_cast<unsigned>((version >> 16) & 0xFF),
                  static_cast<unsigned>((version >> 8) & 0xFF), static_cast<unsigned>(version & 0xFF));
    return text;
}

class TWin32DoctorFacts : public TDoctorFacts {
public:
    TD2xxProviderFact D2xxProvider() override
    {
        TD2xxProviderFact fact = LoadedD2xxProvider();
        fact.fileVersion = LibraryFileVersion(fact.path);
        return fact;
    }

    std::vector<TFtdiChipFact> FtdiChips() override
    {
        std::vector<TFtdiChipFact> chips;
        DWORD count = 0;
        if (Ftdi == nullptr || Ftdi->pGetDeviceInfoDetail == nullptr || BuildDeviceList(&count) != 0) {
            return chips;
        }
        for (DWORD index = 0; index < count && index < 64; ++index) {
            DWORD flags = 0, type = 0, id = 0, location = 0;
            char serial[64] = {};
            char description[128] = {};
            FT_HANDLE unused = nullptr;
            if (Ftdi->GetDeviceInfoDetail(index, &flags, &type, &id, &location, serial, description, &unused) != 0) {
                continue;
            }
            TFtdiChipFact chip;
            char place[32];
            std::snprintf(place, sizeof place, "location 0x%lX", static_cast<unsigned long>(location));
            chip.place = place;
            chip.address = static_cast<int>(index);  // the D2XX list's index, for ReadEeprom
            chip.bus = static_cast<int>(type);
            chip.productId = static_cast<std::uint16_t>(id & 0xFFFF);
            chip.description = description;
            chip.serial = serial;
            chip.accessKnown = false;
            if ((flags & FT_FLAGS_OPENED) != 0) {
                // Another program has it: it cannot be asked now.
                chip.holders.push_back({0, "another program (the D2XX driver reports the device open)"});
            } else {
                AskDrivers(index, &chip);
            }
            chips.push_back(chip);
        }
        return chips;
    }

    std::vector<std::string> UdevRuleFolders() override { return {}; }
    bool ReadUdevRule(const std::string&, std::string*) override { return false; }
    std::vector<TProcessFact> ProcessesNamed(const std::string&) override { return {}; }

    TEepromFact ReadEeprom(const TFtdiChipFact& chip) override
    {
        TEepromFact fact;
        const auto read = reinterpret_cast<TEeRead>(FindLibrarySymbol(FtdiModule, "FT_EE_Read"));
        if (read == nullptr) {
            fact.error = "FTD2XX.dll does not export FT_EE_Read";
            return fact;
        }
        if (static_cast<DWORD>(chip.bus) != FT_DEVICE_232R) {
            fact.error = "its CBUS functions are read for an FT232R only (device type " +
                         std::to_string(chip.bus) + ")";
            return fact;
        }
        FT_HANDLE handle = nullptr;
        if (Ftdi->pOpen == nullptr || Ftdi->pOpen(chip.address, &handle) != FT_OK) {
            fact.error = "the device does not open";
            return fact;
        }
        char manufacturer[64] = {}, manufacturerId[16] = {}, description[64] = {}, serial[64] = {};
        TFtProgramData data;
        data.manufacturer = manufacturer;
        data.manufacturerId = manufacturerId;
        data.description = description;
        data.serialNumber = serial;
        const FT_STATUS status = read(handle, &data);
        Ftdi->pClose(handle);
        if (status != FT_OK) {
            fact.error = "FT_EE_Read answered status " + std::to_string(status);
            return fact;
        }
        fact.read = true;
        fact.chipType = "FT232R";
        fact.description = description;
        fact.serial = serial;
        fact.cbusFunctions.assign(std::begin(data.cbus), std::end(data.cbus));
        return fact;
    }

private:
    // The driver's version and the COM port, from the device opened for a moment.
    static void AskDrivers(DWORD index, TFtdiChipFact* chip)
    {
        chip->driverVersionAsked = true;
        chip->comPortAsked = true;
        FT_HANDLE handle = nullptr;
        if (Ftdi->pOpen == nullptr || Ftdi->pOpen(static_cast<int>(index), &handle) != FT_OK) {
            chip->driverProblem = "the device does not open through the D2XX driver";
            chip->comPortProblem = "the device does not open, so its COM port cannot be asked";
            return;
        }
        DWORD version = 0;
        if (Ftdi->pGetDriverVersion != nullptr && Ftdi->pGetDriverVersion(handle, &version) == FT_OK) {
            chip->driverVersion = VersionText(version);
        } else {
            chip->driverProblem = "the D2XX driver does not tell its version (FT_GetDriverVersion)";
        }
        const auto comPort =
            reinterpret_cast<TGetComPortNumber>(FindLibrarySymbol(FtdiModule, "FT_GetComPortNumber"));
        std::int32_t number = -1;
        if (comPort == nullptr) {
            chip->comPortProblem = "FTD2XX.dll does not export FT_GetComPortNumber: the COM port cannot be told";
        } else if (comPort(handle, &number) == FT_OK) {
            chip->comPort = number > 0 ? static_cast<int>(number) : 0;
        } else {
            chip->comPortProblem = "FT_GetComPortNumber failed";
        }
        Ftdi->pClose(handle);
    }
};

}  // namespace

std::unique_ptr<TDoctorFacts> MakeHostDoctorFacts(const TDoctorSettings&)
{
    return std::make_unique<TWin32DoctorFacts>();
}
