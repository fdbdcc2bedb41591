#include "app/programming_sequence.h"

#include "app/programming_report.h"
#include "app/window_operations.h"
#include "image/image_table.h"
#include "image/memory_map.h"
#include "link/byte_link.h"
#include "link/fast_link.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"

#include <algorithm>

// The readers keep the image within the addresses the requests name; the
// two layers state the limit each in its own terms.
static_assert(korvat::LAST_REQUEST_ADDRESS == MAX_REQUEST_ADDRESS);

namespace {

// Read back and set one higher: at PROGRESS_MAX the bar stays full.
void RaiseProgress()
{
    WindowOps->SetProgressPosition(WindowOps->ProgressPosition() + 1);
}

}  // namespace

bool ProgramMemoryPassWrites(const TImageRun& run)
{
    return run.address >= PROGRAM_START && !RunIsAllPadding(run);
}

bool EepromPassWrites(const TImageRun& run)
{
    return run.address >= EEPROM_WINDOW_FIRST && run.address <= EEPROM_WINDOW_LAST;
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
        if (!UseFastLink) {
            ClockSleep(ERASE_PAUSE_MS);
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
        ClockSleep(ENTER_PAUSE_MS);
    }
    return 0;
}

int RunPhase1()
{
    ClearProgrammingFailure();
    NotifyProgrammingStage(TProgrammingStage::READ_VERSION);
    std::uint8_t reply[VERSION_REPLY_LENGTH];
    const int version = ReadVersionReply(ComPortHandle, reply, VERSION_REPLY_LENGTH);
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
    return SendFinalize(ComPortHandle);
}

}  // namespace

int ProgrammingSequence(TPhase phase)
{
    switch (phase) {
    case TPhase::ENTER_BOOTLOADER:
        return RunPhase0();
    case TPhase::PROGRAM:
        return RunPhase1();
    }
    return 0;  // no other phase exists; nothing is sent
}

void StartUpgrade()
{
    WindowOps->SetProgressPosition(0);
    WindowOps->ShowLabel1(true);
    WindowOps->SetLabel1Color(clBlue);
    WindowOps->SetLabel1Text(TEXT_PROGRAMMING);
    ProgrammingSequence(TPhase::ENTER_BOOTLOADER);
}

void ContinueUpgrade()
{
    WindowOps->SetTimer1Enabled(false);
    ProgrammingSequence(TPhase::PROGRAM);
}

void RunProgramMemoryPassAlone()
{
    ClearProgrammingFailure();
    ProgramMemoryPass();
}
