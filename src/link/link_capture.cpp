/*
 * Records the device link's traffic by standing between callers and the layers below. On USB,
 * WrapFtdiForCapture swaps each found slot of the binding for a function here that calls the saved
 * original, passes the call to Record and returns the library's status unchanged. On the serial
 * route callers use the Captured functions directly, which wrap the port calls in the same way.
 * Both routes end in Record, which stamps the event and hands it to the installed writer. The
 * Recorder object holds the saved entry points, the time origin and what was opened, so it must be
 * filled before a recording function runs and cleared only after the slots are restored.
 */
#include "link/link_capture.h"

#include <cstring>
#include <string>
#include <vector>

#include "capture/capture_writer.h"
#include "link/ftdi.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// The library's own entry points, behind the recording ones in the slots.
struct TOriginals {
    // Swap fills a field only when the matching slot was found, and the recording functions call
    // through these without a null check. That holds because a recording function reaches a slot
    // only after its original was stored here.
    PFT_Open open = nullptr;
    PFT_OpenEx openEx = nullptr;
    PFT_ListDevices listDevices = nullptr;
    PFT_Close close = nullptr;
    PFT_Read read = nullptr;
    PFT_Write write = nullptr;
    PFT_ResetDevice resetDevice = nullptr;
    PFT_Purge purge = nullptr;
    PFT_SetTimeouts setTimeouts = nullptr;
    PFT_GetQueueStatus getQueueStatus = nullptr;
    PFT_SetBaudRate setBaudRate = nullptr;
    PFT_GetDriverVersion getDriverVersion = nullptr;
    PFT_GetLibraryVersion getLibraryVersion = nullptr;
    PFT_GetBitMode getBitMode = nullptr;
    PFT_SetBitMode setBitMode = nullptr;
    PFT_GetLatencyTimer getLatencyTimer = nullptr;
    PFT_SetLatencyTimer setLatencyTimer = nullptr;
    PFT_SetDataCharacteristics setDataCharacteristics = nullptr;
    PFT_CreateDeviceInfoList createDeviceInfoList = nullptr;
    PFT_GetDeviceInfo getDeviceInfo = nullptr;
    PFT_GetDeviceInfoDetail getDeviceInfoDetail = nullptr;
};

// One binding is wrapped per process (the one CFTDI object); what it
// opened by decides which device-detail answer names the chip.
struct TRecorder {
    TOriginals originals;
    // The binding whose slots hold the recording functions, or nullptr. It stops a second wrapping
    // and tells StartLinkCapture whether there is anything to unwrap.
    CFTDI* wrapped = nullptr;
    // The clock reading at the start of the capture, in microseconds; Record subtracts it from
    // each event's time.
    std::uint64_t origin = 0;
    // The flags of the first successful FT_OpenEx. They decide whether openKey is compared with a
    // serial number or a description.
    DWORD openFlags = 0;
    std::string openKey;  // the description or serial number opened by
    // Set by the first successful FT_OpenEx and not by FT_Open. While it is false, no
    // device-detail answer can name the chip.
    bool opened = false;
    // Keeps later detail answers for the same device from naming the chip again.
    bool chipNamed = false;
};
TRecorder Recorder;

// Takes an unsigned value, so a byte is widened and printed as a number, not as a character. A
// negative int would come out as a huge value; RecordOpen therefore formats its number itself.
std::string Number(std::uint64_t value) { return std::to_string(value); }

// D2XX texts are at most `size` bytes and need not be terminated.
std::string Text(const char* chars, std::size_t size)
{
    // The length is bounded before the string is built, so a full 16-byte serial number without a
    // terminator gives 16 characters and reads nothing past them. A null pointer gives an empty
    // text.
    return chars == nullptr ? std::string() : std::string(chars, strnlen(chars, size));
}

