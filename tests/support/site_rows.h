#pragma once
// The attempts of a site's stations as the central record holds them, for
// the tests of its readers (log --central, the dashboard).

#include "station/central_log.h"

#include <string>

// Attempt `n` of `station` on `host`, started at `started` (a log time)
// and ended 26 s later: a success, or a programming error at erase.
inline TCentralAttempt SiteRow(int n, const std::string& station, const std::string& host,
                               bool ok, const std::string& started)
{
    TCentralAttempt a;
    a.stationName = station;
    a.record.uuid = NewAttemptUuid();
    a.record.id = n;
    a.record.startedUtc = started;
    a.record.endedUtc = started.substr(0, 17) + "26Z";
    a.record.host = host;
    a.record.programVersion = "korvat-flash 1.3.0 (Korvat Firmware 1V03)";
    a.record.imageName = "embedded";
    a.record.imageSha256 = "9c1f";
    a.record.slotLabel = "A" + std::to_string(n);
    a.record.place = "1-1." + std::to_string(n);
    a.record.serial = "KV00000" + std::to_string(n);
    a.record.port = "USB";
    a.record.route = "USB";
    a.record.result = ok ? "success" : "programming error";
    a.record.exitStatus = ok ? 0 : 1;
    if (!ok) {
        a.record.failedStep = "erase";
        a.record.failedAddress = 0xA40;
        a.record.resultCode = -1;
    }
    a.record.attempts = 1;
    a.record.durationSeconds = 26.4124;
    a.record.bytesSent = 15061;
    a.record.bytesReceived = 5526;
    return a;
}

// The port a dashboard says its page is at; 0 when it said none.
inline int DashboardPort(const std::string& err)
{
    const std::string prefix = "the site's page is at http://127.0.0.1:";
    const std::size_t at = err.find(prefix);
    return at == std::string::npos ? 0 : std::stoi(err.substr(at + prefix.size()));
}
