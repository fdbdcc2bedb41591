/*
 * Loads the D2XX library at run time, looks up its functions by name and forwards each CFTDI call
 * through the pointer found. The constructor does the loading and cannot return a failure, so
 * AllEntryPointsFound is the way to ask whether the lookup was complete. A call whose pointer is
 * null reports a diagnostic and returns ENTRY_POINT_MISSING instead of jumping to it. The module,
 * the device handle and the instance count are shared between objects, and the device is closed
 * when the last object goes.
 */
#include "link/ftdi.h"

#include <string>

namespace {

// The guarded call's refusal: the entry point was never found.
int NotValid(const char* name)
{
    // The text lives only until this function returns, so a receiver that keeps it must copy it.
    const std::string message = std::string(name) + " is not valid!";
    ReportDiagnostic(message.c_str());
    return ENTRY_POINT_MISSING;
}

// Fills one slot from the loaded library; a miss is reported and ends the
// lookup.
template <typename TEntry>
bool LookUp(const char* name, TEntry& slot)
{
    void* entry = FindLibrarySymbol(FtdiModule, name);
    if (entry == nullptr) {
        // The slot is left as it was, and false stops the constructor's chain: if FT_Open is
        // missing, FT_Write and FT_Read are filled but no later slot is tried.
        const std::string message = std::string("Error: Can't Find ") + name;
        ReportDiagnostic(message.c_str());
        return false;
    }
    // The cast takes its type from the slot and nothing checks it, so the slot's declared
    // signature and calling convention must match the exported function.
    slot = reinterpret_cast<TEntry>(entry);
    return true;
}
}  // namespace

void ReportDiagnostic(const char* message)
{
    if (LinkHooks.diagnosticReceiver != nullptr && message != nullptr) {
        LinkHooks.diagnosticReceiver(message);
    }
}

TDiagnosticReceiver InstallDiagnosticReceiver(TDiagnosticReceiver receiver)
{
    TDiagnosticReceiver previous = LinkHooks.diagnosticReceiver;
    LinkHooks.diagnosticReceiver = receiver;
    return previous;
}

CFTDI::CFTDI()
{
    // Counted before anything can fail, because the destructor counts down even for an object
    // whose library did not load.
    ++FtdiInstanceCount;
    TModuleHandle module = LoadDynamicLibrary(FTD2XX_LIBRARY_NAME);
    // FTDI's library first; where it is not installed, our provider over
    // libftdi1, which exports the same entry points.
    if (module == nullptr && D2XX_PROVIDER_LIBRARY_NAME != nullptr) {
        module = LoadDynamicLibrary(D2XX_PROVIDER_LIBRARY_NAME);
    }
    // Returning here skips the lookup, so the slots stay as they were and the object still exists.
    if (module == nullptr) {
        ReportDiagnostic("Error: Can't Load Ftd2xx.dll");
        return;
    }
    // Each load holds a reference: the first is kept for the process, later
    // ones are dropped again so the library is loaded exactly once.
    if (FtdiModule == nullptr) {
        // The lookups below use FtdiModule rather than the local handle, so later objects resolve
        // their names in the module kept here.
        FtdiModule = module;
    } else {
        ReleaseDynamicLibrary(module);
    }

    // The lookup order (not the slot order); the first miss ends it.
    (void)(LookUp("FT_Write", pWrite) && LookUp("FT_Read", pRead) &&
           LookUp("FT_Open", pOpen) && LookUp("FT_OpenEx", pOpenEx) &&
           LookUp("FT_ListDevices", pListDevices) && LookUp("FT_Close", pClose) &&
           LookUp("FT_ResetDevice", pResetDevice) && LookUp("FT_Purge", pPurge) &&
           LookUp("FT_SetTimeouts", pSetTimeouts) &&
           LookUp("FT_GetQueueStatus", pGetQueueStatus) &&
           LookUp("FT_SetBaudRate", pSetBaudRate) &&
           LookUp("FT_GetDriverVersion", pGetDriverVersion) &&
           LookUp("FT_GetLibraryVersion", pGetLibraryVersion) &&
           LookUp("FT_GetBitMode", pGetBitMode) && LookUp("FT_SetBitMode", pSetBitMode) &&
           LookUp("FT_GetLatencyTimer", pGetLatencyTimer) &&
           LookUp("FT_SetLatencyTimer", pSetLatencyTimer) &&
           LookUp("FT_SetDataCharacteristics", pSetDataCharacteristics) &&
           LookUp("FT_CreateDeviceInfoList", pCreateDeviceInfoList) &&
           LookUp("FT_GetDeviceInfo", pGetDeviceInfo) &&
           LookUp("FT_GetDeviceInfoDetail", pGetDeviceInfoDetail));
}

