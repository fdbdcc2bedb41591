// The upgrade: the window's "Upgrade software" from a terminal. Everything
// the device sees comes from the same core calls the window makes; this file
// only finds the device, installs the terminal display and the tracing link,
// runs the click and the tick, and says what happened.

#include "cli/flash_commands.h"

#include "app/image_analysis.h"
#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "cli/device_details.h"
#include "cli/simulated_library.h"
#include "cli/terminal_display.h"
#include "cli/trace_link.h"
#include "link/com_port.h"
#include "link/fast_link.h"
#include "link/ftdi.h"
#include "link/usb_connection.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t TIMER1_INTERVAL_MICROS = 1000000;
constexpr const char* LIBRARY_MISSING_TEXT = "Error: Can't Load Ftd2xx.dll";

// The device link's diagnostics: kept for the explanation of a missing
// device, and shown as they come with -v. ReportDiagnostic takes a plain
// function, so this state is process-wide.
std::vector<std::string> diagnostics;
std::ostream* diagnosticEcho = nullptr;

void ReceiveDiagnostic(const char* message)
{
    diagnostics.emplace_back(message);
    if (diagnosticEcho != nullptr) {
        *diagnosticEcho << "korvat-flash: link: " << message << "\n";
    }
}

bool LibraryMissing()
{
    for (const std::string& text : diagnostics) {
        if (text == LIBRARY_MISSING_TEXT || text.rfind("Error: Can't Find ", 0) == 0) {
            return true;
        }
    }
    return false;
}

const char* StageName(TProgrammingStage stage)
{
    switch (stage) {
    case TProgrammingStage::ENTER_BOOTLOADER: return "enter bootloader";
    case TProgrammingStage::READ_VERSION: return "version";
    case TProgrammingStage::ERASE: return "erase";
    case TProgrammingStage::PROGRAM_MEMORY: return "program memory";
    case TProgrammingStage::EEPROM: return "EEPROM";
    case TProgrammingStage::FINALIZE: return "final command";
    }
    return "";
}

class TStageToDisplay final : public TProgrammingObserver {
public:
    explicit TStageToDisplay(TTerminalDisplay& display) : display_(display) {}
    void StageStarted(TProgrammingStage stage) override { display_.SetPhase(StageName(stage)); }

private:
    TTerminalDisplay& display_;
};

// Restores what the command changed in the core's process-wide seams, on
// every way out.
class TSeamsGuard {
public:
    explicit TSeamsGuard(TWindowOperations* window) : window_(WindowOps)
    {
        WindowOps = window;
        receiver_ = InstallDiagnosticReceiver(ReceiveDiagnostic);
    }
    ~TSeamsGuard()
    {
        InstallByteLink(link_);
        InstallProgrammingObserver(observer_);
        InstallDiagnosticReceiver(receiver_);
        diagnosticEcho = nullptr;
        WindowOps = window_;
    }
    void Install(TByteLink* link) { link_ = InstallByteLink(link); }
    void Install(TProgrammingObserver* observer)
    {
        observer_ = InstallProgrammingObserver(observer);
    }
    TSeamsGuard(const TSeamsGuard&) = delete;
    TSeamsGuard& operator=(const TSeamsGuard&) = delete;

private:
    TWindowOperations* window_;
    TDiagnosticReceiver receiver_ = nullptr;
    TByteLink* link_ = nullptr;
    TProgrammingObserver* observer_ = nullptr;
};

std::vector<std::string> SerialDevicesPresent()
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

void ExplainNoUsbDevice(const TTerminalDisplay& display, const TFlashOptions& options,
                        std::ostream& err)
{
    err << "korvat-flash: no device found\n";
    if (LibraryMissing() || Ftdi == nullptr || FtdiModule == nullptr) {
        err << "  The D2XX library (libftd2xx.so) could not be loaded, or lacks entry points.\n"
               "  Install FTDI's D2XX library (README: \"A real device on Linux\"), or use\n"
               "  the kernel's serial driver with --port /dev/ttyUSB0.\n";
        return;
    }
    if (display.label3Text == "USB Connected") {
        err << "  A device described \"" << USB_DEVICE_DESCRIPTION
            << "\" is attached but could not be opened";
        if (!options.serial.empty()) {
            err << " by the serial number " << options.serial;
        }
        err << ".\n";
    } else if (display.label3Text.empty()) {
        err << "  The D2XX library sees no FTDI device.\n";
    } else {
        err << "  FTDI devices are attached, but none is described \"" << USB_DEVICE_DESCRIPTION
            << "\" (see 'korvat-flash list').\n";
        return;
    }
    err << "  What usually causes this on Linux:\n"
           "  - the kernel's serial driver (ftdi_sio) holds the device: unbind it (README),\n"
           "    or use it instead with --port /dev/ttyUSB0;\n"
           "  - missing permissions on the USB device: install the udev rule\n"
           "    (70-korvat-ftdi.rules) and plug the device in again;\n"
           "  - the device is not plugged in, or its cable carries power only.\n";
    const std::vector<std::string> ttys = SerialDevicesPresent();
    for (const std::string& tty : ttys) {
        err << "  Present now: " << tty << " (a serial driver holds an FTDI-like device)\n";
    }
}

