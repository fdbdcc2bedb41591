#include "app/programming_sequence.h"

#include "app/programming_report.h"
#include "app/window_operations.h"
#include "image/image_table.h"
#include "link/byte_link.h"
#include "link/fast_link.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"

#include <algorithm>

namespace {

// Entries past MAX_IMAGE_ENTRIES do not exist, whatever imageCount claims.
std::int32_t TableEnd()
{
    return std::clamp<std::int32_t>(imageCount, 0, MAX_IMAGE_ENTRIES);
}

// Read back and set one higher: at PROGRESS_MAX the bar stays full.
void RaiseProgress()
{
    WindowOps->SetProgressPosition(WindowOps->ProgressPosition() + 1);
}

bool AllPadding(const TImageRun& run)
{
    for (int k = 0; k < run.length; ++k) {
        if (run.data[k] != RUN_PADDING) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ProgramMemoryPassWrites(const TImageRun& run)
{
    return run.address >= PROGRAM_START && !AllPadding(run);
}

bool EepromPassWrites(const TImageRun& run)
{
    return run.address >= EEPROM_WINDOW_FIRST && run.address <= EEPROM_WINDOW_LAST;
}

int FormImageRun(std::int32_t first, TImageRun* run)
{
    const std::int32_t end = TableEnd();
    std::fill(std::begin(run->data), std::end(run->data), RUN_PADDING);
    run->first = first;
    run->length = 0;
    run->address = 0;
    if (first < 0 || first >= end) {
        return 0;
    }
    run->address = ImageTable[first].address;
    run->data[0] = static_cast<std::uint8_t>(ImageTable[first].value & 0xFF);
    int n = 1;
    while (n < RUN_BYTES && first + n < end &&
           ImageTable[first + n].address == ImageTable[first + n - 1].address + 1) {
        run->data[n] = static_cast<std::uint8_t>(ImageTable[first + n].value & 0xFF);
        ++n;
    }
    run->length = n;
    return n;
}

bool ProgramMemoryPassWouldWrite()
{
    TImageRun run;
    for (std::int32_t i = 0; FormImageRun(i, &run) > 0; i += run.length) {
        if (ProgramMemoryPassWrites(run)) {
            return true;
        }
    }
    return false;
}

void ShowProgrammingError()
{
    WindowOps->ShowLabel1(true);
    WindowOps->SetLabel1Color(clRed);
    WindowOps->SetLabel1Text(TEXT_PROGRAMMING_ERROR);
}

int ErasePass()
{
    NotifyProgrammingStage(TProgrammingStage::ERASE);
    for (int i = 0; i < ERASE_BLOCKS; ++i) {
        // The fast link drops the pause: the device answers an erase only
        // once it is done, so the reply itself is the wait.
        if (UseFastLink == 0) {
            Sleep(ERASE_PAUSE_MS);
        }
        const std::uint32_t address = PROGRAM_START + static_cast<std::uint32_t>(ERASE_BLOCK_BYTES * i);
        const int result = SendEraseCommand(ComPortHandle, address,
                                            static_cast<std::uint8_t>(ERASE_BLOCK_BYTES), ERASE_ATTEMPTS);
        if (result < 0) {
            RecordProgrammingFailure(TFailureStep::ERASE, address, result);
            ShowProgrammingError();
            return -1;
        }
        RaiseProgress();
    }
    return 0;
}

int ProgramMemoryPass()
{
    NotifyProgrammingStage(TProgrammingStage::PROGRAM_MEMORY);
    WriteRequest request{CMD_WRITE_PROGRAM, RUN_BYTES, 0, RUN_BYTES, 1, WRITE_ATTEMPTS};
    TImageRun run;
    for (std::int32_t i = 0; FormImageRun(i, &run) > 0; i += run.length) {
        RaiseProgress();
        if (!ProgramMemoryPassWrites(run)) {
            continue;
        }
        request.address = run.address;
        const int result = SendWriteCommand(ComPortHandle, request, run.data);
        if (result < 0) {
            RecordProgrammingFailure(TFailureStep::PROGRAM_WRITE, request.address, result);
            ShowProgrammingError();
            return -1;
        }
    }
    return 0;
}

int EepromPass()
{
    NotifyProgrammingStage(TProgrammingStage::EEPROM);
    WriteRequest request{CMD_WRITE_EEPROM, RUN_BYTES, 0, 1, 1, WRITE_ATTEMPTS};
    TImageRun run;
    for (std::int32_t i = 0; FormImageRun(i, &run) > 0; i += run.length) {
        RaiseProgress();
        // No 0xFF test here: the window's runs go out whatever they hold.
        if (!EepromPassWrites(run)) {
            continue;
        }
        request.address = run.address & EEPROM_ADDRESS_MASK;
        const int result = SendWriteCommand(ComPortHandle, request, run.data);
        if (result < 0) {
            RecordProgrammingFailure(TFailureStep::EEPROM_WRITE, request.address, result);
            ShowProgrammingError();
            return -1;
        }
    }
    return 0;
}

namespace {

int RunPhase0()
{
    NotifyProgrammingStage(TProgrammingStage::ENTER_BOOTLOADER);
    for (int i = 0; i < ENTER_SENDS; ++i) {
        // The device answers nothing to the text, and a lost send is caught
        // by the version request of phase 1, so the result is not looked at.
        SendEnterBootloader();
        // Only the first enabling starts Timer1, so its tick falls due about
        // 1 s after the first send and is taken once this handler returns.
        WindowOps->SetTimer1Enabled(true);
        Sleep(ENTER_PAUSE_MS);
    }
    return 0;
}

int RunPhase1()
{
    ClearProgrammingFailure();
    NotifyProgrammingStage(TProgrammingStage::READ_VERSION);
    std::uint8_t reply[VERSION_REPLY_LENGTH];
    const int version = ReadVersionReply(reply, VERSION_REPLY_LENGTH);
    RecordVersionReply(reply, version < VERSION_REPLY_LENGTH ? version : VERSION_REPLY_LENGTH);
    if (version != VERSION_REPLY_LENGTH) {
        RecordProgrammingFailure(TFailureStep::VERSION, 0, version);
        ShowProgrammingError();
        return 0;
    }
    WindowOps->ShowLabel1(true);
    // Erasing with nothing to write back would leave the device without
    // firmware and still report success.
    if (!ProgramMemoryPassWouldWrite()) {
        RecordProgrammingFailure(TFailureStep::NOTHING_TO_WRITE, 0, 0);
        ShowProgrammingError();
        return 0;
    }
    if (ErasePass() < 0 || ProgramMemoryPass() < 0 || EepromPass() < 0) {
        return 0;  // the failing pass has shown the error
    }
    // The text comes first: what becomes of the final command changes
    // nothing on the screen.
    WindowOps->SetLabel1Color(clBlue);
    WindowOps->SetLabel1Text(TEXT_PROGRAMMING_DONE);
    NotifyProgrammingStage(TProgrammingStage::FINALIZE);
    return SendFinalize();
}

}  // namespace

int ProgrammingSequence(int phase)
{
    switch (phase) {
    case 0:
        return RunPhase0();
    case 1:
        return RunPhase1();
    default:
        return 0;  // no other phase exists; nothing is sent
    }
}

void StartUpgrade()
{
    WindowOps->SetProgressPosition(0);
    WindowOps->ShowLabel1(true);
    WindowOps->SetLabel1Color(clBlue);
    WindowOps->SetLabel1Text(TEXT_PROGRAMMING);
    ProgrammingSequence(0);
}

void ContinueUpgrade()
{
    WindowOps->SetTimer1Enabled(false);
    ProgrammingSequence(1);
}

void RunProgramMemoryPassAlone()
{
    ClearProgrammingFailure();
    ProgramMemoryPass();
}
