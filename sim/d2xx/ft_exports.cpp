// The D2XX entry points of the simulated library (libftd2xx.so): the 21 FT_
// functions the host looks up, with the real library's signatures and status
// codes, served from the chip model (chip_model.h). Every call is recorded.
//
// Model choices:
// - FT_GetDeviceInfoDetail answers FT_DEVICE_NOT_FOUND (2) until
//   FT_CreateDeviceInfoList has built the information list; FT_ListDevices
//   does not build it.
// - FT_Read never waits for bytes that have not arrived: it returns what has
//   arrived by now (as if its read time-out had passed at once), since the
//   library cannot move the caller's clock.
// - A description listing writes one buffer per device into the list it is
//   given and stops at a null pointer (recording the overrun), so a host
//   fault shows as a flag rather than a crash.
// - A device whose Korvat device is unplugged answers FT_IO_ERROR to reads,
//   writes and queue queries.
// Variants of the library leave out chosen entry points
// (KORVAT_SIM_WITHOUT_FT_...) for the binding's failure cases.

#include <cerrno>
#include <cstring>
#include <string>

#include "chip_model.h"
#include "exports.h"

using namespace ksim::d2xx;

// Opens by position in the device list. A null handle pointer or negative number never reaches
// Open; the sign test has to come before the cast, since -1 as size_t would be a huge index.
KORVAT_SIM_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle)
{
    FT_STATUS status = FT_INVALID_PARAMETER;
    if (handle != nullptr && deviceNumber >= 0) {
        status = Open(static_cast<std::size_t>(deviceNumber), handle);
    }
    return Record("FT_Open", {Arg(deviceNumber), Arg(handle)}, status);
}

// Runs in two stages: look for a device by exact text and open it, then let the open fault
// overrule the outcome. Unless the flags are exactly one of the two supported values, the answer
// is FT_NOT_SUPPORTED, even for null pointers.
KORVAT_SIM_EXPORT FT_STATUS FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle)
{
    TModel& m = Model();
    std::string text;
    FT_STATUS status = FT_INVALID_PARAMETER;
    // The caller's value before the attempt, needed because Open writes the handle before the
    // fault is considered.
    const FT_HANDLE before = handle != nullptr ? *handle : nullptr;
    if (arg1 != nullptr && handle != nullptr &&
        (flags == OPEN_BY_DESCRIPTION || flags == OPEN_BY_SERIAL_NUMBER)) {
        const char* chars = static_cast<const char*>(arg1);
        // Reads at most KORVAT_SIM_TEXT_SIZE characters, so the scan is bounded when the caller's
        // text has no terminator.
        text.assign(chars, strnlen(chars, KORVAT_SIM_TEXT_SIZE));
        status = FT_DEVICE_NOT_FOUND;
        for (std::size_t i = 0; i < m.devices.size(); ++i) {
            const TDevice& d = m.devices[i];
            if ((flags == OPEN_BY_DESCRIPTION ? d.description : d.serial) == text) {
                status = Open(i, handle);
                // Stops at the first match whether or not Open succeeded, so a later device with
                // the same text is not tried in its place.
                break;
            }
        }
        // Any non-zero value makes the open fail, even when no device matched. Nothing here counts
        // it down, so it lasts until it is set to another value.
        const std::int32_t openFault = m.faults[KORVAT_SIM_OPEN_FAILS];
        if (openFault != 0) {
            if (status == FT_OK) {
                // Opened and lost again: a stored handle (fault 2) is stale.
                TDevice& d = m.devices[reinterpret_cast<std::uintptr_t>(*handle) - HANDLE_BASE];
                d.open = false;
                d.settings.open = 0;
                // Fault 2 leaves the new handle with the caller although the device has just been
                // closed. Other values restore the old one, so the failed call leaves no mark on
                // the caller's variable.
                if (openFault != 2) *handle = before;
            }
            status = FT_DEVICE_NOT_OPENED;
        }
    } else if (flags != OPEN_BY_DESCRIPTION && flags != OPEN_BY_SERIAL_NUMBER) {
        status = FT_NOT_SUPPORTED;
    }
    return Record("FT_OpenEx", {Arg(arg1), Arg(flags), Arg(handle)}, status,
                  text.empty() ? nullptr : text.c_str());
}

