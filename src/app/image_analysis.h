#pragma once
// What an upgrade will do with the image table, worked out without a device:
// the runs each pass sends and every image byte that ends up not written,
// with the reason. It forms runs with the sequence's own FormImageRun and
// applies the passes' tests in their order, so it shows what the passes do,
// not what the image meant. Reads the table; changes nothing.
//
// Decisions:
// - A byte counts as written when the last write the passes make to its
//   place carries it. Program memory, configuration and ID bytes are placed
//   by the 24 address bits the program-memory pass sends; EEPROM bytes
//   (0xF00000-0xF000FF) only by the EEPROM pass, at their low 12 bits (the
//   program-memory pass sends runs there too, with the program command, which
//   does not write EEPROM).
// - Every write carries 8 bytes, a short run padded with 0xFF, so a later
//   run's padding can overwrite an earlier byte: that byte is not written.
// - A skipped all-0xFF run inside the erased area (0x200-0x1FFF) is not
//   listed: the erase leaves 0xFF there, unless an earlier entry for the same
//   address was written, which then stays.
//
// What the table cannot show (wrong checksums, dropped odd bytes) is a look at
// the HEX text: image/hex_warnings.h.

#include <cstdint>
#include <vector>

enum class TUnwrittenReason {
    BOOTLOADER_AREA,       // below 0x200, in a run the program pass skips
    RUN_STARTS_BELOW,      // at 0x200 or above, but its run starts below 0x200
    LOWER_EEPROM_HALF,     // 0xF00000-0xF0007F: the EEPROM pass skips that half
    EEPROM_RUN_STARTS_LOW, // upper EEPROM half, but its run starts in the lower half
    ALL_FF_SKIPPED,        // in an all-0xFF run the program pass skips, where
                           // the erase does not leave 0xFF or an earlier value stays
    SUPERSEDED,            // a later entry for the same address is written after it
    PADDING_OVERWRITES,    // a later run's 0xFF padding is written over it
};

struct TUnwrittenEntry {
    std::int32_t index = 0;       // entry in the image table
    std::uint32_t address = 0;
    std::uint8_t value = 0;
    TUnwrittenReason reason = TUnwrittenReason::BOOTLOADER_AREA;
    std::int32_t byIndex = -1;    // SUPERSEDED: the entry written over it
    std::uint32_t byRun = 0;      // PADDING_OVERWRITES: the start of that run
};

// A stretch of consecutive addresses in the table, in address order.
struct TImageRegion {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::int32_t entries = 0;  // entries in it (more than last-first+1 if addresses repeat)
};

struct TImageAnalysis {
    std::int32_t entries = 0;
    int runs = 0;
    std::vector<TImageRegion> regions;

    int programRunsSent = 0;
    int programRunsBelowStart = 0;  // start below 0x200: skipped whole
    int programRunsAllFF = 0;       // all 0xFF: skipped
    int programRunsInEeprom = 0;    // sent with the program command into 0xF00000-0xF000FF
    int eepromRunsSent = 0;
    int eepromRunsPastEnd = 0;      // sent from the window but reaching past 0xF000FF
    bool programPassWouldWrite = false;

    // Progress steps of a full upgrade: 120 erases plus one per run in each pass.
    int upgradeSteps = 0;

    std::vector<TUnwrittenEntry> unwritten;  // in table order
};

// Analyses entries 0 to imageCount-1 of the image table.
TImageAnalysis AnalyseImage();

// Words for a reason, e.g. "below 0x200 (the bootloader's own area)".
const char* UnwrittenReasonText(TUnwrittenReason reason);
