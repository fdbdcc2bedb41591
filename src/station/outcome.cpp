// The outcomes' word table (station/outcome.h).

#include "station/outcome.h"

#include <array>
#include <utility>

namespace {

// Both lookups scan this table, so a new outcome needs a row here and a larger count. A count
// above the number of rows would leave a null word, which OutcomeOfWord must not compare with a
// string.
constexpr std::array<std::pair<TOutcome, const char*>, 11> WORDS = {{
    {TOutcome::SUCCESS, "success"},
    {TOutcome::PROGRAMMING_ERROR, "programming error"},
    {TOutcome::NO_DEVICE, "no device"},
    {TOutcome::BAD_INPUT, "bad input"},
    {TOutcome::INTERRUPTED, "interrupted"},
    {TOutcome::HUNG, "hung"},
    {TOutcome::CRASHED, "crashed"},
    {TOutcome::REFUSED, "refused"},
    {TOutcome::RUNNING, "running"},
    {TOutcome::CUT_OFF, "cut off"},
    {TOutcome::UNKNOWN, "unknown"},
}};

}  // namespace

const char* OutcomeWord(TOutcome outcome)
{
    for (const auto& [each, word] : WORDS) {
        if (each == outcome) {
            return word;
        }
    }
    // Reached only by a value without a row; its word reads back through OutcomeOfWord as UNKNOWN.
    return "unknown";
}

std::optional<TOutcome> OutcomeOfWord(const std::string& word)
{
    for (const auto& [each, text] : WORDS) {
        // Compares contents exactly, case included: "hung" gives HUNG, "Hung" gives nothing.
        if (word == text) {
            return each;
        }
    }
    return std::nullopt;
}

TOutcomeTally OutcomeTally(TOutcome outcome)
{
    // Without a default label, compilers can warn when a new outcome has no case.
    switch (outcome) {
    case TOutcome::SUCCESS: return TOutcomeTally::SUCCEEDED;
    case TOutcome::INTERRUPTED: return TOutcomeTally::STOPPED;
    case TOutcome::REFUSED:
    case TOutcome::RUNNING: return TOutcomeTally::UNCOUNTED;
    // A station cut off, a hung or crashed worker: the device needs a look.
    case TOutcome::PROGRAMMING_ERROR:
    case TOutcome::NO_DEVICE:
    case TOutcome::BAD_INPUT:
    case TOutcome::HUNG:
    case TOutcome::CRASHED:
    case TOutcome::CUT_OFF:
    case TOutcome::UNKNOWN: return TOutcomeTally::FAILED;
    }
    // A value outside the enum, say one cast from an integer, counts as failed.
    return TOutcomeTally::FAILED;
}
