#include "link/usb_connection.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "link/link_capture.h"
#include "link/usb_link.h"
#include "platform/clock.h"


namespace {

constexpr int DESCRIPTION_BUFFERS = DESCRIPTION_LIST_ENTRIES - 1;
constexpr DWORD TIMEOUT_MS = 300;
constexpr DWORD BAUD_RATE = 9600;
constexpr std::uint8_t WORD_LENGTH_8 = 8;
constexpr std::uint8_t STOP_BITS_1 = 0;
constexpr std::uint8_t PARITY_NONE = 0;

// The description list of one connection attempt: its buffers and the
// pointer list handed to the library, ended by a null pointer.
struct TDescriptionList {
    std::array<std::array<char, DESCRIPTION_BUFFER_SIZE>, DESCRIPTION_BUFFERS> buffers{};
    std::array<char*, DESCRIPTION_LIST_ENTRIES> pointers{};

    TDescriptionList()
    {
        for (int i = 0; i < DESCRIPTION_BUFFERS; ++i) {
            pointers[static_cast<std::size_t>(i)] = buffers[static_cast<std::size_t>(i)].data();
        }
        pointers[DESCRIPTION_BUFFERS] = nullptr;
    }

    bool Matches(int index) const
    {
        const auto& buffer = buffers[static_cast<std::size_t>(index)];
        const std::size_t length = strnlen(buffer.data(), buffer.size());
        return std::string_view(buffer.data(), length) == USB_DEVICE_DESCRIPTION;
    }
};

void ConfigureChip(CFTDI* ftdi)
{
    ftdi->ResetDevice();
    ftdi->SetLatencyTimer(LATENCY_MS);
    std::uint8_t mode = 0;
    if (ftdi->GetBitMode(&mode) != 0) {
        mode = 0;
    }
    ftdi->SetBitMode(static_cast<std::uint8_t>(BIT_MODE_SET | (mode & BIT_MODE_KEPT)),
                     FT_BITMODE_CBUS_BITBANG);
    ftdi->SetTimeouts(TIMEOUT_MS, TIMEOUT_MS);
    ftdi->SetBaudRate(BAUD_RATE);
    ftdi->SetDataCharacteristics(WORD_LENGTH_8, STOP_BITS_1, PARITY_NONE);
}

// The listings of step 5 to 7: up to MAX_LISTING_ATTEMPTS, stopping at the
// first description that matches. Updates *count from every good listing.
bool FindDevice(CFTDI* ftdi, DWORD* count)
{
    auto list = std::make_unique<TDescriptionList>();
    ClockSleep(BEFORE_LISTING_MS);
    int attempts = 0;
    bool found = false;
    while (!found && attempts < MAX_LISTING_ATTEMPTS) {
        ++attempts;
        if (ftdi->ListDevices(list->pointers.data(), count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) !=
            0) {
            ClockSleep(AFTER_FAILED_LISTING_MS);
            continue;
        }
        // With two or more devices, a listing counts as two attempts.
        if (*count > 1) {
            ++attempts;
        }
        const DWORD compared = *count < static_cast<DWORD>(DESCRIPTION_BUFFERS)
                                   ? *count
                                   : static_cast<DWORD>(DESCRIPTION_BUFFERS);
        for (DWORD i = 0; i < compared && !found; ++i) {
            if (list->Matches(static_cast<int>(i))) {
                found = true;
            }
        }
    }
    return found;
}

}  // namespace

DWORD FindUsbDevice(CFTDI* ftdi, bool* found)
{
    *found = false;
    DWORD count = 0;
    const bool counted = ftdi->ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == 0;
    // More devices than the list holds: no listing can be made safely.
    if (counted && count != 0 && count <= static_cast<DWORD>(MAX_LISTED_DEVICES)) {
        *found = FindDevice(ftdi, &count);
    } else {
        count = 0;
    }
    return count;
}

bool OpenUsbDevice(CFTDI* ftdi)
{
    // FT_OpenEx takes a writable pointer; it gets a copy of the text. A
    // chosen serial number tells one of several attached devices apart.
    const bool bySerialNumber = !LinkState.usbSerialNumber.empty();
    std::string key = bySerialNumber ? LinkState.usbSerialNumber : std::string(USB_DEVICE_DESCRIPTION);
    if (ftdi->OpenEx(key.data(),
                     bySerialNumber ? FT_OPEN_BY_SERIAL_NUMBER : FT_OPEN_BY_DESCRIPTION) != 0) {
        if (UsbDeviceHandle != nullptr) {
            ftdi->Close();
            UsbDeviceHandle = nullptr;
        }
        return false;
    }
    ConfigureChip(ftdi);
    // Bytes the device sent before this run (the end of an interrupted one)
    // must not be taken as a reply to our first request.
    (void)DiscardUsbInput(ftdi);
    return true;
}

void EnsureFtdi()
{
    if (Ftdi == nullptr) {
        Ftdi = new CFTDI();
        WrapFtdiForCapture(Ftdi);
    }
}

int ProbeUsbDeviceList(CFTDI* ftdi)
{
    DWORD flags = 0;
    DWORD type = 0;
    DWORD id = 0;
    DWORD locId = 0;
    char serialNumber[16] = {};
    char description[DESCRIPTION_BUFFER_SIZE] = {};
    FT_HANDLE handle = nullptr;
    return ftdi->GetDeviceInfoDetail(0, &flags, &type, &id, &locId, serialNumber, description,
                                     &handle);
}
