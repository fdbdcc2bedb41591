#pragma once
// The command line's window: it keeps every control's state as TWindowState
// does (so the core sees the same window it sees in the program) and shows
// the upgrade's progress on a stream, normally standard error:
//
//  - on a terminal, one bar redrawn in place (at most every 100 ms of clock
//    time, and at every phase change), as wide as the terminal is at each
//    redraw (a resize is followed at the next one) and never wider, so it
//    never wraps; the parts that do not fit are dropped, least useful first:
//      [#########.........]  540/2238  24%  erase         0:45 elapsed  2:10 left
//    The time left comes from the upgrade's time model (app/upgrade_time_model.h)
//    when one is given, once it knows the line's rate, else from the pace of
//    the steps so far.
//  - otherwise (a pipe, a log file), plain lines: one per phase, and one each
//    time the progress crosses a tenth of the whole.
//  - quiet: nothing at all.
//
// Steps are counted, not read off ProgressBar1: the bar holds at 1200 while an
// upgrade of the embedded image takes 2238 steps. A step is every change of
// the position other than the reset to 0. With a time model, what is shown is
// the erase and write requests sent of those the run will send (the model
// knows which steps send one): the EEPROM pass takes over a thousand steps
// for its sixteen writes, and a bar by steps would leap across it. Time
// comes from the clock seam.

#include "app/upgrade_time_model.h"
#include "app/window_operations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <optional>
#include <string>

class TTerminalDisplay final : public TWindowState {
public:
    // `columns` tells the terminal's width at each redraw (0 or less: 80).
    TTerminalDisplay(std::ostream& out, bool isTerminal, bool quiet,
                     std::function<int()> columns = {});

    // The steps the whole run will take (for the percentage); 0 when unknown.
    void SetTotalSteps(int steps) { totalSteps_ = steps; }
    // Starts the clock of the elapsed time and the step count from 0.
    void Begin();
    // The model the time left comes from (kept by the caller; null: none).
    void SetTimeModel(const TUpgradeTimeModel* model);
    // Names the phase now running; shown on the bar or as its own line.
    void SetPhase(const std::string& name);
    // The same, with the stage for the time model.
    void SetStage(TProgrammingStage stage, const std::string& name);
    // A line of its own (a note, a retry) without breaking the bar: the bar
    // is cleared, the line printed, and the bar drawn again below it.
    void Note(const std::string& line);
    // Ends the bar's line, so what is printed next starts on a line of its own.
    void Finish();
    // A station worker's events (station/worker_process.h), one JSON object a
    // line on `events` besides what the display shows: each phase, and the
    // progress at most every 250 ms of clock time. Null: none.
    void SetEventStream(std::ostream* events) { events_ = events; }
    // The address of the request last sent, which the progress events carry
    // so that a station knows where a worker was if it never reports.
    void SetRequestAddress(std::uint32_t address) { address_ = address; }

    int Steps() const { return steps_; }
    // What the bar shows: requests sent of the run's requests with a time
    // model, else steps taken of SetTotalSteps's (total 0: unknown).
    void ShownProgress(int* done, int* total) const;
    // Clock time (µs) at which Timer1 went from disabled to enabled.
    std::uint64_t Timer1EnabledAt() const { return timer1EnabledAt_; }

    void SetProgressPosition(int position) override;
    void SetTimer1Enabled(bool enabled) override;

    // The bar's text for the given state (no carriage return), at most
    // `columns` - 1 characters; exposed for tests.
    static std::string FormatBar(int columns, int done, int total, const std::string& phase,
                                 std::uint64_t elapsedMicros, std::uint64_t remainingMicros,
                                 bool remainingKnown);

private:
    void Render(bool force);
    void SendProgressEvent(bool force);
    std::uint64_t RemainingMicros(std::uint64_t now, bool* known) const;

    std::ostream& out_;
    bool isTerminal_;
    bool quiet_;
    std::function<int()> columns_;
    const TUpgradeTimeModel* model_ = nullptr;
    std::unique_ptr<TTimeLeftEstimate> estimate_;
    int totalSteps_ = 0;
    int steps_ = 0;
    int lastTenth_ = 0;
    std::string phase_;
    std::uint64_t begin_ = 0;
    std::uint64_t firstStep_ = 0;
    std::uint64_t lastRender_ = 0;
    bool barShown_ = false;
    std::ostream* events_ = nullptr;
    std::uint64_t lastEvent_ = 0;
    std::optional<std::uint32_t> address_;
    std::uint64_t timer1EnabledAt_ = 0;
};

// "m:ss" (or "h:mm:ss") for a duration in microseconds.
std::string FormatDuration(std::uint64_t micros);
