/*
 * Works out, without touching a device, which entries of the loaded image would not end up in the
 * chip after an upgrade, and why. The image table is cut into runs, and the sequence's own
 * predicates decide which runs the program-memory pass and the EEPROM pass send. Each pass is
 * replayed into a map from place to last writer, padding included. Only when both maps are
 * complete is each entry compared with the last writer of its place, since a later run can
 * overwrite an earlier one. The address regions are a separate summary, formed from sorted
 * addresses rather than table order.
 */
#include "app/image_analysis.h"

#include "app/programming_sequence.h"
#include "image/image_table.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace {

using korvat::EEPROM_IMAGE_FIRST;
using korvat::EEPROM_IMAGE_LAST;
constexpr std::uint32_t ERASED_END = PROGRAM_START + ERASE_BLOCKS * ERASE_BLOCK_BYTES;  // 0x2000
constexpr std::uint32_t SENT_ADDRESS_MASK = 0xFFFFFF;  // the 24 bits a request carries

bool InEeprom(std::uint32_t address)
{
    return address >= EEPROM_IMAGE_FIRST && address <= EEPROM_IMAGE_LAST;
}

// Who wrote a place last: an image entry, or the padding of a run.
struct TPlace {
    std::int32_t entry = -1;  // -1: padding
    // Read only when padding was the last writer, to name the run that overwrote an entry.
    std::uint32_t runStart = 0;
};

// A run's outcome in the program-memory pass, copied to each of its entries so that the final loop
// can look it up by index.
enum class TProgramFate { SENT, BELOW_START, ALL_FF };

// Sorting first lets one sweep join equal and adjacent addresses. Addresses 0x200, 0x201, 0x201
// and 0x203 give 0x200-0x201 with 3 entries and 0x203 with 1; duplicates count, so a region can
// hold more entries than addresses.
std::vector<TImageRegion> FormRegions()
{
    std::vector<std::uint32_t> addresses;
    addresses.reserve(static_cast<std::size_t>(imageCount));
    for (std::int32_t i = 0; i < imageCount; ++i) {
        addresses.push_back(ImageTable[i].address);
    }
    std::sort(addresses.begin(), addresses.end());
    std::vector<TImageRegion> regions;
    for (std::uint32_t address : addresses) {
        if (!regions.empty() &&
            (address == regions.back().last || address == regions.back().last + 1)) {
            regions.back().last = address;
            ++regions.back().entries;
        } else {
            regions.push_back({address, address, 1});
        }
    }
    return regions;
}

}  // namespace

