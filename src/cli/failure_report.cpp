// What korvat-flash says after an upgrade beyond the result line: where a
// failed run stopped and why, and the link's figures with -v. Read from the
// core's records and the tracing link, never from the window's texts.

#include "cli/failure_report.h"

#include "app/programming_sequence.h"
#include "run/byte_count.h"
#include "run/upgrade_steps.h"
#include "protocol/bootloader_commands.h"
#include "image/memory_map.h"
#include "protocol/frame.h"
#include "protocol/result_codes.h"

#include <cstdio>

// Builds the place from the failure record's step and address, then adds the result and the
// attempts. NOTHING_TO_WRITE leaves early, so it gets neither of those last two lines; NONE still
// gets both, under a general wording.
void DescribeFailure(const TRunResult& run, std::ostream& err)
{
    const TProgrammingFailure& failure = run.failure;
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
    // At the version step a code of zero or more is the number of bytes that came back, not a
    // result code: a code of 3 is told as "3 bytes" against VERSION_REPLY_LENGTH. A negative code
    // there, and the code of each other step, goes through the result code names.
    if (failure.step == TFailureStep::VERSION && failure.code >= 0) {
        err << "  result: the version reply held " << ByteCount(failure.code)
            << " with its checksum byte, not " << VERSION_REPLY_LENGTH << "\n";
    } else {
        err << "  result: " << ResultCodeName(failure.code) << " (" << failure.code << "), "
            << ResultCodeMeaning(failure.code) << "\n";
    }
    err << "  attempts spent: " << run.attempts << " of " << COMMAND_ATTEMPTS << "\n";
}