// Everything recorded passes through here, after the real call has returned. An event's time
// therefore marks the end of the call: with an origin of 5000000, a call that returns at 5000250
// is written with 250, however long it waited.
void Record(const char* name, TPairs inputs, long long status, TPairs outputs)
{
    // Without a writer the event is dropped, while the caller has already made its call and still
    // gets the result.
    TCaptureWriter* writer = LinkHooks.captureWriter;
    if (writer == nullptr) {
        return;
    }
    TCaptureEvent event;
    event.micros = NowMicros() - Recorder.origin;
    event.name = name;
    event.inputs = std::move(inputs);
    event.status = status;
    event.outputs = std::move(outputs);
    writer->Write(event);
}

// Formats an out parameter after the call. A null pointer becomes "none", which keeps an answer
// that was not asked for apart from a real 0.
template <typename T>
std::string Out(const T* value)
{
    return value == nullptr ? std::string("none") : Number(static_cast<std::uint64_t>(*value));
}

FT_STATUS KORVAT_D2XX_API RecordOpen(int number, FT_HANDLE* handle)
{
    const FT_STATUS status = Recorder.originals.open(number, handle);
    // The device handle is not recorded, here or in the other functions. The route and the opened
    // device are learned only in RecordOpenEx.
    Record("FT_Open", {{"number", std::to_string(number)}}, status, {});
    return status;
}

// The first argument changes meaning with the flags: a text when opening by serial number or
// description, otherwise a number carried in the pointer itself. Reading it as text in the second
// case would follow an invalid address, so the flags are tested first.
FT_STATUS KORVAT_D2XX_API RecordOpenEx(void* arg1, DWORD flags, FT_HANDLE* handle)
{
    const bool byText = (flags & (FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION)) != 0;
    const std::string key = byText ? Text(static_cast<const char*>(arg1), 64)
                                   : Number(reinterpret_cast<std::uintptr_t>(arg1));
    const FT_STATUS status = Recorder.originals.openEx(arg1, flags, handle);
    Record("FT_OpenEx", {{"flags", Number(flags)}, {"key", CaptureText(key)}}, status, {});
    // Only the first success is remembered. A failed attempt leaves the state untouched, so a
    // retry with another key can still supply the route and the key used to find the chip.
    if (status == FT_OK && !Recorder.opened) {
        Recorder.opened = true;
        Recorder.openFlags = flags;
        Recorder.openKey = key;
        if (LinkHooks.captureWriter != nullptr) {
            LinkHooks.captureWriter->SetRoute("usb");
        }
    }
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordListDevices(void* arg1, void* arg2, DWORD flags)
{
    TPairs inputs{{"flags", Number(flags)}};
    // In this mode the first argument is the index itself, not an address, so its pointer value is
    // printed and never followed.
    if ((flags & FT_LIST_BY_INDEX) != 0) {
        inputs.emplace_back("index", Number(reinterpret_cast<std::uintptr_t>(arg1)));
    }
    const FT_STATUS status = Recorder.originals.listDevices(arg1, arg2, flags);
    TPairs outputs;
    // The flags also decide which argument holds the answer: the count is in arg1 for a
    // number-only call but in arg2 for a full list, and a by-index call puts one text in arg2.
    // Flags with none of these bits give an event without outputs.
    if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
        outputs.emplace_back("count", Out(static_cast<DWORD*>(arg1)));
    } else if ((flags & FT_LIST_BY_INDEX) != 0) {
        outputs.emplace_back("text", CaptureText(Text(static_cast<const char*>(arg2), 64)));
    } else if ((flags & FT_LIST_ALL) != 0) {
        const DWORD* count = static_cast<DWORD*>(arg2);
        outputs.emplace_back("count", Out(count));
        // The pointer list ends with a null pointer (the D2XX contract).
        char** buffers = static_cast<char**>(arg1);
        // The loop stops at the count or at the null pointer, whichever comes first. A count of 3
        // with only two buffers before the null records text0 and text1.
        for (DWORD i = 0; buffers != nullptr && count != nullptr && i < *count && buffers[i] != nullptr;
             ++i) {
            outputs.emplace_back("text" + Number(i), CaptureText(Text(buffers[i], 64)));
        }
    }
    Record("FT_ListDevices", std::move(inputs), status, std::move(outputs));
    return status;
}

