#pragma once
// The programming sequence: what "Upgrade software" does. Phase 0 (inside the
// click) sends the enter-bootloader text; phase 1 (inside the next Timer1
// tick) reads the version, erases program memory from 0x200, writes the image
// table's program memory and the upper half of its EEPROM, shows the outcome
// in Label1 and ends with the final command.
//
// The sequence reaches the window only through WindowOps, the device only
// through the bootloader commands, and waits only through ClockSleep() on the
// clock seam. Everything runs on the caller's thread and blocks it.
//
// Decision: before the first erase, phase 1 checks that the program-memory
// pass would write at least one run. With nothing to write (an empty table,
// say, which a failed file load leaves), erasing would leave the device
// without firmware while "Programming Succesfull" claimed otherwise; so the
// check shows "Programming error" and nothing is erased, written or
// finalised. The check comes after the version reply, so a silent device is
// still reported as the version step.

#include <cstdint>

#include "image/image_run.h"
#include "image/memory_map.h"

// Phase 0: the enter-bootloader text, ENTER_SENDS times.
inline constexpr int ENTER_SENDS = 10;
inline constexpr std::uint32_t ENTER_PAUSE_MS = 300;
// The erase pass: ERASE_BLOCKS blocks of ERASE_BLOCK_BYTES from PROGRAM_START
// (the end of the bootloader's area) to the end of program memory.
using korvat::PROGRAM_START;
inline constexpr int ERASE_BLOCKS = 120;
inline constexpr int ERASE_BLOCK_BYTES = 64;
inline constexpr std::uint32_t ERASE_PAUSE_MS = 100;
inline constexpr std::uint8_t ERASE_ATTEMPTS = 4;
inline constexpr std::uint16_t WRITE_ATTEMPTS = 4;
// The EEPROM pass writes only runs that start in this window, the upper half
// of the EEPROM, at their address's low 12 bits.
inline constexpr std::uint32_t EEPROM_WINDOW_FIRST = korvat::EEPROM_IMAGE_FIRST + korvat::EEPROM_SIZE / 2;
inline constexpr std::uint32_t EEPROM_WINDOW_LAST = korvat::EEPROM_IMAGE_LAST;
inline constexpr std::uint32_t EEPROM_ADDRESS_MASK = 0xFFF;
// A version reply is four bytes and its checksum byte.
inline constexpr int VERSION_REPLY_LENGTH = 5;

// Label1's texts.
inline constexpr const char* TEXT_PROGRAMMING = "Programming            ";
inline constexpr const char* TEXT_PROGRAMMING_ERROR = "Programming error";
inline constexpr const char* TEXT_PROGRAMMING_DONE = "Programming Succesfull";

// Which runs the passes write: the program-memory pass a run that starts at
// PROGRAM_START or above and holds a byte other than 0xFF; the EEPROM pass a
// run that starts in EEPROM_WINDOW_FIRST..EEPROM_WINDOW_LAST, whatever it holds.
bool ProgramMemoryPassWrites(const TImageRun& run);
bool EepromPassWrites(const TImageRun& run);

// Whether the program-memory pass would send a write: some run starts at
// PROGRAM_START or above and holds a byte other than 0xFF. Reads the table only.
bool ProgramMemoryPassWouldWrite();

// The two phases of an upgrade, with the numbers the window's handlers pass.
enum class TPhase : int {
    ENTER_BOOTLOADER = 0,  // inside the click: the enter-bootloader texts
    PROGRAM = 1,           // inside the Timer1 tick: version, erase, writes, final
};

// Runs `phase` (see above). Returns 0, or in phase 1 after success the
// result of SendFinalize; callers ignore it. Blocks for the whole phase.
int ProgrammingSequence(TPhase phase);

// The passes. Each returns 0 when it has done all its work, -1 after a
// failure, which it has shown with ShowProgrammingError before returning.
// Each step raises ProgressBar1 by one. They block until the last reply.
int ErasePass();          // 120 erases, each after a 100 ms pause (none on the fast link)
int ProgramMemoryPass();  // runs from 0x200 that are not all 0xFF, command 0x02
int EepromPass();         // runs starting in 0xF00080-0xF000FF, command 0x05

// Label1 shown, red, "Programming error".
void ShowProgrammingError();

// Button2Click: progress to 0, Label1 shown blue "Programming            ",
// then phase 0 (about 3 s of pauses). Leaves Timer1 enabled.
void StartUpgrade();
// Timer1Timer: disables Timer1, then phase 1 (the whole dialogue).
void ContinueUpgrade();
// Button1Click: the program-memory pass alone; no reset, no version check.
void RunProgramMemoryPassAlone();