bool ConnectSerialPort(TTerminalDisplay& display, const TFlashOptions& options,
                       std::ostream& err)
{
    UseUsbLink = 0;
    display.comboItems = {options.port};
    display.comboIndex = 0;
    SelectComPort();
    if (ComPortHandle != -1) {
        return true;
    }
    err << "korvat-flash: no device found: the serial port " << options.port
        << " cannot be opened\n";
    if (access(options.port.c_str(), F_OK) != 0) {
        err << "  It does not exist. With an FTDI cable on the kernel's driver (ftdi_sio) it is\n"
               "  usually /dev/ttyUSB0; 'korvat-flash list' shows the ports present.\n";
    } else if (access(options.port.c_str(), R_OK | W_OK) != 0) {
        err << "  No permission to read and write it: add yourself to the group that owns\n"
               "  it (usually 'dialout') or install the udev rule (README).\n";
    } else {
        err << "  It exists but cannot be set up as a serial port.\n";
    }
    return false;
}

// Opening by serial number skips the description test of the connection,
// so it is made here: the device with that serial must be the target.
bool SerialNumberIsTarget(const std::string& serial, std::ostream& err)
{
    DWORD count = 0;
    if (Ftdi->pCreateDeviceInfoList == nullptr || Ftdi->CreateDeviceInfoList(&count) != 0) {
        err << "korvat-flash: no device found: the D2XX library cannot list its devices\n";
        return false;
    }
    for (DWORD index = 0; index < count; ++index) {
        TDeviceDetails details;
        if (!ReadDeviceDetails(index, &details) || details.serialNumber != serial) {
            continue;
        }
        const std::string& name = details.description;
        if (name == USB_DEVICE_DESCRIPTION) {
            return true;
        }
        err << "korvat-flash: no device found: the FTDI device with the serial number " << serial
            << " is described \"" << name << "\", not \"" << USB_DEVICE_DESCRIPTION << "\"\n";
        return false;
    }
    err << "korvat-flash: no device found: no FTDI device has the serial number " << serial
        << " (see 'korvat-flash list')\n";
    return false;
}

bool ConnectUsb(TTerminalDisplay& display, const TFlashOptions& options,
                const std::string& simulatedFolder, std::ostream& err)
{
    EnsureFtdi();
    if (!simulatedFolder.empty() && !LoadedD2xxLibraryIsIn(simulatedFolder)) {
        err << "korvat-flash: --simulate: the D2XX library loaded is not the simulated one in "
            << simulatedFolder << "; nothing was sent\n";
        return false;
    }
    if (options.serial.empty()) {
        DetectUsbDevice();  // the detection timer's tick, as the window's first one
    } else {
        // Building the device-information list ends the library's "no list
        // yet" answer that the detection tick waits for, so the connection
        // is made directly, once.
        if (!SerialNumberIsTarget(options.serial, err)) {
            return false;
        }
        UsbSerialNumber = options.serial;
        ConnectUsbDevice(Ftdi);
        UsbDetectionDone = true;
    }
    if (UsbDetectionDone && UsbDeviceHandle != nullptr) {
        return true;
    }
    ExplainNoUsbDevice(display, options, err);
    return false;
}

void DescribeFailure(const TTraceLink& link, std::ostream& err)
{
    const TProgrammingFailure& failure = LastProgrammingFailure();
    char where[96] = "";
    switch (failure.step) {
    case TFailureStep::NONE:
        std::snprintf(where, sizeof where, "an unrecorded step");
        break;
    case TFailureStep::VERSION:
        std::snprintf(where, sizeof where, "the version check");
        break;
    case TFailureStep::ERASE:
        std::snprintf(where, sizeof where, "the erase of the block at 0x%06X",
                      static_cast<unsigned>(failure.address));
        break;
    case TFailureStep::PROGRAM_WRITE:
        std::snprintf(where, sizeof where, "the program-memory write at 0x%06X",
                      static_cast<unsigned>(failure.address));
        break;
    case TFailureStep::EEPROM_WRITE:
        std::snprintf(where, sizeof where, "the EEPROM write at 0x%03X",
                      static_cast<unsigned>(failure.address));
        break;
    case TFailureStep::NOTHING_TO_WRITE:
        err << "korvat-flash: failed: the image holds nothing the program-memory pass writes;\n"
               "  nothing was erased or written.\n";
        return;
    }
    err << "korvat-flash: failed at " << where << "\n";
    if (failure.step == TFailureStep::VERSION && failure.code >= 0) {
        err << "  result: the version reply held " << failure.code
            << " bytes with its checksum byte, not " << VERSION_REPLY_LENGTH << "\n";
    } else {
        err << "  result: " << ResultCodeName(failure.code) << " (" << failure.code << "), "
            << ResultCodeMeaning(failure.code) << "\n";
    }
    err << "  attempts spent: " << link.LastFrameRepeats() << " of " << COMMAND_ATTEMPTS << "\n";
}