// Serves three kinds of request, chosen by the first matching flag: number of devices, one device
// by index, or all devices at once. A refused request leaves the caller's count and buffers
// unwritten.
KORVAT_SIM_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags)
{
    TModel& m = Model();
    FT_STATUS status = FT_OK;
    const bool bySerial = (flags & OPEN_BY_SERIAL_NUMBER) != 0;
    if ((flags & LIST_NUMBER_ONLY) != 0) {
        if (arg1 == nullptr) {
            status = FT_INVALID_PARAMETER;
        } else if (m.faults[KORVAT_SIM_COUNT_STATUS] != 0) {
            // The status returned is the fault's own value, so a test can choose which code the
            // count request fails with.
            status = static_cast<FT_STATUS>(m.faults[KORVAT_SIM_COUNT_STATUS]);
        } else {
            *static_cast<DWORD*>(arg1) = static_cast<DWORD>(m.devices.size());
        }
    } else if ((flags & LIST_BY_INDEX) != 0) {
        // Here arg1 carries the index as its value and is not an address; null is therefore device
        // 0 and not an error.
        const auto index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(arg1));
        if (arg2 == nullptr) {
            status = FT_INVALID_PARAMETER;
        } else if (index >= m.devices.size()) {
            status = FT_DEVICE_NOT_FOUND;
        } else {
            const TDevice& d = m.devices[index];
            CopyText(static_cast<char*>(arg2), bySerial ? SERIAL_SIZE : KORVAT_SIM_TEXT_SIZE,
                     bySerial ? d.serial : d.description);
        }
    } else if ((flags & LIST_ALL) != 0) {
        if (arg1 == nullptr || arg2 == nullptr) {
            status = FT_INVALID_PARAMETER;
        } else if (Fires(KORVAT_SIM_LISTINGS_FAIL)) {
            status = FT_IO_ERROR;
        } else {
            char** list = static_cast<char**>(arg1);
            // Devices that appear between the host's count and this listing. Only positive values
            // add any, and they are listed under the text "Extra".
            const std::size_t extra =
                static_cast<std::size_t>(m.faults[KORVAT_SIM_DEVICES_ADDED_AT_LISTING] > 0
                                             ? m.faults[KORVAT_SIM_DEVICES_ADDED_AT_LISTING]
                                             : 0);
            // Reported as the count even when the listing stops at a null buffer. One device and a
            // fault value of 2 give 3: a list with one buffer and then a null receives one text,
            // sets the overrun flag and is told 3.
            const std::size_t total = m.devices.size() + extra;
            for (std::size_t i = 0; i < total; ++i) {
                if (list[i] == nullptr) {
                    m.listOverrun = true;
                    break;
                }
                const std::string text = i < m.devices.size()
                                             ? (bySerial ? m.devices[i].serial : m.devices[i].description)
                                             : std::string("Extra");
                CopyText(list[i], bySerial ? SERIAL_SIZE : KORVAT_SIM_TEXT_SIZE, text);
            }
            *static_cast<DWORD*>(arg2) = static_cast<DWORD>(total);
        }
    } else {
        status = FT_INVALID_PARAMETER;
    }
    return Record("FT_ListDevices", {Arg(arg1), Arg(arg2), Arg(flags)}, status);
}

// Clears the open flag in both the device and its reported settings, which have to agree. Unread
// bytes and stored settings are not touched.
KORVAT_SIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_INVALID_HANDLE;
    if (d != nullptr) {
        d->open = false;
        d->settings.open = 0;
        status = FT_OK;
    }
    return Record("FT_Close", {Arg(handle)}, status);
}

