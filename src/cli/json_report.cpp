/*
 * Sets the result code's name afresh on a copy of the report, then leaves the formatting to
 * FormatWorkerReport.
 */
#include "cli/json_report.h"

#include "protocol/result_codes.h"

std::string FormatJsonReport(const TFlashReport& report)
{
    TFlashReport named = report;
    named.resultCodeName.reset();
    // A code whose name is the empty string leaves the field unset, as a missing code does.
    if (report.resultCode && *ResultCodeName(*report.resultCode) != '\0') {
        named.resultCodeName = ResultCodeName(*report.resultCode);
    }
    return FormatWorkerReport(named);
}
