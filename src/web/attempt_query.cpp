#include "web/attempt_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

// The number of `text` from `start`, `length` digits long, or -1.
int Digits(const std::string& text, std::size_t start, std::size_t length)
{
    int value = 0;
    for (std::size_t i = start; i < start + length; ++i) {
        // The length test comes first, so a short text gives -1 instead of a read past its end. A
        // sign or a space also gives -1, which no run of digits can.
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// 2024 and 2000 are leap years; 1900 is not, as it divides by 100 but not by 400.
bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

bool IsLogTime(const std::string& text)
{
    // Only the two exact lengths pass, which keeps the fixed indexes used below inside the text.
    if (text.size() != 10 && text.size() != 20) {
        return false;
    }
    const int year = Digits(text, 0, 4);
    const int month = Digits(text, 5, 2);
    const int day = Digits(text, 8, 2);
    if (year < 0 || text[4] != '-' || month < 1 || month > 12 || text[7] != '-' || day < 1) {
        return false;
    }
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month was checked above, so the index stays within the table. February 2024 gives 28 + 1
    // = 29 days.
    const int days = DAYS[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
    if (day > days) {
        return false;
    }
    if (text.size() == 10) {
        return true;
    }
    const int hour = Digits(text, 11, 2);
    const int minute = Digits(text, 14, 2);
    const int second = Digits(text, 17, 2);
    // Indexes 10 to 19 exist only in the 20-character form, hence the earlier return for a bare
    // date. A second of 60 is refused.
    return text[10] == 'T' && hour >= 0 && hour <= 23 && text[13] == ':' && minute >= 0 &&
           minute <= 59 && text[16] == ':' && second >= 0 && second <= 59 && text[19] == 'Z';
}

bool ParseAttemptQuery(const std::multimap<std::string, std::string>& params,
                       TWebAttemptQuery* query, std::string* why)
{
    *query = TWebAttemptQuery{};
    query->limit = ATTEMPT_LIMIT_DEFAULT;
    for (const auto& [name, value] : params) {
        if (name != "since" && name != "serial" && name != "serial_part" && name != "limit") {
            *why = "unknown parameter \"" + name +
                   "\": the parameters are since, serial, serial_part and limit";
            return false;
        }
        if (params.count(name) > 1) {
            *why = "parameter \"" + name + "\" given more than once";
            return false;
        }
        if (name == "since") {
            if (!IsLogTime(value)) {
                *why = "since=\"" + value +
                       "\" is not a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM:SSZ, UTC)";
                return false;
            }
            query->since = value;
        } else if (name == "serial") {
            if (value.empty()) {
                *why = "serial= is empty: give a serial number, or leave the parameter out";
                return false;
            }
            query->serial = value;
        } else if (name == "serial_part") {
            if (value.empty()) {
                *why = "serial_part= is empty: give part of a serial number, or leave the parameter out";
                return false;
            }
            query->serialPart = value;
        } else {
            int limit = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                limit < 1 || limit > ATTEMPT_LIMIT_MOST) {
                *why = "limit=\"" + value + "\" is not a whole number from 1 to " +
                       std::to_string(ATTEMPT_LIMIT_MOST);
                return false;
            }
            query->limit = limit;
        }
    }
    return true;
}

bool AttemptMatches(const TWebAttemptQuery& query, const TWebAttempt& attempt)
{
    const auto sameLetter = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    };
    // Log times and dates compare as text: "2026-12-14" sorts before every
    // time of that day.
    return (query.serial.empty() || attempt.serial == query.serial) &&
           (query.serialPart.empty() ||
            std::search(attempt.serial.begin(), attempt.serial.end(), query.serialPart.begin(),
                        query.serialPart.end(), sameLetter) != attempt.serial.end()) &&
           (query.since.empty() || attempt.startedUtc >= query.since);
}
