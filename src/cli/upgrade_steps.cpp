// The stage and step names, and the one rule of which steps carry an
// address.

#include "cli/upgrade_steps.h"

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// stage without a name. The result is a string literal: callers never free it.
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
    // Reached only by a value outside the cases above; empty rather than null, so it can still be
    // printed.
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
    // A value outside the list reads the same as NONE.
    return "unrecorded";
}

bool StepHasAddress(TFailureStep step)
{
    // False for NONE, VERSION and NOTHING_TO_WRITE.
    return step == TFailureStep::ERASE || step == TFailureStep::PROGRAM_WRITE ||
           step == TFailureStep::EEPROM_WRITE;
}
