#pragma once
// The D2XX binding: CFTDI holds the library's 21 entry points, looked up by
// name at run time, and one guarded call per entry point in use, so that no
// caller ever calls through an entry point that was not found.
//
// A guarded call whose entry point is missing passes "<name> is not valid!"
// to ReportDiagnostic and returns ENTRY_POINT_MISSING (1, which callers
// cannot tell from the library's own status 1), calling nothing; otherwise
// it returns the library's status unchanged (0 is success). Calls that need a device
// pass UsbDeviceHandle themselves. None of them retries or waits on its own.

#include <cstdint>
#include <type_traits>

#include "link/link_state.h"
#include "platform/d2xx_types.h"
#include "platform/dynamic_library.h"

// What a guarded call returns when its entry point was never found.
inline constexpr int ENTRY_POINT_MISSING = 1;

// The one sink for the device link's diagnostic texts. It keeps nothing; a
// front end that wants to show them (korvat-flash -v) installs a receiver.
void ReportDiagnostic(const char* message);
// Installs `receiver` (nullptr: the texts are discarded again); returns the
// one installed before.
TDiagnosticReceiver InstallDiagnosticReceiver(TDiagnosticReceiver receiver);

// The opened device's handle; empty (nullptr) until an OpenEx succeeds.
static_assert(std::is_same_v<FT_HANDLE, void*>, "LinkState keeps the handle as void*");
inline FT_HANDLE& UsbDeviceHandle = LinkState.usbDeviceHandle;
// The loaded library; set by the first constructor that loads it and never
// released, so a device that was opened stays open until the process ends.
inline TModuleHandle& FtdiModule = FtdiBinding.module;
// The number of live CFTDI objects.
inline std::int32_t& FtdiInstanceCount = FtdiBinding.instanceCount;

class CFTDI {
public:
    // Raises the instance count, loads the library by name (FTDI's; on Linux,
    // when that is missing, the libftdi1 provider) and fills the
    // slots in the lookup order; the first name not found ends the lookup.
    // Problems go only to ReportDiagnostic.
    CFTDI();
    // Lowers the instance count; the last object closes the device and
    // empties UsbDeviceHandle.
    ~CFTDI();
    CFTDI(const CFTDI&) = delete;
    CFTDI& operator=(const CFTDI&) = delete;

    // Whether the library was loaded and every entry point found.
    bool AllEntryPointsFound() const;
    // Whether the loaded library is the simulated one: it exports the
    // simulator's control entry point KorvatSimReset, which FTDI's library
    // never has. False when no library is loaded.
    bool IsSimulatedLibrary() const;
    // Who provides the loaded entry points: "FTDI" (FTDI's library),
    // "libftdi1" (the project's provider, loaded when FTDI's is missing) or
    // "simulated"; nullptr when no library is loaded.
    const char* ProviderName() const;

    // The slots, in slot order; an empty one means "not found".
    PFT_Open pOpen = nullptr;
    PFT_OpenEx pOpenEx = nullptr;
    PFT_ListDevices pListDevices = nullptr;
    PFT_Close pClose = nullptr;
    PFT_Read pRead = nullptr;
    PFT_Write pWrite = nullptr;
    PFT_ResetDevice pResetDevice = nullptr;
    PFT_Purge pPurge = nullptr;
    PFT_SetTimeouts pSetTimeouts = nullptr;
    PFT_GetQueueStatus pGetQueueStatus = nullptr;
    PFT_SetBaudRate pSetBaudRate = nullptr;
    PFT_GetDriverVersion pGetDriverVersion = nullptr;
    PFT_GetLibraryVersion pGetLibraryVersion = nullptr;
    PFT_GetBitMode pGetBitMode = nullptr;
    PFT_SetBitMode pSetBitMode = nullptr;
    PFT_GetLatencyTimer pGetLatencyTimer = nullptr;
    PFT_SetLatencyTimer pSetLatencyTimer = nullptr;
    PFT_SetDataCharacteristics pSetDataCharacteristics = nullptr;
    PFT_CreateDeviceInfoList pCreateDeviceInfoList = nullptr;
    PFT_GetDeviceInfo pGetDeviceInfo = nullptr;
    PFT_GetDeviceInfoDetail pGetDeviceInfoDetail = nullptr;

    // The library stores the new handle into UsbDeviceHandle.
    int OpenEx(void* first, DWORD flags);
    // No device handle; `first` and `second` mean what `flags` says.
    int ListDevices(void* first, void* second, DWORD flags);
    int Close();
    int Read(void* buffer, DWORD count, DWORD* countRead);
    int Write(void* buffer, DWORD count, DWORD* countWritten);
    int ResetDevice();
    // `mask`: FT_PURGE_RX and/or FT_PURGE_TX.
    int Purge(DWORD mask);
    int SetTimeouts(DWORD readTimeout, DWORD writeTimeout);
    int GetQueueStatus(DWORD* queued);
    int SetBaudRate(DWORD rate);
    int GetDriverVersion(DWORD* version);
    // No device handle.
    int GetLibraryVersion(DWORD* version);
    int GetBitMode(std::uint8_t* mode);
    int SetBitMode(std::uint8_t mask, std::uint8_t mode);
    int GetLatencyTimer(std::uint8_t* timer);
    int SetLatencyTimer(std::uint8_t timer);
    int SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                               std::uint8_t parity);
    // No device handle.
    int CreateDeviceInfoList(DWORD* count);
    // The eight arguments go to the library unchanged; no device handle.
    int GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* locId,
                            void* serialNumber, void* description, FT_HANDLE* handle);
};

// The one CFTDI object; created at start-up (EnsureFtdi) and never deleted
// by the program.
inline CFTDI*& Ftdi = LinkState.ftdi;