// Checks go from handle to pointers to simulated failures, so the outputs are written only once
// they are known not to be null. An empty queue is no error: the status is FT_OK with a count of
// 0.
KORVAT_SIM_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD toRead, DWORD* bytesRead)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_OK;
    DWORD delivered = 0;
    if (d == nullptr) {
        status = FT_INVALID_HANDLE;
    } else if (buffer == nullptr || bytesRead == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (Unplugged(*d) || Fires(KORVAT_SIM_READS_FAIL)) {
        status = FT_IO_ERROR;
        *bytesRead = 0;
    } else {
        // Brings in what the device has sent so far, before the queue is emptied into the caller's
        // buffer.
        Collect(*d);
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (delivered < toRead && !d->received.empty()) {
            out[delivered++] = d->received.front();
            d->received.pop_front();
        }
        *bytesRead = delivered + static_cast<DWORD>(Model().faults[KORVAT_SIM_READ_OVERCLAIM]);
        // Comes after the copy on purpose: the host sees an error along with valid bytes and their
        // count, and the bytes are gone from the queue.
        if (Fires(KORVAT_SIM_READS_FAIL_WITH_BYTES)) status = FT_IO_ERROR;
    }
    // Logs delivered as well as the pointer, so a test can tell the true count from one raised by
    // the over-claim fault.
    return Record("FT_Read", {Arg(handle), Arg(buffer), Arg(toRead), Arg(bytesRead), delivered},
                  status);
}

#ifndef KORVAT_SIM_WITHOUT_FT_WRITE
// Both refusals come before the bytes are stored, so a failed write leaves no trace in written and
// the device sees nothing. A write reported as pending is different: its bytes have been taken.
KORVAT_SIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD toWrite,
                                     DWORD* bytesWritten)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_OK;
    // Zero means there is no system error to report; the caller's errno is then left as it was.
    int error = 0;
    std::uint64_t firstByte = 0;
    if (d == nullptr) {
        status = FT_INVALID_HANDLE;
    } else if (buffer == nullptr || bytesWritten == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (Unplugged(*d)) {
        status = FT_IO_ERROR;
        error = EIO;
        *bytesWritten = 0;
    } else if (Fires(KORVAT_SIM_WRITES_FAIL)) {
        status = FT_IO_ERROR;
        error = EIO;
        *bytesWritten = 0;
    } else {
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        // An empty write has no first byte to look at, so 0 is logged.
        if (toWrite > 0) firstByte = data[0];
        d->written.insert(d->written.end(), data, data + toWrite);
        if (d->korvat != nullptr) d->korvat->HostWrite(data, toWrite, Now());
        *bytesWritten = toWrite;
        // The device already has the data here. Status, count 0 and EINPROGRESS together present
        // the write as still under way, so a host that simply sends again would deliver the bytes
        // twice.
        if (Fires(KORVAT_SIM_WRITES_PENDING)) {
            status = FT_IO_ERROR;
            error = EINPROGRESS;
            *bytesWritten = 0;
        }
    }
    const FT_STATUS result = Record(
        "FT_Write", {Arg(handle), Arg(buffer), Arg(toWrite), Arg(bytesWritten), firstByte}, status);
    // Last, so nothing after it can disturb what the caller reads.
    if (error != 0) {
#if defined(_WIN32)
        // ERROR_IO_PENDING, or ERROR_GEN_FAILURE for any other fault.
        SetLastError(error == EINPROGRESS ? 997ul : 31ul);
#else
        errno = error;
#endif
    }
    return result;
}
#endif

