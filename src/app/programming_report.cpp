#include "app/programming_report.h"

namespace {
TProgrammingFailure lastFailure;
TProgrammingObserver* observer = nullptr;
TConnectionOutcome connectionOutcome = TConnectionOutcome::NONE;
std::vector<std::uint8_t> versionReply;
}  // namespace

const std::vector<std::uint8_t>& LastVersionReply()
{
    return versionReply;
}

void RecordVersionReply(const std::uint8_t* bytes, int count)
{
    versionReply.assign(bytes, bytes + (count > 0 ? count : 0));
}

TConnectionOutcome LastConnectionOutcome()
{
    return connectionOutcome;
}

void RecordConnectionOutcome(TConnectionOutcome outcome)
{
    connectionOutcome = outcome;
}

const TProgrammingFailure& LastProgrammingFailure()
{
    return lastFailure;
}

void ClearProgrammingFailure()
{
    lastFailure = TProgrammingFailure{};
}

void RecordProgrammingFailure(TFailureStep step, std::uint32_t address, int code)
{
    lastFailure = TProgrammingFailure{step, address, code};
}

TProgrammingObserver* InstallProgrammingObserver(TProgrammingObserver* next)
{
    TProgrammingObserver* previous = observer;
    observer = next;
    return previous;
}

void NotifyProgrammingStage(TProgrammingStage stage)
{
    if (observer != nullptr) {
        observer->StageStarted(stage);
    }
}
