#pragma once
// What a front end may learn beyond what the window shows: how the device
// connection ended, which stage of a programming run is running, and what
// the last failure was. Front ends read these records, never a label's text. The window
// shows one error text for every failure; a terminal front end can say which
// step failed, where and with which code. Recording and observing change
// nothing that the window or the device sees.

#include <cstdint>
#include <vector>

// How the last connection attempt ended (USB detection or a COM selection).
enum class TConnectionOutcome {
    NONE,                 // no attempt made yet
    LIBRARY_MISSING,      // the D2XX library could not be loaded
    ENTRY_POINT_MISSING,  // the library lacks an entry point
    NO_FTDI_DEVICE,       // the library counted no FTDI device (or too many to list)
    NO_TARGET_DEVICE,     // FTDI devices, none described as the target
    OPEN_FAILED,          // the target (or the COM port) was found but not opened
    CONNECTED,            // the device (or the COM port) is open
};

TConnectionOutcome LastConnectionOutcome();
void RecordConnectionOutcome(TConnectionOutcome outcome);

// The stages of a run, in the order a full upgrade passes through them.
enum class TProgrammingStage {
    ENTER_BOOTLOADER,  // phase 0: the enter-bootloader text
    READ_VERSION,      // phase 1 from here on
    ERASE,
    PROGRAM_MEMORY,
    EEPROM,
    FINALIZE,
};

// The step at which a run failed.
enum class TFailureStep {
    NONE,             // the last run has not failed (or none has run)
    VERSION,          // the version reply was not 5 bytes: code is the result
    ERASE,            // an erase request failed: address and code
    PROGRAM_WRITE,    // a program-memory write failed: address and code
    EEPROM_WRITE,     // an EEPROM write failed: address (as sent) and code
    NOTHING_TO_WRITE, // the table holds nothing the program-memory pass writes
};

struct TProgrammingFailure {
    TFailureStep step = TFailureStep::NONE;
    std::uint32_t address = 0;  // the request's address; 0 where none applies
    int code = 0;               // the command's result (a count for VERSION)
};

// The failure of the most recent run. Cleared when phase 1 or the
// program-memory pass alone begins; set at the failure.
const TProgrammingFailure& LastProgrammingFailure();
void ClearProgrammingFailure();
void RecordProgrammingFailure(TFailureStep step, std::uint32_t address, int code);

// The bootloader's last version reply as stored (its four bytes and the
// checksum byte for a good one); empty until phase 1 has read one. Kept
// until the next version request.
const std::vector<std::uint8_t>& LastVersionReply();
void RecordVersionReply(const std::uint8_t* bytes, int count);

// Told of each stage as it begins, on the sequence's thread, before any
// request of that stage is sent. Must not call back into the sequence.
class TProgrammingObserver {
public:
    virtual ~TProgrammingObserver() = default;
    virtual void StageStarted(TProgrammingStage stage) = 0;
};

// Installs `observer` (nullptr for none); returns the one installed before.
// The caller keeps ownership and must outlive its installation.
TProgrammingObserver* InstallProgrammingObserver(TProgrammingObserver* observer);
// Tells the installed observer, if any.
void NotifyProgrammingStage(TProgrammingStage stage);
