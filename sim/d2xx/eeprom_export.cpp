// FT_EE_Read of the simulated library: each simulated chip is an FT232R
// whose EEPROM holds its description and serial number and the Korvat
// device's CBUS functions (CBUS0, CBUS2 and CBUS3 in I/O mode). Reading
// only; the library has no EEPROM write. Recorded like every call.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "chip_model.h"
#include "exports.h"

using namespace ksim::d2xx;

namespace ksim::d2xx {

// FT_EE_Read's structure as far as its FT232R fields (version 2), written
// here from FTDI's programmer's guide, apart from the host's own.
struct TEeProgramData {
    DWORD signature1;
    DWORD signature2;
    DWORD version;
    std::uint16_t vendorId;
    std::uint16_t productId;
    char* manufacturer;
    char* manufacturerId;
    char* description;
    char* serialNumber;
    std::uint16_t maxPower, pnp, selfPowered, remoteWakeup;
    std::uint8_t rev4, isoIn, isoOut, pullDownEnable, serNumEnable, usbVersionEnable;
    std::uint16_t usbVersion;
    std::uint8_t rev5, isoInA, isoInB, isoOutA, isoOutB, pullDownEnable5, serNumEnable5, usbVersionEnable5;
    std::uint16_t usbVersion5;
    std::uint8_t aIsHighCurrent, bIsHighCurrent, ifaIsFifo, ifaIsFifoTar, ifaIsFastSer, aIsVcp, ifbIsFifo,
        ifbIsFifoTar, ifbIsFastSer, bIsVcp;
    std::uint8_t useExtOsc, highDriveIos, endpointSize, pullDownEnableR, serNumEnableR, invertTxd, invertRxd,
        invertRts, invertCts, invertDtr, invertDsr, invertDcd, invertRi;
    std::uint8_t cbus0, cbus1, cbus2, cbus3, cbus4;
    std::uint8_t rIsD2xx;
};

}  // namespace ksim::d2xx

namespace {

// FT232R CBUS functions: I/O mode, RXLED, SLEEP.
constexpr std::uint8_t CBUS_IO = 0x0A;
constexpr std::uint8_t CBUS_RXLED = 0x02;
constexpr std::uint8_t CBUS_SLEEP = 0x05;

// The guide's buffers: 32 bytes for the manufacturer, 16 for its id, 64 for
// the description and the serial number; a text is cut to fit.
void Copy(char* to, std::size_t room, const std::string& text)
{
    if (to == nullptr) return;
    const std::size_t length = std::min(text.size(), room - 1);
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

}  // namespace

KORVAT_SIM_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, TEeProgramData* data)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (data == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    if (status == FT_OK) {
        data->vendorId = 0x0403;
        data->productId = 0x6001;
        Copy(data->manufacturer, 32, "FTDI");
        Copy(data->manufacturerId, 16, "FT");
        Copy(data->description, 64, d->description);
        Copy(data->serialNumber, 64, d->serial);
        data->maxPower = 90;
        data->serNumEnableR = 1;
        data->endpointSize = 64;
        data->cbus0 = CBUS_IO;
        data->cbus1 = CBUS_RXLED;
        data->cbus2 = CBUS_IO;
        data->cbus3 = CBUS_IO;
        data->cbus4 = CBUS_SLEEP;
        data->rIsD2xx = 0;
    }
    return Record("FT_EE_Read", {Arg(handle), Arg(static_cast<void*>(data))}, status);
}
