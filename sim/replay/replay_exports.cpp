// The D2XX entry points of the replay library: each one turns its
// arguments into the capture's words, asks the session for the matching
// event and hands back what the capture recorded (replay_session.h).
// Handles are not compared: the capture does not hold them.

#include <cstdint>
#include <cstring>
#include <string>

#include "capture/capture_format.h"
#include "replay_session.h"

#if defined(_WIN32)
#define KORVAT_REPLAY_EXPORT extern "C"
#else
#define KORVAT_REPLAY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using FT_HANDLE = void*;

using ksim::replay::Session;
using ksim::replay::TReplayCall;

namespace {

constexpr FT_STATUS FT_IO_ERROR = 4;
constexpr DWORD LIST_NUMBER_ONLY = 0x80000000u;
constexpr DWORD LIST_BY_INDEX = 0x40000000u;
constexpr DWORD LIST_ALL = 0x20000000u;
constexpr DWORD OPEN_BY_SERIAL_NUMBER = 1;
constexpr DWORD OPEN_BY_DESCRIPTION = 2;
// What the program holds as the device's handle: any non-null value.
int ReplayHandle = 0;

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string Text(const char* chars, std::size_t size)
{
    return chars == nullptr ? std::string() : std::string(chars, strnlen(chars, size));
}

// The recorded output `key` as a number into *out (when both are there).
template <typename T>
void PutNumber(const TCaptureEvent& event, const char* key, T* out)
{
    const std::string* value = event.Output(key);
    if (out != nullptr && value != nullptr && *value != "none") {
        *out = static_cast<T>(std::strtoull(value->c_str(), nullptr, 10));
    }
}

// The recorded text output `key` into a buffer of `size` bytes.
void PutText(const TCaptureEvent& event, const std::string& key, char* out, std::size_t size)
{
    const std::string* value = event.Output(key);
    std::string text;
    if (out == nullptr || value == nullptr || !ParseCaptureText(*value, &text)) {
        return;
    }
    const std::size_t count = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), count);
    out[count] = '\0';
}

FT_STATUS Status(const TCaptureEvent* event)
{
    return event == nullptr ? FT_IO_ERROR : static_cast<FT_STATUS>(event->status);
}

const TCaptureEvent* Call(const char* name,
                          std::vector<std::pair<std::string, std::string>> inputs = {})
{
    return Session().Next(TReplayCall{name, std::move(inputs)});
}

}  // namespace

KORVAT_REPLAY_EXPORT const char* KorvatProviderName() { return "replay"; }

// For a driver in the replaying process: why the replay stopped (nullptr
// while it has not), and how many of the capture's D2XX calls are left.
KORVAT_REPLAY_EXPORT const char* KorvatReplayStop() { return Session().StopMessage(); }
KORVAT_REPLAY_EXPORT std::size_t KorvatReplayRemaining() { return Session().Remaining(); }

