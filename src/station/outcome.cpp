// The outcomes' word table (station/outcome.h).

#include "station/outcome.h"

#include <array>
#include <utility>

namespace {

// Both lookups scan this one table, so a word maps back to its outcome; the size must equal the
// row count, since a spare row would hold a null word.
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
    // Reached only by a value without a row; keeps the result non-null.
    return "unknown";
}

std::optional<TOutcome> OutcomeOfWord(const std::string& word)
{
    for (const auto& [each, text] : WORDS) {
        // Compares the whole text, case included: "Hung" finds nothing, while "unknown" yields
        // UNKNOWN.
        if (word == text) {
            return each;
        }
    }
    return std::nullopt;
}