void DescribeLink(const TTraceLink& link, std::uint64_t micros, std::ostream& err)
{
    const TLinkCounts& counts = link.Counts();
    char text[200];
    std::snprintf(text, sizeof text,
                  "korvat-flash: link statistics: %llu bytes sent, %llu received, %llu frames "
                  "(%llu erase, %llu program, %llu EEPROM), %llu empty reads, %.3f s\n",
                  static_cast<unsigned long long>(counts.bytesSent),
                  static_cast<unsigned long long>(counts.bytesReceived),
                  static_cast<unsigned long long>(counts.framesSent),
                  static_cast<unsigned long long>(counts.framesByCommand[CMD_ERASE_PROGRAM]),
                  static_cast<unsigned long long>(counts.framesByCommand[CMD_WRITE_PROGRAM]),
                  static_cast<unsigned long long>(counts.framesByCommand[CMD_WRITE_EEPROM]),
                  static_cast<unsigned long long>(counts.noByteReads),
                  static_cast<double>(micros) / 1e6);
    err << text;
}

std::string Trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

int RunUpgradeCommand(const TFlashOptions& options, TFlashIo& io,
                      const std::string& simulatedFolder)
{
    TTerminalDisplay display(io.err, io.errIsTerminal, options.quiet);
    TSeamsGuard seams(&display);
    diagnostics.clear();
    if (options.verbose) {
        diagnosticEcho = &io.err;
    }

    // Everything the user gave is checked before the device is touched.
    if (LoadFlashImage(options.hexFiles, options.lenientHex, io.err, nullptr) != FLASH_EXIT_OK) {
        return FLASH_EXIT_USAGE;
    }
    const TImageAnalysis analysis = AnalyseImage();
    if (!analysis.programPassWouldWrite) {
        io.err << "korvat-flash: the image holds nothing the program-memory pass would write;\n"
                  "  an upgrade would only erase the device. Nothing was sent.\n";
        return FLASH_EXIT_USAGE;
    }
    std::ofstream traceFile;
    if (!options.traceFile.empty()) {
        traceFile.open(options.traceFile, std::ios::out | std::ios::trunc);
        if (!traceFile) {
            io.err << "korvat-flash: cannot write the trace file " << options.traceFile << "\n";
            return FLASH_EXIT_USAGE;
        }
    }
    display.SetTotalSteps(analysis.upgradeSteps);
    UseFastLink = options.fast ? 1 : 0;

    const bool connected = options.port.empty()
                               ? ConnectUsb(display, options, simulatedFolder, io.err)
                               : ConnectSerialPort(display, options, io.err);
    if (!connected) {
        return FLASH_EXIT_NO_DEVICE;
    }

    TTraceLink link(traceFile.is_open() ? &traceFile : nullptr);
    seams.Install(&link);
    TStageToDisplay stages(display);
    seams.Install(&stages);

    if (!options.quiet) {
        io.err << "korvat-flash: upgrading through "
               << (options.port.empty() ? std::string("USB") : options.port)
               << (simulatedFolder.empty() ? "" : " (simulated device)")
               << (options.fast ? ", fast link" : "") << "\n";
    }
    const std::uint64_t start = NowMicros();
    display.Begin();
    StartUpgrade();
    // The window's event loop delivers Timer1's tick once its interval, which
    // began at its first enabling, has passed; phase 0 normally outlasts it.
    if (display.timer1Enabled) {
        const std::uint64_t due = display.Timer1EnabledAt() + TIMER1_INTERVAL_MICROS;
        const std::uint64_t now = NowMicros();
        if (now < due) {
            CurrentClock().SleepMicros(due - now);
        }
        ContinueUpgrade();
    }
    const std::uint64_t elapsed = NowMicros() - start;
    display.Finish();
    if (traceFile.is_open()) {
        traceFile.flush();
    }

    const bool success = display.label1Text == TEXT_PROGRAMMING_DONE;
    io.out << Trimmed(display.label1Text) << "\n" << std::flush;
    if (!success && !options.quiet) {
        DescribeFailure(link, io.err);
    }
    if (options.verbose) {
        DescribeLink(link, elapsed, io.err);
    }
    return success ? FLASH_EXIT_OK : FLASH_EXIT_PROGRAMMING_ERROR;
}
