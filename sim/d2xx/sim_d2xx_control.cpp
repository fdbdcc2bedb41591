/*
 * Binds to the simulated D2XX library at run time, so this code needs no link to it. Library()
 * finds and caches one handle for the process, Entry() turns a name into a typed function pointer,
 * and the wrappers convert C++ strings and vectors to and from the plain pointers and counts of
 * the C interface. No set-up call is needed, because the first wrapper used does the lookup.
 */
#include "sim_d2xx_control.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace ksim::d2xx {
namespace {

#if defined(_WIN32)
// Found where the host's binding looks: beside the program, then System32.
constexpr const char* LIBRARY_NAME = "FTD2XX.dll";
void* LoadedLibrary()
{
    return reinterpret_cast<void*>(GetModuleHandleA(LIBRARY_NAME));
}
void* LoadLibraryByName()
{
    return reinterpret_cast<void*>(LoadLibraryExA(
        LIBRARY_NAME, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
}
void* Symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
#else
constexpr const char* LIBRARY_NAME = "libftd2xx.so";
void* LoadedLibrary()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this step loads
    // nothing itself.
    return dlopen(LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
}
void* LoadLibraryByName()
{
    return dlopen(LIBRARY_NAME, RTLD_NOW);
}
void* Symbol(void* library, const char* name)
{
    return dlsym(library, name);
}
#endif

void* Library(bool required)
{
    // Only a handle that passed the check below stays cached. After a failure it is null again, so
    // the next call repeats the search and can succeed once a simulated library is there.
    static void* handle = nullptr;
    if (handle == nullptr) {
        // A copy already in the process comes first, so that the controls act on the instance
        // whose state the host code sees.
        handle = LoadedLibrary();
        if (handle == nullptr) {
            handle = LoadLibraryByName();
        }
        // A real D2XX library has no control entry points.
        if (handle != nullptr && Symbol(handle, "KorvatSimReset") == nullptr) {
            handle = nullptr;
        }
    }
    if (handle == nullptr && required) {
        std::fprintf(stderr, "sim_d2xx_control: no simulated %s on the library path\n",
                     LIBRARY_NAME);
        std::abort();
    }
    return handle;
}

template <typename TFunction>
TFunction Entry(const char* name)
{
    // Library(true) aborts instead of returning null, so the lookup gets a usable handle.
    void* entry = Symbol(Library(true), name);
    if (entry == nullptr) {
        std::fprintf(stderr, "sim_d2xx_control: %s missing\n", name);
        std::abort();
    }
    return reinterpret_cast<TFunction>(entry);
}

// decltype takes the function's type from its declaration without calling or linking it, and #name
// supplies the matching symbol text, so type and name cannot drift apart.
#define KORVAT_SIM_CALL(name) Entry<decltype(&::name)>(#name)

}  // namespace

bool SimD2xxAvailable()
{
    return Library(false) != nullptr;
}

void SimReset()
{
    KORVAT_SIM_CALL(KorvatSimReset)();
}

bool SimLoadScenario(const std::string& path)
{
    return KORVAT_SIM_CALL(KorvatSimLoadScenario)(path.c_str()) == 0;
}

void SimSetDevices(const std::vector<std::string>& descriptions, const std::vector<std::string>& serials)
{
    // These arrays borrow the strings' own storage, so the pointers hold for the duration of the
    // call below. Just the description count is passed on, so a serial list that is not empty
    // needs an entry for each description.
    std::vector<const char*> texts;
    for (const std::string& d : descriptions) texts.push_back(d.c_str());
    std::vector<const char*> numbers;
    for (const std::string& s : serials) numbers.push_back(s.c_str());
    KORVAT_SIM_CALL(KorvatSimSetDevices)(texts.data(), numbers.empty() ? nullptr : numbers.data(),
                                         static_cast<std::uint32_t>(texts.size()));
}

void SimSetTimeSource(KorvatSimTimeSource source, void* context)
{
    KORVAT_SIM_CALL(KorvatSimSetTimeSource)(source, context);
}

void SimSetFault(KorvatSimFault fault, std::int32_t value)
{
    KORVAT_SIM_CALL(KorvatSimSetFault)(fault, value);
}

void SimSetBitModeAnswer(std::uint32_t index, std::uint8_t value)
{
    KORVAT_SIM_CALL(KorvatSimSetBitModeAnswer)(index, value);
}

void SimQueueReceive(std::uint32_t index, const std::vector<std::uint8_t>& bytes)
{
    KORVAT_SIM_CALL(KorvatSimQueueReceive)(index, bytes.data(),
                                           static_cast<std::uint32_t>(bytes.size()));
}

std::uint32_t SimQueued(std::uint32_t index)
{
    return KORVAT_SIM_CALL(KorvatSimQueued)(index);
}

std::vector<std::uint8_t> SimWritten(std::uint32_t index)
{
    const auto written = KORVAT_SIM_CALL(KorvatSimWritten);
    // Asks for the length first, with no buffer, then calls again to fill a vector of that size.
    std::vector<std::uint8_t> bytes(written(index, nullptr, 0));
    written(index, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

KorvatSimChipSettings SimSettings(std::uint32_t index)
{
    return KORVAT_SIM_CALL(KorvatSimSettings)(index);
}

ksim::KorvatDevice* SimDevice(std::uint32_t index)
{
    return static_cast<ksim::KorvatDevice*>(KORVAT_SIM_CALL(KorvatSimDevice)(index));
}

std::vector<KorvatSimCall> SimCalls()
{
    const std::size_t count = KORVAT_SIM_CALL(KorvatSimCallCount)();
    const auto get = KORVAT_SIM_CALL(KorvatSimGetCall);
    // Sized before the loop, so each record is filled in place.
    std::vector<KorvatSimCall> calls(count);
    for (std::size_t i = 0; i < count; ++i) get(i, &calls[i]);
    return calls;
}

std::vector<std::string> SimCallNames()
{
    std::vector<std::string> names;
    for (const KorvatSimCall& call : SimCalls()) names.emplace_back(call.name);
    return names;
}

void SimClearCalls()
{
    KORVAT_SIM_CALL(KorvatSimClearCalls)();
}

bool SimListOverrun()
{
    return KORVAT_SIM_CALL(KorvatSimListOverrun)() != 0;
}

}  // namespace ksim::d2xx