TImageAnalysis AnalyseImage()
{
    TImageAnalysis analysis;
    // The vectors below are sized by this count and indexed by entry, so it must not be negative
    // or exceed the table.
    const std::int32_t count = std::clamp<std::int32_t>(imageCount, 0, MAX_IMAGE_ENTRIES);
    analysis.entries = count;
    analysis.regions = FormRegions();
    analysis.programPassWouldWrite = ProgramMemoryPassWouldWrite();

    std::vector<TImageRun> runs;
    for (std::int32_t i = 0; i < count;) {
        TImageRun run;
        const int n = FormImageRun(i, &run);
        // The result is how many entries the run took and thus where the next one starts. Zero or
        // less would never advance, so it ends the loop.
        if (n <= 0) {
            break;
        }
        runs.push_back(run);
        i += n;
    }
    analysis.runs = static_cast<int>(runs.size());
    // Each run counts once per pass, even where a pass skips it: 10 runs give ERASE_BLOCKS + 20
    // steps.
    analysis.upgradeSteps = ERASE_BLOCKS + 2 * analysis.runs;

    // The program-memory pass, in table order: the last write to a place wins.
    std::vector<TProgramFate> programFate(static_cast<std::size_t>(count), TProgramFate::SENT);
    std::vector<bool> eepromSent(static_cast<std::size_t>(count), false);
    std::unordered_map<std::uint32_t, TPlace> programPlaces;
    std::unordered_map<std::uint32_t, TPlace> eepromPlaces;
    for (const TImageRun& run : runs) {
        // The sequence's own predicate says which runs go out; a run it
        // skips starts below PROGRAM_START or holds nothing but 0xFF.
        TProgramFate fate = TProgramFate::SENT;
        if (ProgramMemoryPassWrites(run)) {

            ++analysis.programRunsSent;
            // The program-memory pass can also send runs that start in the EEPROM range; they are
            // counted here, while their entries are judged by the EEPROM pass alone.
            if (InEeprom(run.address)) {
                ++analysis.programRunsInEeprom;
            }
            // A run goes out at full length, so a short one also claims the places behind its
            // data: with length RUN_BYTES - 2, the last two are marked as padding.
            for (int k = 0; k < RUN_BYTES; ++k) {
                // Addresses that differ only above bit 23 meet in one place: 0x1000200 becomes
                // 0x200.
                const std::uint32_t place = (run.address + static_cast<std::uint32_t>(k)) &
                                            SENT_ADDRESS_MASK;
                // Plain assignment replaces an earlier run's mark, which is how the last write
                // wins; the runs must therefore be walked in table order.
                programPlaces[place] = k < run.length ? TPlace{run.first + k, run.address}
                                                      : TPlace{-1, run.address};
            }
        } else if (run.address < PROGRAM_START) {
            // Tested before the 0xFF case, so a run that is both counts as below the start.
            fate = TProgramFate::BELOW_START;
            ++analysis.programRunsBelowStart;
        } else {
            fate = TProgramFate::ALL_FF;
            ++analysis.programRunsAllFF;
        }
        for (int k = 0; k < run.length; ++k) {
            programFate[static_cast<std::size_t>(run.first + k)] = fate;
        }
    }
    // The EEPROM pass: runs that start in the window, at their low 12 bits.
    for (const TImageRun& run : runs) {
        if (!EepromPassWrites(run)) {
            continue;
        }
        ++analysis.eepromRunsSent;
        // Measured with RUN_BYTES rather than the run's length, so a run whose padding alone
        // crosses the end counts too.
        if (run.address + RUN_BYTES - 1 > EEPROM_IMAGE_LAST) {
            ++analysis.eepromRunsPastEnd;
        }
        // A run at 0xF00080 starts at place 0x080. Only the start is masked, and the offsets are
        // added to it.
        const std::uint32_t start = run.address & EEPROM_ADDRESS_MASK;
        for (int k = 0; k < RUN_BYTES; ++k) {
            eepromPlaces[start + static_cast<std::uint32_t>(k)] =
                k < run.length ? TPlace{run.first + k, run.address} : TPlace{-1, run.address};
        }
        // Marks the run's own entries only; padding belongs to no entry.
        for (int k = 0; k < run.length; ++k) {
            eepromSent[static_cast<std::size_t>(run.first + k)] = true;
        }
    }

    // No value means that no sent run touched the place, which differs from a writer with entry
    // -1, where padding did.
    auto lastWriter = [](const std::unordered_map<std::uint32_t, TPlace>& places,
                         std::uint32_t place) -> std::optional<TPlace> {
        const auto found = places.find(place);
        if (found == places.end()) {
            return std::nullopt;
        }
        return found->second;
    };

    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t address = ImageTable[i].address;
        const std::uint8_t value = static_cast<std::uint8_t>(ImageTable[i].value & 0xFF);
        TUnwrittenEntry entry;
        entry.index = i;
        entry.address = address;
        entry.value = value;
        // Assumed missing until a branch below finds that the place ends up with the entry's
        // value; each path that leaves this true sets a reason.
        bool listed = true;
        // Whether the last write to the entry's place carries it; if not, why.
        auto judgeWritten = [&](const std::optional<TPlace>& writer) {
            if (!writer || writer->entry == i) {
                listed = false;
            } else if (writer->entry >= 0) {
                // Position decides, not value: if entries 3 and 40 share an address and both are
                // sent, 3 is listed with byIndex 40 even when their values are equal.
                entry.reason = TUnwrittenReason::SUPERSEDED;
                entry.byIndex = writer->entry;
            } else if (value != RUN_PADDING) {
                entry.reason = TUnwrittenReason::PADDING_OVERWRITES;
                entry.byRun = writer->runStart;
            } else {
                listed = false;  // padding writes the very value it holds
            }
        };
        if (InEeprom(address)) {
            if (!eepromSent[static_cast<std::size_t>(i)]) {
                // The entry's own address tells the cases apart. One at 0xF00080 is inside the
                // window, so if it was not sent, its run began lower, for example at 0xF0007F.
                entry.reason = address < EEPROM_WINDOW_FIRST
                                   ? TUnwrittenReason::LOWER_EEPROM_HALF
                                   : TUnwrittenReason::EEPROM_RUN_STARTS_LOW;
            } else {
                judgeWritten(lastWriter(eepromPlaces, address & EEPROM_ADDRESS_MASK));
            }
        } else {
            const std::uint32_t place = address & SENT_ADDRESS_MASK;
            switch (programFate[static_cast<std::size_t>(i)]) {
            case TProgramFate::BELOW_START:
                // In a run from 0x1FF to 0x201, the entry at 0x1FF is in the bootloader's area,
                // while those at 0x200 and 0x201 are lost only because of where the run starts.
                entry.reason = address < PROGRAM_START ? TUnwrittenReason::BOOTLOADER_AREA
                                                       : TUnwrittenReason::RUN_STARTS_BELOW;
                break;
            case TProgramFate::ALL_FF: {
                const auto writer = lastWriter(programPlaces, place);
                // The entry holds 0xFF but was not sent, so what matters is who else wrote the
                // place. A higher index means that a later entry replaces it; a lower one means
                // that an earlier entry's byte remains.
                if (writer && writer->entry > i) {
                    entry.reason = TUnwrittenReason::SUPERSEDED;
                    entry.byIndex = writer->entry;
                } else if (writer && writer->entry >= 0) {
                    entry.reason = TUnwrittenReason::ALL_FF_SKIPPED;  // an earlier value stays
                } else if (writer || (place >= PROGRAM_START && place < ERASED_END)) {
                    // With no writer, the erased range decides: an 0xFF entry at 0x1FFF is not
                    // listed, one at 0x2000 is.
                    listed = false;  // the erase or a padding byte leaves 0xFF there
                } else {
                    entry.reason = TUnwrittenReason::ALL_FF_SKIPPED;
                }
                break;
            }
            case TProgramFate::SENT:
                judgeWritten(lastWriter(programPlaces, place));
                break;
            }
        }
        if (listed) {
            analysis.unwritten.push_back(entry);
        }
    }
    return analysis;
}

// The texts are literals, valid for the whole run of the program, and the caller frees nothing. A
// value outside the enumeration gives "".
const char* UnwrittenReasonText(TUnwrittenReason reason)
{
    switch (reason) {
    case TUnwrittenReason::BOOTLOADER_AREA:
        return "below 0x200, the bootloader's own area";
    case TUnwrittenReason::RUN_STARTS_BELOW:
        return "its run starts below 0x200 and is skipped whole";
    case TUnwrittenReason::LOWER_EEPROM_HALF:
        return "lower EEPROM half (0xF00000-0xF0007F), which the EEPROM pass skips";
    case TUnwrittenReason::EEPROM_RUN_STARTS_LOW:
        return "its run starts in the lower EEPROM half and is skipped whole";
    case TUnwrittenReason::ALL_FF_SKIPPED:
        return "all-0xFF run, skipped; the erase does not set this place to 0xFF";
    case TUnwrittenReason::SUPERSEDED:
        return "a later entry for the same address is written after it";
    case TUnwrittenReason::PADDING_OVERWRITES:
        return "a later run's 0xFF padding is written over it";
    }
    return "";
}
