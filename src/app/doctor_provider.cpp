// The D2XX library the USB route loads, as both platforms' doctor facts
// report it: who provides it, the file it came from, its version.
#include "app/doctor_facts.h"

#include "app/usb_detection.h"
#include "link/ftdi.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

TD2xxProviderFact LoadedD2xxProvider()
{
    LoadUsbLibrary();
    TD2xxProviderFact fact;
    fact.libraryName = FTD2XX_LIBRARY_NAME;
    fact.providerName = D2XX_PROVIDER_LIBRARY_NAME != nullptr ? D2XX_PROVIDER_LIBRARY_NAME : "";
    const char* name = UsbProviderName();
    fact.loaded = name != nullptr;
    if (!fact.loaded) return fact;
    fact.provider = name;
    const std::string path = LibraryFilePath(FtdiModule);
    std::error_code error;
    const std::filesystem::path full = path.empty() ? std::filesystem::path()
                                                    : std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    fact.path = error ? path : full.string();
    DWORD version = 0;
    if (Ftdi != nullptr && Ftdi->pGetLibraryVersion != nullptr && Ftdi->GetLibraryVersion(&version) == 0) {
        // 0x00MMmmbb, each part as hexadecimal digits: 0x00010427 is 1.4.27.
        char text[32];
        std::snprintf(text, sizeof text, "%x.%x.%x", static_cast<unsigned>((version >> 16) & 0xFF),
                      static_cast<unsigned>((version >> 8) & 0xFF), static_cast<unsigned>(version & 0xFF));
        fact.version = text;
    }
    return fact;
}