// Closing leaves the remembered opening in place, so reopening a device during the same capture
// does not replace the key or the route.
FT_STATUS KORVAT_D2XX_API RecordClose(FT_HANDLE handle)
{
    const FT_STATUS status = Recorder.originals.close(handle);
    Record("FT_Close", {}, status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordRead(FT_HANDLE handle, void* buffer, DWORD count, DWORD* read)
{
    const FT_STATUS status = Recorder.originals.read(handle, buffer, count, read);
    // What the library claims beyond the request is not in the buffer.
    const DWORD claimed = read == nullptr ? 0 : *read;
    // The count is limited to the request so that the hex dump stays inside the caller's buffer.
    // With 16 bytes requested and 20 reported, data holds 16 bytes while read still shows 20.
    const DWORD shown = claimed <= count ? claimed : count;
    Record("FT_Read", {{"count", Number(count)}}, status,
           {{"data", CaptureHex(static_cast<const std::uint8_t*>(buffer), buffer == nullptr ? 0 : shown)},
            {"read", Out(read)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordWrite(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written)
{
    // The bytes are turned into text before the call, so the record shows what the caller handed
    // over. All requested bytes appear even if the library accepts fewer; written tells how many
    // it took.
    const std::string data =
        CaptureHex(static_cast<const std::uint8_t*>(buffer), buffer == nullptr ? 0 : count);
    const FT_STATUS status = Recorder.originals.write(handle, buffer, count, written);
    Record("FT_Write", {{"data", data}}, status, {{"written", Out(written)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordResetDevice(FT_HANDLE handle)
{
    const FT_STATUS status = Recorder.originals.resetDevice(handle);
    Record("FT_ResetDevice", {}, status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordPurge(FT_HANDLE handle, DWORD mask)
{
    const FT_STATUS status = Recorder.originals.purge(handle, mask);
    // The mask is written as a plain number: FT_PURGE_RX (1) together with FT_PURGE_TX (2) appears
    // as 3.
    Record("FT_Purge", {{"mask", Number(mask)}}, status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordSetTimeouts(FT_HANDLE handle, DWORD readTimeout, DWORD writeTimeout)
{
    const FT_STATUS status = Recorder.originals.setTimeouts(handle, readTimeout, writeTimeout);
    Record("FT_SetTimeouts", {{"read", Number(readTimeout)}, {"write", Number(writeTimeout)}},
           status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordGetQueueStatus(FT_HANDLE handle, DWORD* queued)
{
    const FT_STATUS status = Recorder.originals.getQueueStatus(handle, queued);
    Record("FT_GetQueueStatus", {}, status, {{"queued", Out(queued)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordSetBaudRate(FT_HANDLE handle, DWORD rate)
{
    const FT_STATUS status = Recorder.originals.setBaudRate(handle, rate);
    Record("FT_SetBaudRate", {{"rate", Number(rate)}}, status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordGetDriverVersion(FT_HANDLE handle, DWORD* version)
{
    const FT_STATUS status = Recorder.originals.getDriverVersion(handle, version);
    Record("FT_GetDriverVersion", {}, status, {{"version", Out(version)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordGetLibraryVersion(DWORD* version)
{
    const FT_STATUS status = Recorder.originals.getLibraryVersion(version);
    Record("FT_GetLibraryVersion", {}, status, {{"version", Out(version)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordGetBitMode(FT_HANDLE handle, std::uint8_t* mode)
{
    const FT_STATUS status = Recorder.originals.getBitMode(handle, mode);
    Record("FT_GetBitMode", {}, status, {{"mode", Out(mode)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordSetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    const FT_STATUS status = Recorder.originals.setBitMode(handle, mask, mode);
    Record("FT_SetBitMode", {{"mask", Number(mask)}, {"mode", Number(mode)}}, status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordGetLatencyTimer(FT_HANDLE handle, std::uint8_t* timer)
{
    const FT_STATUS status = Recorder.originals.getLatencyTimer(handle, timer);
    Record("FT_GetLatencyTimer", {}, status, {{"timer", Out(timer)}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordSetLatencyTimer(FT_HANDLE handle, std::uint8_t timer)
{
    const FT_STATUS status = Recorder.originals.setLatencyTimer(handle, timer);
    Record("FT_SetLatencyTimer", {{"timer", Number(timer)}}, status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordSetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                       std::uint8_t stopBits, std::uint8_t parity)
{
    const FT_STATUS status =
        Recorder.originals.setDataCharacteristics(handle, wordLength, stopBits, parity);
    // The values are the library's codes, not counts: 8 data bits with one stop bit and no parity
    // is recorded as bits 8, stop 0, parity 0.
    Record("FT_SetDataCharacteristics",
           {{"bits", Number(wordLength)}, {"stop", Number(stopBits)}, {"parity", Number(parity)}},
           status, {});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordCreateDeviceInfoList(DWORD* count)
{
    const FT_STATUS status = Recorder.originals.createDeviceInfoList(count);
    Record("FT_CreateDeviceInfoList", {}, status, {{"count", Out(count)}});
    return status;
}

// Records the answer only; the chip in the header is taken from RecordGetDeviceInfoDetail.
FT_STATUS KORVAT_D2XX_API RecordGetDeviceInfo(FT_HANDLE handle, FT_DEVICE* device, DWORD* id,
                                              char* serialNumber, char* description, void* dummy)
{
    const FT_STATUS status =
        Recorder.originals.getDeviceInfo(handle, device, id, serialNumber, description, dummy);
    Record("FT_GetDeviceInfo", {}, status,
           {{"type", Out(device)}, {"id", Out(id)},
            {"serial", CaptureText(Text(serialNumber, 16))},
            {"description", CaptureText(Text(description, 64))}});
    return status;
}

FT_STATUS KORVAT_D2XX_API RecordGetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id,
                                                    DWORD* locId, void* serialNumber,
                                                    void* description, FT_HANDLE* handle)
{
    const FT_STATUS status = Recorder.originals.getDeviceInfoDetail(
        index, flags, type, id, locId, serialNumber, description, handle);
    // The two texts are kept uncoded because the comparison below needs them in the same form as
    // openKey; CaptureText is applied only for the record.
    const std::string serial = Text(static_cast<const char*>(serialNumber), 16);
    const std::string text = Text(static_cast<const char*>(description), 64);
    Record("FT_GetDeviceInfoDetail", {{"index", Number(index)}}, status,
           {{"flags", Out(flags)}, {"type", Out(type)}, {"id", Out(id)}, {"location", Out(locId)},
            {"serial", CaptureText(serial)}, {"description", CaptureText(text)}});
    // The opened device's entry names the chip in the header.
    const bool bySerial = (Recorder.openFlags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
    // The device must have been opened first: a detail answer seen during enumeration before the
    // opening is recorded but names nothing. If the device was opened by serial number "AB12",
    // only an answer with exactly that serial passes, and its description and serial then go to
    // the header.
    if (status == FT_OK && Recorder.opened && !Recorder.chipNamed &&
        (bySerial ? serial : text) == Recorder.openKey) {
        Recorder.chipNamed = true;
        CaptureChipIdentity(text, serial);
    }
    return status;
}

// All three parameters share one type, so a recording function whose signature or calling
// convention differs from its slot does not compile. An empty slot is left empty and its original
// stays null.
template <typename TEntry>
void Swap(TEntry& slot, TEntry& original, TEntry recording)
{
    if (slot != nullptr) {
        original = slot;
        slot = recording;
    }
}

// Puts each original back where the slot is occupied. It relies on the slots having been wrapped
// and on Recorder.originals still being filled, and its list must stay in step with the one in
// WrapFtdiForCapture, or a slot would keep recording after the stop.
void Unwrap(CFTDI* ftdi)
{
    TOriginals& o = Recorder.originals;
    auto back = [](auto& slot, auto original) {
        if (slot != nullptr) slot = original;
    };
    back(ftdi->pOpen, o.open);
    back(ftdi->pOpenEx, o.openEx);
    back(ftdi->pListDevices, o.listDevices);
    back(ftdi->pClose, o.close);
    back(ftdi->pRead, o.read);
    back(ftdi->pWrite, o.write);
    back(ftdi->pResetDevice, o.resetDevice);
    back(ftdi->pPurge, o.purge);
    back(ftdi->pSetTimeouts, o.setTimeouts);
    back(ftdi->pGetQueueStatus, o.getQueueStatus);
    back(ftdi->pSetBaudRate, o.setBaudRate);
    back(ftdi->pGetDriverVersion, o.getDriverVersion);
    back(ftdi->pGetLibraryVersion, o.getLibraryVersion);
    back(ftdi->pGetBitMode, o.getBitMode);
    back(ftdi->pSetBitMode, o.setBitMode);
    back(ftdi->pGetLatencyTimer, o.getLatencyTimer);
    back(ftdi->pSetLatencyTimer, o.setLatencyTimer);
    back(ftdi->pSetDataCharacteristics, o.setDataCharacteristics);
    back(ftdi->pCreateDeviceInfoList, o.createDeviceInfoList);
    back(ftdi->pGetDeviceInfo, o.getDeviceInfo);
    back(ftdi->pGetDeviceInfoDetail, o.getDeviceInfoDetail);
}

// The port calls report only success or failure, so the record's status is 0 or -1 to fit the
// field that carries library codes on USB.
void RecordSerial(const char* name, TPairs inputs, bool ok, TPairs outputs)
{
    Record(name, std::move(inputs), ok ? 0 : -1, std::move(outputs));
}

}  // namespace

void StartLinkCapture(TCaptureWriter* writer)
{
    if (writer == nullptr) {
        // The remembered pointer is used only while it is still the current binding; otherwise its
        // slots are not touched.
        if (Recorder.wrapped != nullptr && Recorder.wrapped == Ftdi) {
            Unwrap(Recorder.wrapped);
        }
        // This must follow Unwrap, because it clears the originals that Unwrap copies back. It
        // also forgets the opened device, so the next capture learns its route and chip anew.
        Recorder = TRecorder{};
        LinkHooks.captureWriter = nullptr;
        return;
    }
    // The writer goes in before the wrapping, since WrapFtdiForCapture does nothing without one.
    // When no binding exists yet that call returns at once, and the writer set here lets a later
    // call do the work.
    LinkHooks.captureWriter = writer;
    Recorder.origin = NowMicros();
    WrapFtdiForCapture(Ftdi);
}

TCaptureWriter* LinkCaptureWriter() { return LinkHooks.captureWriter; }

void WrapFtdiForCapture(CFTDI* ftdi)
{
    // Wrapping the same binding twice would save the recording functions as the originals, and
    // each would then call itself without end. The last test prevents that.
    if (ftdi == nullptr || LinkHooks.captureWriter == nullptr || Recorder.wrapped == ftdi) {
        return;
    }
    Recorder.wrapped = ftdi;
    TOriginals& o = Recorder.originals;
    Swap(ftdi->pOpen, o.open, &RecordOpen);
    Swap(ftdi->pOpenEx, o.openEx, &RecordOpenEx);
    Swap(ftdi->pListDevices, o.listDevices, &RecordListDevices);
    Swap(ftdi->pClose, o.close, &RecordClose);
    Swap(ftdi->pRead, o.read, &RecordRead);
    Swap(ftdi->pWrite, o.write, &RecordWrite);
    Swap(ftdi->pResetDevice, o.resetDevice, &RecordResetDevice);
    Swap(ftdi->pPurge, o.purge, &RecordPurge);
    Swap(ftdi->pSetTimeouts, o.setTimeouts, &RecordSetTimeouts);
    Swap(ftdi->pGetQueueStatus, o.getQueueStatus, &RecordGetQueueStatus);
    Swap(ftdi->pSetBaudRate, o.setBaudRate, &RecordSetBaudRate);
    Swap(ftdi->pGetDriverVersion, o.getDriverVersion, &RecordGetDriverVersion);
    Swap(ftdi->pGetLibraryVersion, o.getLibraryVersion, &RecordGetLibraryVersion);
    Swap(ftdi->pGetBitMode, o.getBitMode, &RecordGetBitMode);
    Swap(ftdi->pSetBitMode, o.setBitMode, &RecordSetBitMode);
    Swap(ftdi->pGetLatencyTimer, o.getLatencyTimer, &RecordGetLatencyTimer);
    Swap(ftdi->pSetLatencyTimer, o.setLatencyTimer, &RecordSetLatencyTimer);
    Swap(ftdi->pSetDataCharacteristics, o.setDataCharacteristics, &RecordSetDataCharacteristics);
    Swap(ftdi->pCreateDeviceInfoList, o.createDeviceInfoList, &RecordCreateDeviceInfoList);
    Swap(ftdi->pGetDeviceInfo, o.getDeviceInfo, &RecordGetDeviceInfo);
    Swap(ftdi->pGetDeviceInfoDetail, o.getDeviceInfoDetail, &RecordGetDeviceInfoDetail);
}

// Called from RecordGetDeviceInfoDetail on USB and directly by others; without a writer the values
// are dropped.
void CaptureChipIdentity(const std::string& description, const std::string& serial)
{
    if (LinkHooks.captureWriter != nullptr) {
        LinkHooks.captureWriter->SetChip(description, serial);
    }
}

bool CapturedWriteSerial(TComHandle port, const std::uint8_t* data, std::size_t count,
                         std::size_t* written)
{
    // The port is written first and the record made from the result. While a writer is installed,
    // written is read even after a failure, so it must point to a valid count.
    const bool ok = WriteSerial(port, data, count, written);
    if (LinkHooks.captureWriter != nullptr) {
        RecordSerial("write", {{"data", CaptureHex(data, count)}}, ok,
                     {{"written", Number(*written)}});
    }
    return ok;
}

bool CapturedReadSerial(TComHandle port, std::uint8_t* buffer, std::size_t count,
                        std::size_t expected, std::size_t* countRead)
{
    // expected 0: a plain read (ReadSerial); otherwise the reply's length.
    const bool ok = expected == 0 ? ReadSerial(port, buffer, count, countRead)
                                  : ReadSerialExpecting(port, buffer, count, expected, countRead);
    if (LinkHooks.captureWriter != nullptr) {
        // As on USB, the dump is limited to the buffer: a count of 64 with 10 bytes read records
        // 10 bytes. The countRead pointer must be valid while a writer is installed.
        const std::size_t shown = *countRead <= count ? *countRead : count;
        RecordSerial("read", {{"count", Number(count)}, {"expected", Number(expected)}}, ok,
                     {{"data", CaptureHex(buffer, shown)}});
    }
    return ok;
}

bool CapturedPurgeSerial(TComHandle port)
{
    const bool ok = PurgeSerialInput(port);
    if (LinkHooks.captureWriter != nullptr) {
        RecordSerial("purge", {}, ok, {});
    }
    return ok;
}

// The caller opens the port itself and reports the outcome here. A failed opening is recorded with
// status -1 but does not set the route.
void CaptureSerialOpen(const char* name, bool opened)
{
    if (LinkHooks.captureWriter == nullptr) {
        return;
    }
    RecordSerial("open", {{"name", CaptureText(name == nullptr ? "" : name)}}, opened, {});
    if (opened) {
        LinkHooks.captureWriter->SetRoute("serial");
    }
}