KORVAT_REPLAY_EXPORT FT_STATUS FT_Open(int number, FT_HANDLE* handle)
{
    const TCaptureEvent* event = Call("FT_Open", {{"number", std::to_string(number)}});
    if (event != nullptr && event->status == 0 && handle != nullptr) *handle = &ReplayHandle;
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_OpenEx(void* arg1, DWORD flags, FT_HANDLE* handle)
{
    const bool byText = (flags & (OPEN_BY_SERIAL_NUMBER | OPEN_BY_DESCRIPTION)) != 0;
    const std::string key = byText ? Text(static_cast<const char*>(arg1), 64)
                                   : Number(reinterpret_cast<std::uintptr_t>(arg1));
    const TCaptureEvent* event = Call("FT_OpenEx", {{"flags", Number(flags)}, {"key", CaptureText(key)}});
    if (event != nullptr && event->status == 0 && handle != nullptr) *handle = &ReplayHandle;
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags)
{
    std::vector<std::pair<std::string, std::string>> inputs{{"flags", Number(flags)}};
    if ((flags & LIST_BY_INDEX) != 0) {
        inputs.emplace_back("index", Number(reinterpret_cast<std::uintptr_t>(arg1)));
    }
    const TCaptureEvent* event = Call("FT_ListDevices", std::move(inputs));
    if (event == nullptr) return FT_IO_ERROR;
    if ((flags & LIST_NUMBER_ONLY) != 0) {
        PutNumber(*event, "count", static_cast<DWORD*>(arg1));
    } else if ((flags & LIST_BY_INDEX) != 0) {
        PutText(*event, "text", static_cast<char*>(arg2), 64);
    } else if ((flags & LIST_ALL) != 0) {
        PutNumber(*event, "count", static_cast<DWORD*>(arg2));
        char** buffers = static_cast<char**>(arg1);
        for (std::size_t i = 0; buffers != nullptr && buffers[i] != nullptr; ++i) {
            if (event->Output("text" + Number(i)) == nullptr) break;
            PutText(*event, "text" + Number(i), buffers[i], 64);
        }
    }
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_Close(FT_HANDLE)
{
    const TCaptureEvent* event = Call("FT_Close");
    Session().WriteMemory();
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_Read(FT_HANDLE, void* buffer, DWORD count, DWORD* read)
{
    const TCaptureEvent* event = Call("FT_Read", {{"count", Number(count)}});
    if (event == nullptr) return FT_IO_ERROR;
    std::vector<std::uint8_t> bytes;
    const std::string* data = event->Output("data");
    if (data != nullptr && ParseCaptureHex(*data, &bytes) && buffer != nullptr) {
        std::memcpy(buffer, bytes.data(), bytes.size() < count ? bytes.size() : count);
    }
    PutNumber(*event, "read", read);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_Write(FT_HANDLE, void* buffer, DWORD count, DWORD* written)
{
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const TCaptureEvent* event =
        Call("FT_Write", {{"data", CaptureHex(bytes, buffer == nullptr ? 0 : count)}});
    if (event == nullptr) return FT_IO_ERROR;
    if (event->status == 0 && buffer != nullptr) Session().Written(bytes, count, event->micros);
    PutNumber(*event, "written", written);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE) { return Status(Call("FT_ResetDevice")); }

KORVAT_REPLAY_EXPORT FT_STATUS FT_Purge(FT_HANDLE, DWORD mask)
{
    return Status(Call("FT_Purge", {{"mask", Number(mask)}}));
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE, DWORD readTimeout, DWORD writeTimeout)
{
    return Status(Call("FT_SetTimeouts", {{"read", Number(readTimeout)}, {"write", Number(writeTimeout)}}));
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE, DWORD* queued)
{
    const TCaptureEvent* event = Call("FT_GetQueueStatus");
    if (event != nullptr) PutNumber(*event, "queued", queued);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE, DWORD rate)
{
    return Status(Call("FT_SetBaudRate", {{"rate", Number(rate)}}));
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetDriverVersion(FT_HANDLE, DWORD* version)
{
    const TCaptureEvent* event = Call("FT_GetDriverVersion");
    if (event != nullptr) PutNumber(*event, "version", version);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetLibraryVersion(DWORD* version)
{
    const TCaptureEvent* event = Call("FT_GetLibraryVersion");
    if (event != nullptr) PutNumber(*event, "version", version);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetBitMode(FT_HANDLE, std::uint8_t* mode)
{
    const TCaptureEvent* event = Call("FT_GetBitMode");
    if (event != nullptr) PutNumber(*event, "mode", mode);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_SetBitMode(FT_HANDLE, std::uint8_t mask, std::uint8_t mode)
{
    return Status(Call("FT_SetBitMode", {{"mask", Number(mask)}, {"mode", Number(mode)}}));
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE, std::uint8_t* timer)
{
    const TCaptureEvent* event = Call("FT_GetLatencyTimer");
    if (event != nullptr) PutNumber(*event, "timer", timer);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE, std::uint8_t timer)
{
    return Status(Call("FT_SetLatencyTimer", {{"timer", Number(timer)}}));
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE, std::uint8_t bits,
                                                         std::uint8_t stop, std::uint8_t parity)
{
    return Status(Call("FT_SetDataCharacteristics",
                       {{"bits", Number(bits)}, {"stop", Number(stop)}, {"parity", Number(parity)}}));
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_CreateDeviceInfoList(DWORD* count)
{
    const TCaptureEvent* event = Call("FT_CreateDeviceInfoList");
    if (event != nullptr) PutNumber(*event, "count", count);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE, DWORD* type, DWORD* id, char* serial,
                                                char* description, void*)
{
    const TCaptureEvent* event = Call("FT_GetDeviceInfo");
    if (event == nullptr) return FT_IO_ERROR;
    PutNumber(*event, "type", type);
    PutNumber(*event, "id", id);
    PutText(*event, "serial", serial, 16);
    PutText(*event, "description", description, 64);
    return Status(event);
}

KORVAT_REPLAY_EXPORT FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type,
                                                      DWORD* id, DWORD* location, void* serial,
                                                      void* description, FT_HANDLE* handle)
{
    const TCaptureEvent* event = Call("FT_GetDeviceInfoDetail", {{"index", Number(index)}});
    if (event == nullptr) return FT_IO_ERROR;
    PutNumber(*event, "flags", flags);
    PutNumber(*event, "type", type);
    PutNumber(*event, "id", id);
    PutNumber(*event, "location", location);
    PutText(*event, "serial", static_cast<char*>(serial), 16);
    PutText(*event, "description", static_cast<char*>(description), 64);
    if (handle != nullptr) *handle = nullptr;
    return Status(event);
}
