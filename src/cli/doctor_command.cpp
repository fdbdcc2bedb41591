/*
 * Checks whether this host can run an upgrade and prints the findings as text or as one JSON
 * object. RunDoctorCommand turns the options into settings, gathers the host's facts and runs the
 * checks once. The resulting vector feeds both the chosen formatter and the exit status, so the
 * printed verdict and the status agree. The formatters read only that vector.
 */
#include "cli/doctor_command.h"

#include "cli/terminal_text.h"

#include "app/doctor_facts.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The status column is as wide as its longest word, "[warning]".
constexpr std::size_t STATUS_WIDTH = 10;

}  // namespace

std::string FormatDoctorText(const std::vector<TDoctorCheck>& checks)
{
    std::string text;
    std::size_t failures = 0;
    std::size_t warnings = 0;
    for (const TDoctorCheck& check : checks) {
        std::string status = std::string("[") + DoctorStatusWord(check.status) + "]";
        // "[warning]" has 9 characters and gets one space after it; a status word of more than 8
        // letters would lose its closing bracket here.
        status.resize(STATUS_WIDTH, ' ');
        text += status + check.name + ": " + TerminalText(check.seen) + "\n";
        if (!check.advice.empty()) {
            text += std::string(STATUS_WIDTH, ' ') + "what to do: " + TerminalText(check.advice) + "\n";
        }
        failures += check.status == TDoctorStatus::FAILURE ? 1 : 0;
        warnings += check.status == TDoctorStatus::WARNING ? 1 : 0;
    }
    const auto count = [](std::size_t n, const char* what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    // DoctorAllowsUpgrade alone picks the sentence; the counts only fill it in, as "1 warning" or
    // "0 warnings".
    text += DoctorAllowsUpgrade(checks)
                ? "An upgrade can start (" + count(warnings, "warning") + ").\n"
                : "An upgrade cannot start: " + count(failures, "failure") + ", " +
                      count(warnings, "warning") + ".\n";
    return text;
}

std::string FormatDoctorJson(const std::vector<TDoctorCheck>& checks)
{
    // Made an array at once so that no checks print as [] and not as null; the ordered type keeps
    // the keys as written below.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TDoctorCheck& check : checks) {
        list.push_back({{"name", check.name},
                        {"status", DoctorStatusWord(check.status)},
                        {"seen", check.seen},
                        {"advice", check.advice}});
    }
    // Device-given text (a description) may hold any bytes: replaced, never refused.
    return nlohmann::ordered_json{{"checks", list}}.dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace) +
           "\n";
}

int RunDoctorCommand(const TFlashOptions& options, TFlashIo& io)
{
    TDoctorSettings settings;
    settings.udevRuleFolders = options.udevRuleFolders;
    // Without --proc the default of TDoctorSettings stays.
    if (!options.procRoot.empty()) settings.procRoot = options.procRoot;
    const std::unique_ptr<TDoctorFacts> facts = MakeHostDoctorFacts(settings);
    const std::vector<TDoctorCheck> checks = RunDoctorChecks(*facts);
    io.out << (options.json ? FormatDoctorJson(checks) : FormatDoctorText(checks));
    return DoctorAllowsUpgrade(checks) ? FLASH_EXIT_OK : FLASH_EXIT_PROGRAMMING_ERROR;
}
