/*
 * Keeps the latest version reply, connection outcome and failure in AppState, each new record
 * replacing the one before, and passes stage starts on to the single observer held in AppHooks.
 */
#include "app/programming_report.h"

#include "app/app_state.h"

const std::vector<std::uint8_t>& LastVersionReply()
{
    return AppState.versionReply;
}

void RecordVersionReply(const std::uint8_t* bytes, int count)
{
    // A zero or negative count empties the stored reply: -1 becomes 0, so no earlier reply
    // survives a failed read.
    AppState.versionReply.assign(bytes, bytes + (count > 0 ? count : 0));
}

TConnectionOutcome LastConnectionOutcome()
{
    return AppState.connectionOutcome;
}

void RecordConnectionOutcome(TConnectionOutcome outcome)
{
    AppState.connectionOutcome = outcome;
}

const TProgrammingFailure& LastProgrammingFailure()
{
    return AppState.lastFailure;
}

void ClearProgrammingFailure()
{
    AppState.lastFailure = TProgrammingFailure{};
}

void RecordProgrammingFailure(TFailureStep step, std::uint32_t address, int code)
{
    AppState.lastFailure = TProgrammingFailure{step, address, code};
}

TProgrammingObserver* InstallProgrammingObserver(TProgrammingObserver* next)
{
    TProgrammingObserver* previous = AppHooks.observer;
    AppHooks.observer = next;
    // Handed back so that the caller can reinstall it later.
    return previous;
}

void NotifyProgrammingStage(TProgrammingStage stage)
{
    if (AppHooks.observer != nullptr) {
        AppHooks.observer->StageStarted(stage);
    }
}
