// The stage and step names, the one rule of which steps carry an address,
// and a failure as the trace's last line says it.

#include "run/upgrade_steps.h"

#include "protocol/result_codes.h"
#include "run/byte_count.h"

#include <cstdio>

// FailureTraceText builds its line from the other functions here: FailureStepName words the step
// and StepHasAddress decides whether an address follows. The name functions return string
// literals, so callers never free them.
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

const char* FailureStepName(TFailureStep step)
{
    switch (step) {
    case TFailureStep::NONE: return "unrecorded";
    case TFailureStep::VERSION: return "version";
    case TFailureStep::ERASE: return "erase";
    case TFailureStep::PROGRAM_WRITE: return "program write";
    case TFailureStep::EEPROM_WRITE: return "EEPROM write";
    case TFailureStep::NOTHING_TO_WRITE: return "nothing to write";
    }
    // A value outside the enumerators reads like NONE, so the caller can append the result without
    // a null check.
    return "unrecorded";
}

bool StepHasAddress(TFailureStep step)
{
    return step == TFailureStep::ERASE || step == TFailureStep::PROGRAM_WRITE ||
           step == TFailureStep::EEPROM_WRITE;
}

std::string FailureTraceText(const TProgrammingFailure& failure)
{
    std::string text = std::string("Programming error at ") + FailureStepName(failure.step);
    if (StepHasAddress(failure.step)) {
        char address[16];
        // Zero-padded to at least six digits: 0x240 gives " 0x000240". Eight digits make 11
        // characters plus the terminator, which fits the buffer.
        std::snprintf(address, sizeof address, " 0x%06X", static_cast<unsigned>(failure.address));
        text += address;
    }
    // At the version step a code of zero or more is a length in bytes; a negative one is named as
    // a result code below.
    if (failure.step == TFailureStep::VERSION && failure.code >= 0) {
        text += ": the reply held " + ByteCount(failure.code);
    } else if (failure.step != TFailureStep::NOTHING_TO_WRITE) {
        // NOTHING_TO_WRITE skips this too, so its line ends after the step name.
        text += std::string(": ") + ResultCodeName(failure.code) + " (" +
                std::to_string(failure.code) + ")";
    }
    return text;
}
