/*
 * Lets code call the D2XX functions through typed pointers looked up by name at run time. Neither
 * the compiler nor the linker can check these signatures against the loaded library, so a wrong
 * parameter or calling convention shows only when the call is made. Calls report through the
 * returned FT_STATUS, zero being success, and deliver results through pointer arguments. The list
 * flags use the top three bits of a DWORD and the open flags the lowest three, so one argument can
 * carry both, joined with OR.
 */
#pragma once
// The D2XX library's types, status codes, flags and the 21 entry points'
// signatures, written from FTDI's published programmer's guide. Our own
// declarations: the library is loaded at run time, never linked, and no
// header of it is used.

#include <cstdint>

using FT_STATUS = std::uint32_t;
using DWORD = std::uint32_t;
using FT_HANDLE = void*;
// FT_GetDeviceInfo's device type.
using FT_DEVICE = std::uint32_t;

// The library's calling convention: stdcall on 32-bit Windows, the
// platform's C convention everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define KORVAT_D2XX_API __stdcall
#else
#define KORVAT_D2XX_API
#endif

// Status codes.
inline constexpr FT_STATUS FT_OK = 0;
// The values from 8 to 17 have no name here, so code that maps a status to a text needs a
// fallback.
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
// Same number as PROBE_STATUS_NO_LIST. The byte link's USB_WRITE_FAILED is also 2, and its
// USB_READ_FAILED is 3 like the next status, so the two sets of codes must not be mixed.
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INSUFFICIENT_RESOURCES = 5;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_INVALID_BAUD_RATE = 7;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

// FT_ListDevices flags.
inline constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
// FT_Purge's mask: the receive and the transmit queue.
inline constexpr DWORD FT_PURGE_RX = 1;
// A separate bit from FT_PURGE_RX, so 1 | 2 = 3 names both queues in one call. DiscardUsbInput and
// DrainUsbUntilQuiet pass only FT_PURGE_RX.
inline constexpr DWORD FT_PURGE_TX = 2;
inline constexpr DWORD FT_LIST_BY_INDEX = 0x40000000u;
// The first argument is then an array of buffer pointers ended by null, and the second receives
// the count. FindDevice joins it with FT_OPEN_BY_DESCRIPTION: 0x20000000 | 2 = 0x20000002.
inline constexpr DWORD FT_LIST_ALL = 0x20000000u;
// FT_OpenEx flags; with FT_ListDevices they also choose what is listed.
inline constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;
// FT_OpenEx then takes the location number itself in its pointer argument, not the address of a
// text.
inline constexpr DWORD FT_OPEN_BY_LOCATION = 4;

// FT_SetBitMode's CBUS bit-bang mode.
inline constexpr std::uint8_t FT_BITMODE_CBUS_BITBANG = 0x20;

extern "C" {
using PFT_Open = FT_STATUS(KORVAT_D2XX_API*)(int deviceNumber, FT_HANDLE* handle);
using PFT_OpenEx = FT_STATUS(KORVAT_D2XX_API*)(void* arg1, DWORD flags, FT_HANDLE* handle);
using PFT_ListDevices = FT_STATUS(KORVAT_D2XX_API*)(void* arg1, void* arg2, DWORD flags);
using PFT_Close = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle);
using PFT_Read = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, void* buffer, DWORD bytesToRead,
                                              DWORD* bytesReturned);
using PFT_Write = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, void* buffer, DWORD bytesToWrite,
                                               DWORD* bytesWritten);
using PFT_ResetDevice = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle);
using PFT_Purge = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, DWORD mask);
using PFT_SetTimeouts = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, DWORD readTimeout,
                                                     DWORD writeTimeout);
using PFT_GetQueueStatus = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, DWORD* rxBytes);
using PFT_SetBaudRate = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, DWORD baudRate);
using PFT_GetDriverVersion = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, DWORD* version);
using PFT_GetLibraryVersion = FT_STATUS(KORVAT_D2XX_API*)(DWORD* version);
using PFT_GetBitMode = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, std::uint8_t* mode);
using PFT_SetBitMode = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, std::uint8_t mask,
                                                    std::uint8_t mode);
using PFT_GetLatencyTimer = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, std::uint8_t* timer);
using PFT_SetLatencyTimer = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, std::uint8_t timer);
using PFT_SetDataCharacteristics = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle,
                                                                std::uint8_t wordLength,
                                                                std::uint8_t stopBits,
                                                                std::uint8_t parity);
using PFT_CreateDeviceInfoList = FT_STATUS(KORVAT_D2XX_API*)(DWORD* numDevices);
using PFT_GetDeviceInfo = FT_STATUS(KORVAT_D2XX_API*)(FT_HANDLE handle, FT_DEVICE* device,
                                                       DWORD* id, char* serialNumber,
                                                       char* description, void* dummy);
using PFT_GetDeviceInfoDetail = FT_STATUS(KORVAT_D2XX_API*)(DWORD index, DWORD* flags,
                                                             DWORD* type, DWORD* id,
                                                             DWORD* locId, void* serialNumber,
                                                             void* description,
                                                             FT_HANDLE* handle);
}