CFTDI::~CFTDI()
{
    --FtdiInstanceCount;
    // With two objects, destroying the first takes the count from 2 to 1 and leaves the device
    // open; destroying the second closes it. Where FT_Close was not found, this close only reports
    // a diagnostic.
    if (FtdiInstanceCount == 0) {
        Close();
        // The handle is released: a later object must not use it.
        UsbDeviceHandle = nullptr;
    }
}

// The library writes the handle straight into the shared UsbDeviceHandle, which the device calls
// below then use. Close a device that is already open first, or its handle is overwritten. The
// flags decide how `first` is read.
int CFTDI::OpenEx(void* first, DWORD flags)
{
    if (pOpenEx == nullptr) return NotValid("FT_OpenEx");
    return static_cast<int>(pOpenEx(first, flags, &UsbDeviceHandle));
}

// Needs no open device. What the two pointers mean depends on the flags, and they are passed on
// unchanged.
int CFTDI::ListDevices(void* first, void* second, DWORD flags)
{
    if (pListDevices == nullptr) return NotValid("FT_ListDevices");
    return static_cast<int>(pListDevices(first, second, flags));
}

// UsbDeviceHandle keeps its old value here; only the destructor clears it. After a direct call,
// open again before using the device.
int CFTDI::Close()
{
    if (pClose == nullptr) return NotValid("FT_Close");
    return static_cast<int>(pClose(UsbDeviceHandle));
}

// A read that times out can still report success with fewer bytes than asked for, so callers must
// look at *countRead as well as the result.
int CFTDI::Read(void* buffer, DWORD count, DWORD* countRead)
{
    if (pRead == nullptr) return NotValid("FT_Read");
    return static_cast<int>(pRead(UsbDeviceHandle, buffer, count, countRead));
}

int CFTDI::Write(void* buffer, DWORD count, DWORD* countWritten)
{
    if (pWrite == nullptr) return NotValid("FT_Write");
    return static_cast<int>(pWrite(UsbDeviceHandle, buffer, count, countWritten));
}

int CFTDI::ResetDevice()
{
    if (pResetDevice == nullptr) return NotValid("FT_ResetDevice");
    return static_cast<int>(pResetDevice(UsbDeviceHandle));
}

// The mask picks the queues by bit: 1 for receive, 2 for transmit, 3 for both.
int CFTDI::Purge(DWORD mask)
{
    if (pPurge == nullptr) return NotValid("FT_Purge");
    return static_cast<int>(pPurge(UsbDeviceHandle, mask));
}

int CFTDI::SetTimeouts(DWORD readTimeout, DWORD writeTimeout)
{
    if (pSetTimeouts == nullptr) return NotValid("FT_SetTimeouts");
    return static_cast<int>(pSetTimeouts(UsbDeviceHandle, readTimeout, writeTimeout));
}

// If the entry point is missing, *queued is not written, so check the result before using the
// count. The same holds for the other calls that return values through pointers.
int CFTDI::GetQueueStatus(DWORD* queued)
{
    if (pGetQueueStatus == nullptr) return NotValid("FT_GetQueueStatus");
    return static_cast<int>(pGetQueueStatus(UsbDeviceHandle, queued));
}

int CFTDI::SetBaudRate(DWORD rate)
{
    if (pSetBaudRate == nullptr) return NotValid("FT_SetBaudRate");
    return static_cast<int>(pSetBaudRate(UsbDeviceHandle, rate));
}

int CFTDI::GetDriverVersion(DWORD* version)
{
    if (pGetDriverVersion == nullptr) return NotValid("FT_GetDriverVersion");
    return static_cast<int>(pGetDriverVersion(UsbDeviceHandle, version));
}

// Takes no device handle, unlike the driver version, so it can be asked before a device is opened.
int CFTDI::GetLibraryVersion(DWORD* version)
{
    if (pGetLibraryVersion == nullptr) return NotValid("FT_GetLibraryVersion");
    return static_cast<int>(pGetLibraryVersion(version));
}

int CFTDI::GetBitMode(std::uint8_t* mode)
{
    if (pGetBitMode == nullptr) return NotValid("FT_GetBitMode");
    return static_cast<int>(pGetBitMode(UsbDeviceHandle, mode));
}

