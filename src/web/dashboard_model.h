#pragma once
// The whole site's page (korvat-flash dashboard): a TWebModel over every
// station's attempts in the central record (station/central_log.h).
//
// Refresh reads the record on the caller's thread (the dashboard polls it
// from a thread of its own). It asks the server for what the page shows,
// never for the day's rows: the counters, devices per hour, failures by
// step and the stations come from counts the server makes, the attempts
// from the latest DASHBOARD_LATEST. After the first read, a read asks only
// for what was stored since the last one (with a minute's overlap) and
// counts again only from the ten minutes the earliest of them started in
// (and, for the rates, ended in), so what a poll reads does not grow with
// the day's volume. The web server's threads read what
// the last good read found and never wait on the server.
//
// - The attempts: the site's latest DASHBOARD_LATEST, newest first;
//   /api/attempts filters them (korvat-flash log --central reads everything).
// - The summary: today's counters, devices per hour and failures by step
//   and code over every station; "since start" counts the attempts that
//   ended since the dashboard started (today's, and the latest before).
// - A station a row: each one seen since the dashboard started, by name.
// - A failed read keeps what was read before and puts the reason in the
//   header's notice (the password never in it). So does a read that is
//   overdue while it still waits (NoteOverdue): the record does not answer.

#include "station/central_log.h"
#include "web/web_model.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

inline constexpr int DASHBOARD_LATEST = 1000;
// Today's counts are kept by the ten minutes the attempts started in (the
// start's first 15 characters, "2026-12-14T09:5"), so that a later read
// has the server count again only the last few minutes.
inline constexpr int DASHBOARD_SPAN_LENGTH = 15;
// A row still "running" that started longer ago than this was cut off
// (its station was killed, or lost its network), not an upgrade going on.
inline constexpr std::chrono::hours DASHBOARD_RUNNING_MOST{1};
// What the whole site's page is headed with.
inline constexpr const char* DASHBOARD_TITLE = "The whole site";
// A read still waiting this long after it began is overdue: a healthy
// record answers in well under a second.
inline constexpr std::chrono::seconds DASHBOARD_READ_OVERDUE{5};
// The notice while a read is overdue.
inline constexpr const char* DASHBOARD_NO_ANSWER =
    "The central record does not answer; this is what was read before.";

// What a read of the record keeps for the next one, which asks only for
// what changed.
struct TDashboardKept {
    std::string mark;                   // the server's time before the last good read
    std::string day;                    // the UTC day `todays` counts
    std::vector<TWebAttempt> attempts;  // the latest, newest first
    std::vector<TCentralTally> todays;  // today's attempts as the server counted them
    std::map<std::string, TWebAttempt> latestOfStations;  // each station's latest today
    // The attempts that ended lately, by the ten minutes they ended in:
    // those that end within the rates' span, from the first whole ten.
    std::vector<TCentralTally> ended;
};

class TDashboardModel : public TWebModel {
public:
    using TTime = std::chrono::system_clock::time_point;

    explicit TDashboardModel(TTime started);

    // Reads the record as it is at `now`. *changed (when given) says
    // whether the attempts differ from the last read's. On failure (the
    // record's problem, its kind a TCentralFault) the model keeps the last
    // read's state and notes why.
    TDone Refresh(TCentralLog& log, TTime now, bool* changed = nullptr);
    // Notes why the record cannot be read, for the header (Refresh does
    // so itself on failure).
    void SetNotice(const std::string& notice);
    // Whether a Refresh under way began DASHBOARD_READ_OVERDUE or longer
    // before `now` (the clock Refresh was given). The first time it has, the
    // notice says the record does not answer and recordAnswers turns false:
    // true when that changed what the page shows. Any thread.
    bool NoteOverdue(TTime now);

    // How many rows the server returned to the last good Refresh: what a
    // poll costs, whatever the record holds.
    long RowsRead() const;

    TWebStation Station() const override;
    std::vector<TWebSlot> Slots() const override { return {}; }
    std::vector<TWebAttempt> Attempts(const TWebAttemptQuery& query) const override;
    TWebSummary Summary() const override;
    std::vector<TWebStationRow> Stations() const override;

private:
    const TTime started_;
    mutable std::mutex mutex_;
    TWebStation station_;
    TDashboardKept kept_;
    TWebSummary summary_;
    std::map<std::string, TWebStationRow> stations_;
    long rowsRead_ = 0;
    bool reading_ = false;  // a Refresh waits on the record, since readingSince_
    TTime readingSince_{};
};
