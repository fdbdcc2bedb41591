// host_system.h on Windows: the console's own modes.

#include "cli/host_system.h"

#include "platform/wide_text.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ctime>
#include <streambuf>
#include <string>
#include <utility>

// Windows has console events, not signals (interruption_win32.cpp notes
// each as the signal a Linux user would send); the docs are not installed.
const char* const EXIT_STATUS_HELP =
    "Exit status: 0 success, 1 programming error, 2 bad input or usage,\n"
    "3 no device found or nothing written; 130 stopped by Ctrl-C or\n"
    "Ctrl-Break, 129 by closing the console window, 143 by log-off or\n"
    "shut-down. With --all and station, 1 when any device did not succeed,\n"
    "4 when the station log could not record every outcome.";
const char* const STATION_STOP_HELP = "Ctrl-C, or the console window closes";
// StateFolder() (platform/host_info.h): the known folder LocalAppData, which
// %LOCALAPPDATA% names.
const char* const DEFAULT_STATION_LOG_HELP =
    "%LOCALAPPDATA%\\Korvat Firmware\\station.sqlite";
const char* const D2XX_LIBRARY_FILE = "FTD2XX.dll";
const char* const D2XX_FOUND_FIRST = "Windows looks in korvat-flash.exe's own folder and in System32 "
                                     "before sim\\";
const char* const SERIAL_PORT_EXAMPLE = "COM3";
const bool DEVICE_NAMES_IN_EVERY_FOLDER = true;
const char* const D2XX_MISSING_ADVICE =
    "  Install FTDI's driver package (it brings FTD2XX.dll into System32), or use the\n"
    "  device's COM port with --port COM3 (or --port auto).\n";
const char* const USB_NOT_FOUND_CAUSES =
    "  What usually causes this on Windows:\n"
    "  - another program holds the device (a terminal program on its COM port);\n"
    "  - FTDI's driver is not installed (Device Manager shows the device under\n"
    "    \"Other devices\");\n"
    "  - the device is not plugged in, or its cable carries power only.\n";
const char* const FTDI_PORTS_HEADING = "FTDI COM ports (virtual COM port driver):";

namespace {

// Older consoles lack the flag's name in some headers; its value is fixed.
constexpr DWORD VIRTUAL_TERMINAL_PROCESSING = 0x0004;

}  // namespace

namespace {

// Standard output or error on a console: the program's UTF-8 text goes to
// the console as UTF-16 through WriteConsoleW, which shows it whatever the
// console's code page (WriteFile would show "Ã¤" for "ä" in most of them).
// Whole characters only: a sequence cut at a write's end waits for the
// next. Each flush is one WriteConsoleW, so an escape sequence stays whole.
class TConsoleBuffer final : public std::streambuf {
public:
    explicit TConsoleBuffer(HANDLE console) : console_(console) {}

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        pending_.append(text, static_cast<std::size_t>(count));
        if (pending_.size() >= FLUSH_AT) {
            Write();
        }
        return count;
    }
    int sync() override
    {
        Write();
        return 0;
    }

private:
    // Output that is never flushed (a long export) is written in parts.
    static constexpr std::size_t FLUSH_AT = 4096;

    void Write()
    {
        // The end of the last whole character: a lead byte without all its
        // continuation bytes stays behind.
        std::size_t end = pending_.size();
        for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
            const auto byte = static_cast<unsigned char>(pending_[pending_.size() - back]);
            if ((byte & 0xC0) == 0x80) {
                continue;  // a continuation byte: look further back
            }
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) {
                end = pending_.size() - back;
            }
            break;
        }
        const std::wstring wide = WideOfUtf8(pending_.substr(0, end));
        DWORD written = 0;
        if (!wide.empty()) {
            WriteConsoleW(console_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                          nullptr);
        }
        pending_.erase(0, end);
    }

    HANDLE console_;
    std::string pending_;
};

// The console behind `which`, or nullptr for a pipe or a file.
HANDLE ConsoleOf(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    const bool console =
        handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    return console ? handle : nullptr;
}

}  // namespace

void PrepareConsoleText()
{
    const std::pair<DWORD, std::ostream*> streams[] = {{STD_OUTPUT_HANDLE, &std::cout},
                                                       {STD_ERROR_HANDLE, &std::cerr}};
    for (const auto& [which, stream] : streams) {
        if (const HANDLE console = ConsoleOf(which)) {
            stream->flush();
            // Never freed: the streams are flushed after every static object
            // of the program is gone.
            stream->rdbuf(new TConsoleBuffer(console));
        }
    }
}

bool PrepareProgressConsole()
{
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return false;  // a pipe or a file
    }
    // A console that refuses the mode is an older one: plain lines there,
    // as in a pipe. Some accept the call and keep their mode, so the mode is
    // asked again: only one that now holds the flag draws the bar and the
    // station's table in place.
    if ((mode & VIRTUAL_TERMINAL_PROCESSING) == 0 &&
        (SetConsoleMode(console, mode | VIRTUAL_TERMINAL_PROCESSING) == 0 ||
         !GetConsoleMode(console, &mode) || (mode & VIRTUAL_TERMINAL_PROCESSING) == 0)) {
        return false;
    }
    // An unbuffered stderr reaches the console a character at a time, and
    // each redraw of the bar then costs the upgrade's thread far more than the
    // line itself (under Wine it made a --fast upgrade four times slower).
    // std::cerr still flushes after every insertion, so nothing waits.
    std::setvbuf(stderr, nullptr, _IOFBF, 4096);
    return true;
}

void SurviveClosedOutput() {}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void WriteStandardOutputAsBytes()
{
    std::cout.flush();
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