int CFTDI::SetBitMode(std::uint8_t mask, std::uint8_t mode)
{
    if (pSetBitMode == nullptr) return NotValid("FT_SetBitMode");
    return static_cast<int>(pSetBitMode(UsbDeviceHandle, mask, mode));
}

int CFTDI::GetLatencyTimer(std::uint8_t* timer)
{
    if (pGetLatencyTimer == nullptr) return NotValid("FT_GetLatencyTimer");
    return static_cast<int>(pGetLatencyTimer(UsbDeviceHandle, timer));
}

int CFTDI::SetLatencyTimer(std::uint8_t timer)
{
    if (pSetLatencyTimer == nullptr) return NotValid("FT_SetLatencyTimer");
    return static_cast<int>(pSetLatencyTimer(UsbDeviceHandle, timer));
}

// All three parameters have the same type, so the compiler will not notice swapped arguments: stop
// bits come before parity.
int CFTDI::SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                  std::uint8_t parity)
{
    if (pSetDataCharacteristics == nullptr) return NotValid("FT_SetDataCharacteristics");
    return static_cast<int>(pSetDataCharacteristics(UsbDeviceHandle, wordLength, stopBits, parity));
}

// Builds the list that GetDeviceInfoDetail reads by index, so call it first, and again to see
// newly attached devices.
int CFTDI::CreateDeviceInfoList(DWORD* count)
{
    if (pCreateDeviceInfoList == nullptr) return NotValid("FT_CreateDeviceInfoList");
    return static_cast<int>(pCreateDeviceInfoList(count));
}

// Valid indexes run from 0 to one below the count from CreateDeviceInfoList: 0 and 1 for two
// devices. The caller supplies the text buffers and must make them large enough, as no size is
// passed.
int CFTDI::GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* locId,
                               void* serialNumber, void* description, FT_HANDLE* handle)
{
    if (pGetDeviceInfoDetail == nullptr) return NotValid("FT_GetDeviceInfoDetail");
    return static_cast<int>(
        pGetDeviceInfoDetail(index, flags, type, id, locId, serialNumber, description, handle));
}

// Recognised by an extra export, so this works even when the slot lookup ended early; without a
// library the answer is false.
bool CFTDI::IsSimulatedLibrary() const
{
    return FtdiModule != nullptr && FindLibrarySymbol(FtdiModule, "KorvatSimReset") != nullptr;
}

const char* CFTDI::ProviderName() const
{
    // Callers must expect null here before printing the name.
    if (FtdiModule == nullptr) {
        return nullptr;
    }
    using TNameEntry = const char* (*)();
    // A name the library gives itself wins over the simulation check; a library with neither
    // export is taken to be FTDI's.
    if (auto* entry = FindLibrarySymbol(FtdiModule, "KorvatProviderName"); entry != nullptr) {
        return reinterpret_cast<TNameEntry>(entry)();
    }
    return IsSimulatedLibrary() ? "simulated" : "FTDI";
}

bool CFTDI::AllEntryPointsFound() const
{
    // This list is kept apart from the constructor's lookup chain: a new entry point must be added
    // to both, or its absence goes unnoticed here.
    const void* const slots[] = {
        reinterpret_cast<const void*>(pOpen), reinterpret_cast<const void*>(pOpenEx),
        reinterpret_cast<const void*>(pListDevices), reinterpret_cast<const void*>(pClose),
        reinterpret_cast<const void*>(pRead), reinterpret_cast<const void*>(pWrite),
        reinterpret_cast<const void*>(pResetDevice), reinterpret_cast<const void*>(pPurge),
        reinterpret_cast<const void*>(pSetTimeouts), reinterpret_cast<const void*>(pGetQueueStatus),
        reinterpret_cast<const void*>(pSetBaudRate), reinterpret_cast<const void*>(pGetDriverVersion),
        reinterpret_cast<const void*>(pGetLibraryVersion), reinterpret_cast<const void*>(pGetBitMode),
        reinterpret_cast<const void*>(pSetBitMode), reinterpret_cast<const void*>(pGetLatencyTimer),
        reinterpret_cast<const void*>(pSetLatencyTimer),
        reinterpret_cast<const void*>(pSetDataCharacteristics),
        reinterpret_cast<const void*>(pCreateDeviceInfoList),
        reinterpret_cast<const void*>(pGetDeviceInfo),
        reinterpret_cast<const void*>(pGetDeviceInfoDetail)};
    for (const void* slot : slots) {
        if (slot == nullptr) {
            return false;
        }
    }
    return true;
}
