#include "station/central_attempt.h"

namespace {

std::string TextOf(const TAttemptValue& value)
{
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string();
}

std::vector<TCentralColumn> MakeCentralColumns()
{
    std::vector<TCentralColumn> columns = {
        {"id", "uuid PRIMARY KEY", TAttemptValueKind::TEXT,
         [](const TCentralAttempt& a) { return TAttemptValue(a.record.uuid); },
         [](TCentralAttempt* a, const TAttemptValue& v) { a->record.uuid = TextOf(v); }},
        {"station_name", "text NOT NULL", TAttemptValueKind::TEXT,
         [](const TCentralAttempt& a) { return TAttemptValue(a.stationName); },
         [](TCentralAttempt* a, const TAttemptValue& v) { a->stationName = TextOf(v); }},
        {"journal_id", "bigint", TAttemptValueKind::INTEGER,
         [](const TCentralAttempt& a) { return TAttemptValue(a.record.id); },
         [](TCentralAttempt* a, const TAttemptValue& v) {
             const auto* id = std::get_if<std::int64_t>(&v);
             a->record.id = id != nullptr ? *id : 0;
         }},
    };
    for (int i = 0; i < ATTEMPT_LOG_COLUMN_COUNT; ++i) {
        const TAttemptColumn& journal = ATTEMPT_LOG_COLUMNS[i];
        if (journal.centralType == nullptr) {
            continue;
        }
        columns.push_back({journal.name, journal.centralType, journal.kind,
                           [&journal](const TCentralAttempt& a) { return journal.get(a.record); },
                           [&journal](TCentralAttempt* a, const TAttemptValue& v) {
                               journal.set(&a->record, v);
                           },
                           journal.centralVersion});
    }
    return columns;
}

// What the central record's exports add after the journal's members, in
// their order: where the attempt came from and its key here.
struct TCentralExtra {
    const char* name;
    const std::string& (*get)(const TCentralAttempt& attempt);
};
constexpr TCentralExtra CENTRAL_EXTRAS[] = {
    {"station_name", [](const TCentralAttempt& a) -> const std::string& { return a.stationName; }},
    {"uuid", [](const TCentralAttempt& a) -> const std::string& { return a.record.uuid; }},
};

}  // namespace

const std::vector<TCentralColumn>& CentralColumns()
{
    static const std::vector<TCentralColumn> columns = MakeCentralColumns();
    return columns;
}

std::string CentralColumnList()
{
    std::string list;
    for (const TCentralColumn& column : CentralColumns()) {
        list += (list.empty() ? "" : ", ") + std::string(column.name);
    }
    return list;
}

nlohmann::ordered_json CentralAttemptObject(const TCentralAttempt& attempt, bool signingMembers)
{
    nlohmann::ordered_json object = StationLogObject(attempt.record, signingMembers);
    for (const TCentralExtra& extra : CENTRAL_EXTRAS) {
        object[extra.name] = extra.get(attempt);
    }
    return object;
}

void AppendCentralAttemptCsvLine(std::string* line, const TCentralAttempt& attempt,
                                 bool signingMembers)
{
    AppendStationLogCsvFields(line, attempt.record, signingMembers);
    for (const TCentralExtra& extra : CENTRAL_EXTRAS) {
        *line += ',';
        AppendCsvField(line, extra.get(attempt));
    }
    *line += "\r\n";
}