// The total has its own counter and is not the sum of the three commands shown, so frames of other
// commands count in it too. The casts make each counter fit %llu whatever its own width.
// Microseconds are shown as seconds with three decimals: 2500000 becomes 2.500 s.
void DescribeLink(const TLinkCounts& counts, std::uint64_t micros, std::ostream& err)
{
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

// Works from failure.step and failure.address alone, so it serves failed and interrupted runs
// alike. The passes run in the order erase, program memory, EEPROM: a stop in one means that those
// before it were completed, and the address tells how far this one came.
void DescribeWhatWasWritten(const TProgrammingFailure& failure, std::ostream& err)
{
    char text[200];
    switch (failure.step) {
    case TFailureStep::ERASE: {
        // The address is that of the block whose erase did not succeed, so the blocks before it
        // are the ones counted: PROGRAM_START + 3 * ERASE_BLOCK_BYTES gives 3. The comparison
        // comes first because the subtraction would give a meaningless, possibly huge count for an
        // address below PROGRAM_START.
        const std::uint32_t erased = failure.address > PROGRAM_START
                                         ? (failure.address - PROGRAM_START) / ERASE_BLOCK_BYTES
                                         : 0;
        // With no block confirmed there is no range to print, and failure.address - 1 would fall
        // below PROGRAM_START. The wording stays open because a command that failed may still have
        // reached the device.
        if (erased == 0) {
            std::snprintf(text, sizeof text,
                          "  on the device: the erase of 0x%04X may have begun; nothing was "
                          "written\n",
                          static_cast<unsigned>(PROGRAM_START));
        } else {
            // The range ends at the last byte before the failed block, hence the - 1; the failed
            // block is not in the count.
            std::snprintf(text, sizeof text,
                          "  on the device: %u of %d blocks erased (0x%04X-0x%04X); nothing "
                          "written\n",
                          static_cast<unsigned>(erased), ERASE_BLOCKS,
                          static_cast<unsigned>(PROGRAM_START),
                          static_cast<unsigned>(failure.address - 1));
        }
        break;
    }
    // "Up to" excludes the address itself: it is where the failed write was to go.
    case TFailureStep::PROGRAM_WRITE:
        std::snprintf(text, sizeof text,
                      "  on the device: program memory erased and written from 0x%04X up to "
                      "0x%06X; EEPROM not written\n",
                      static_cast<unsigned>(PROGRAM_START),
                      static_cast<unsigned>(failure.address));
        break;
    case TFailureStep::EEPROM_WRITE:
        std::snprintf(text, sizeof text,
                      "  on the device: program memory written in full; EEPROM written up to "
                      "0x%03X\n",
                      static_cast<unsigned>(failure.address));
        break;
    // Steps without a case here come before any erase. The return also skips the line about the
    // bootloader, so the caller's own message stands alone.
    default:
        return;
    }
    err << text;
    // The buffer is used again here, which is why the first text is written out before this call.
    // The bootloader's last address is derived from PROGRAM_START, so both figures follow if that
    // constant changes.
    std::snprintf(text, sizeof text,
                  "  the bootloader (0x0000-0x%04X) is intact: nothing below 0x%04X is ever "
                  "erased or written\n",
                  static_cast<unsigned>(PROGRAM_START - 1), static_cast<unsigned>(PROGRAM_START));
    err << text;
}

// The stage chooses the words for where the run stopped, while the address comes from the failure
// record. DescribeWhatWasWritten then goes by the record's step and not by the stage, so the two
// must agree for an interrupted run as well.
void DescribeInterruption(const char* signal, const TRunResult& run, std::ostream& err)
{
    const TProgrammingFailure& failure = run.failure;
    const TProgrammingStage stage = run.stoppedStage;
    const int enterTexts = run.enterTextsSent;
    // Has no initial value: each stage must fill it before the line that prints it, so a new stage
    // needs a case of its own.
    char where[120];
    switch (stage) {
    case TProgrammingStage::ENTER_BOOTLOADER:
        std::snprintf(where, sizeof where, "the enter-bootloader phase (%d of %d texts sent)",
                      enterTexts, ENTER_SENDS);
        break;
    case TProgrammingStage::READ_VERSION:
        std::snprintf(where, sizeof where, "the version check");
        break;
    case TProgrammingStage::ERASE:
        std::snprintf(where, sizeof where, "the erase, at the block at 0x%06X",
                      static_cast<unsigned>(failure.address));
        break;
    case TProgrammingStage::PROGRAM_MEMORY:
        std::snprintf(where, sizeof where, "the program-memory pass, at the write at 0x%06X",
                      static_cast<unsigned>(failure.address));
        break;
    case TProgrammingStage::EEPROM:
        std::snprintf(where, sizeof where, "the EEPROM pass, at the write at 0x%03X",
                      static_cast<unsigned>(failure.address));
        break;
    case TProgrammingStage::FINALIZE:
        std::snprintf(where, sizeof where, "the final command (the image is written in full)");
        break;
    }
    err << "korvat-flash: stopped by " << signal << " during " << where << "\n";
    // Only a count of zero proves that the device saw nothing. After even one text it may have
    // left its application, and the more careful message below applies.
    if (stage == TProgrammingStage::ENTER_BOOTLOADER && enterTexts == 0) {
        err << "  nothing was sent to the device\n";
        return;
    }
    // Before the version reply nothing says whether the device took the
    // enter text: it may still run its application.
    if (stage == TProgrammingStage::ENTER_BOOTLOADER ||
        stage == TProgrammingStage::READ_VERSION) {
        err << "  nothing was erased or written; the device may be in its bootloader or still "
               "running its application\n"
               "korvat-flash: run the upgrade again\n";
        return;
    }
    // From here on the stage is the erase or later, which is reached only after the device replied
    // as a bootloader.
    DescribeWhatWasWritten(failure, err);
    err << "korvat-flash: the device is still in its bootloader: run the upgrade again\n";
}

// The tests go from the most specific cause to the least, and their order matters. A link that
// fails at its first write has also received nothing, and so may one lost later; tested first, the
// empty receive count would blame a silent device for both. With 40 bytes sent and none received,
// ERR_LINK is told as a lost link and another code as no answer.
void DescribeNothingWritten(const TRunResult& run, const std::string& place, std::ostream& err)
{
    const TLinkCounts& counts = run.counts;
    const int code = run.failure.code;
    if (counts.bytesSent == 0) {
        err << "korvat-flash: no byte could be sent to the device on " << place
            << " (the link failed at its first write; is the device still plugged in?): "
               "nothing was written\n";
    } else if (code == ERR_LINK) {
        err << "korvat-flash: the link to the device on " << place
            << " failed before the first erase (was it unplugged?): nothing was written\n";
    } else if (counts.bytesReceived == 0) {
        // The device is not in its bootloader, or not there.
        err << "korvat-flash: the device did not answer on " << place
            << " (is it powered, on this port, running its application?): nothing was "
               "written\n";
    } else {
        // "See above" points to the result line of DescribeFailure, so that report has to be
        // written before this one.
        err << "korvat-flash: the device on " << place
            << " answered, but not with a usable version reply (see above): nothing was "
               "written\n";
    }
}