// Raises the reset counter and nothing else; queued bytes survive a reset.
KORVAT_SIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) ++d->settings.resets;
    return Record("FT_ResetDevice", {Arg(handle)}, d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

#ifndef KORVAT_SIM_WITHOUT_FT_PURGE
KORVAT_SIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, DWORD mask)
{
    TDevice* d = DeviceOf(handle);
    // Only the receive bit has an effect. A mask without it still answers FT_OK on an open device.
    if (d != nullptr && (mask & 1) != 0) {
        // Without this, bytes that had arrived but were not yet queued would survive the purge and
        // show up in the next read.
        Collect(*d);
        d->received.clear();
    }
    return Record("FT_Purge", {Arg(handle), Arg(mask)}, d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}
#endif

// Records the values for inspection; FT_Read and FT_Write do not look at them.
KORVAT_SIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, DWORD readTimeout, DWORD writeTimeout)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) {
        d->settings.readTimeout = readTimeout;
        d->settings.writeTimeout = writeTimeout;
    }
    return Record("FT_SetTimeouts", {Arg(handle), Arg(readTimeout), Arg(writeTimeout)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = FT_OK;
    if (d == nullptr) {
        status = FT_INVALID_HANDLE;
    } else if (rxBytes == nullptr) {
        status = FT_INVALID_PARAMETER;
    } else if (Unplugged(*d) || Fires(KORVAT_SIM_QUEUE_STATUS_FAILS)) {
        status = FT_IO_ERROR;
        *rxBytes = 0;
    } else {
        // Needed for a current answer, since arrived bytes enter the queue only when an entry
        // point collects them.
        Collect(*d);
        *rxBytes = static_cast<DWORD>(d->received.size());
    }
    return Record("FT_GetQueueStatus", {Arg(handle), Arg(rxBytes)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, DWORD rate)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d != nullptr ? FT_OK : FT_INVALID_HANDLE;
    // The accepted range is 183 to 3000000, ends included. A rate outside it returns an error and
    // keeps the previous setting.
    if (d != nullptr && (rate < 183 || rate > 3000000)) {
        status = FT_INVALID_BAUD_RATE;
    } else if (d != nullptr) {
        d->settings.baudRate = rate;
    }
    return Record("FT_SetBaudRate", {Arg(handle), Arg(rate)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetDriverVersion(FT_HANDLE handle, DWORD* version)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (version == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    if (status == FT_OK) *version = DRIVER_VERSION;
    return Record("FT_GetDriverVersion", {Arg(handle), Arg(version)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_GetLibraryVersion(DWORD* version)
{
    FT_STATUS status = version == nullptr ? FT_INVALID_PARAMETER : FT_OK;
    if (status == FT_OK) *version = LIBRARY_VERSION;
    return Record("FT_GetLibraryVersion", {Arg(version)}, status);
}

// Answers with the device's prepared value, not with the mode last given to FT_SetBitMode. On a
// simulated failure the caller's byte is not written.
KORVAT_SIM_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* mode)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (mode == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    if (status == FT_OK && Fires(KORVAT_SIM_GET_BIT_MODE_FAILS)) {
        status = FT_IO_ERROR;
    } else if (status == FT_OK) {
        *mode = d->bitModeAnswer;
    }
    return Record("FT_GetBitMode", {Arg(handle), Arg(mode)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) {
        d->settings.bitMask = mask;
        d->settings.bitMode = mode;
    }
    return Record("FT_SetBitMode", {Arg(handle), Arg(mask), Arg(mode)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

// A negative stored value means the host has set none, and 16 is reported. After
// FT_SetLatencyTimer with 2, the answer is 2.
KORVAT_SIM_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, std::uint8_t* timer)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d == nullptr ? FT_INVALID_HANDLE : (timer == nullptr ? FT_INVALID_PARAMETER : FT_OK);
    if (status == FT_OK) {
        *timer = static_cast<std::uint8_t>(d->settings.latency < 0 ? 16 : d->settings.latency);
    }
    return Record("FT_GetLatencyTimer", {Arg(handle), Arg(timer)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t timer)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) d->settings.latency = timer;
    return Record("FT_SetLatencyTimer", {Arg(handle), Arg(timer)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

KORVAT_SIM_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                      std::uint8_t stopBits, std::uint8_t parity)
{
    TDevice* d = DeviceOf(handle);
    FT_STATUS status = d != nullptr ? FT_OK : FT_INVALID_HANDLE;
    // Everything is checked before anything is stored, so a refused call cannot leave half of a
    // new format behind. Word length 7 with stop bits 2 and parity 4 passes; parity 5 does not.
    if (d != nullptr && ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) ||
                         parity > 4)) {
        status = FT_INVALID_PARAMETER;
    } else if (d != nullptr) {
        d->settings.wordLength = wordLength;
        d->settings.stopBits = stopBits;
        d->settings.parity = parity;
    }
    return Record("FT_SetDataCharacteristics",
                  {Arg(handle), Arg(wordLength), Arg(stopBits), Arg(parity)}, status);
}

KORVAT_SIM_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD* count)
{
    TModel& m = Model();
    FT_STATUS status = count == nullptr ? FT_INVALID_PARAMETER : FT_OK;
    if (status == FT_OK) {
        // A null count pointer fails the call before this, so the list still counts as not built.
        m.infoListBuilt = true;
        *count = static_cast<DWORD>(m.devices.size());
    }
    return Record("FT_CreateDeviceInfoList", {Arg(count)}, status);
}

// Needs an open handle. Null outputs are skipped one by one, so a host can ask for just the fields
// it wants; dummy is logged and otherwise ignored.
KORVAT_SIM_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, DWORD* device, DWORD* id,
                                             char* serialNumber, char* description, void* dummy)
{
    TDevice* d = DeviceOf(handle);
    if (d != nullptr) {
        if (device != nullptr) *device = DEVICE_TYPE_232R;
        if (id != nullptr) *id = DEVICE_ID;
        if (serialNumber != nullptr) CopyText(serialNumber, SERIAL_SIZE, d->serial);
        if (description != nullptr) CopyText(description, KORVAT_SIM_TEXT_SIZE, d->description);
    }
    return Record("FT_GetDeviceInfo",
                  {Arg(handle), Arg(device), Arg(id), Arg(serialNumber), Arg(description), Arg(dummy)},
                  d != nullptr ? FT_OK : FT_INVALID_HANDLE);
}

#ifndef KORVAT_SIM_WITHOUT_FT_GETDEVICEINFODETAIL
// Works by index and needs no open device. All outputs are optional, and none is written when the
// call fails.
KORVAT_SIM_EXPORT FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                   DWORD* locId, void* serialNumber,
                                                   void* description, FT_HANDLE* handle)
{
    TModel& m = Model();
    FT_STATUS status = FT_OK;
    if (!m.infoListBuilt || index >= m.devices.size()) {
        status = FT_DEVICE_NOT_FOUND;
    } else {
        const TDevice& d = m.devices[index];
        if (flags != nullptr) *flags = d.open ? 1 : 0;
        if (type != nullptr) *type = DEVICE_TYPE_232R;
        if (id != nullptr) *id = DEVICE_ID;
        // Each simulated device sits on its own port of bus 1 (a location
        // the way Windows' D2XX numbers them: bus, then port digits).
        if (locId != nullptr) *locId = 0x11 + static_cast<DWORD>(index);
        if (serialNumber != nullptr) CopyText(static_cast<char*>(serialNumber), SERIAL_SIZE, d.serial);
        if (description != nullptr) {
            CopyText(static_cast<char*>(description), KORVAT_SIM_TEXT_SIZE, d.description);
        }
        // A closed device yields a null handle, so a host cannot get a usable handle here without
        // opening the device first.
        if (handle != nullptr) *handle = d.open ? HandleOf(index) : nullptr;
    }
    return Record("FT_GetDeviceInfoDetail",
                  {Arg(index), Arg(flags), Arg(type), Arg(id), Arg(locId), Arg(serialNumber),
                   Arg(description), Arg(handle)},
                  status);
}
#endif
