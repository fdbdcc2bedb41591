/*
 * Turns the calls the core makes on its window into progress output. Each nonzero progress
 * position counts as one step and leads to Render, which can serve two outputs: JSON events for a
 * station, and a bar or plain lines for a person. Quiet silences only the second. A time model has
 * to be set before Begin, which starts its estimate along with the elapsed clock; without one,
 * totals come from SetTotalSteps and the time left from the pace of the steps. Finish ends the
 * bar's line once the run is over.
 */
#include "cli/terminal_display.h"

#include "station/worker_protocol.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr std::uint64_t RENDER_INTERVAL_MICROS = 100000;
// A station worker's progress: often enough for a live table, rarely
// enough that the pipe costs nothing.
constexpr std::uint64_t EVENT_INTERVAL_MICROS = 250000;
constexpr int DEFAULT_COLUMNS = 80;
// A text that would leave the bar less than this is passed over for a shorter one.
constexpr int MIN_BAR_WIDTH = 10;
constexpr int MAX_BAR_WIDTH = 40;
// Clears from the cursor to the end of the line: what a shorter bar leaves
// of a longer one goes, without padding that could wrap.
constexpr const char* CLEAR_TO_END = "\x1b[K";
}  // namespace

// Fractions of a second are dropped: 125 s gives "2:05", 3725 s gives "1:02:05".
std::string FormatDuration(std::uint64_t micros)
{
    const std::uint64_t seconds = micros / 1000000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>((seconds / 60) % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

TTerminalDisplay::TTerminalDisplay(std::ostream& out, bool isTerminal, bool quiet,
                                   std::function<int()> columns)
    : out_(out), isTerminal_(isTerminal), quiet_(quiet), columns_(std::move(columns))
{
}

void TTerminalDisplay::SetTimeModel(const TUpgradeTimeModel* model)
{
    model_ = model;
    // The new estimate has not been started: only Begin does that.
    estimate_ = model != nullptr ? std::make_unique<TTimeLeftEstimate>(*model) : nullptr;
}

void TTerminalDisplay::ShownProgress(int* done, int* total) const
{
    // A model that expects no requests would give a total of 0, so steps are shown instead.
    if (model_ != nullptr && model_->Requests() > 0) {
        *done = model_->RequestsBy(steps_);
        *total = model_->Requests();
        return;
    }
    *done = steps_;
    *total = totalSteps_;
}

void TTerminalDisplay::Begin()
{
    begin_ = NowMicros();
    firstStep_ = 0;
    steps_ = 0;
    lastTenth_ = 0;
    if (estimate_) {
        estimate_->Begin(begin_);
    }
}

// Picks the fullest text that still leaves room for a bar. At 80 columns, 540 of 2238 in "erase"
// with 0:45 elapsed and 2:10 left has a 57 character text, leaving 79 - 2 - 57 = 20 for the bar, 4
// of them filled. At 60 columns that would leave 0, so the counts go and the bar gets 11.
std::string TTerminalDisplay::FormatBar(int columns, int done, int total,
                                        const std::string& phase, std::uint64_t elapsedMicros,
                                        std::uint64_t remainingMicros, bool remainingKnown)
{
    if (columns <= 0) {
        columns = DEFAULT_COLUMNS;
    }
    // The last column stays free: a line that fills it makes some terminals
    // move to the next line, and the next redraw would start there.
    const int room = columns - 1;
    // Capped at the total so the bar and percentage stop at 100% when more steps come than
    // expected; the counts still show the real number.
    const int shown = total > 0 ? std::min(done, total) : 0;
    const int percent = total > 0 ? shown * 100 / total : 0;
    const std::string elapsed = FormatDuration(elapsedMicros);
    const std::string left = remainingKnown ? FormatDuration(remainingMicros) + " left" : "";
    char counts[32];
    if (total > 0) {
        std::snprintf(counts, sizeof counts, "%5d/%d", done, total);
    } else {
        std::snprintf(counts, sizeof counts, "%5d", done);
    }
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%%", percent);
    char named[24];
    // Padding to 14 keeps the bar from changing width when one short phase name follows another.
    std::snprintf(named, sizeof named, "%-14s", phase.c_str());

    // The texts after the bar, the fullest first; the first that leaves the
    // bar its least width is taken.
    const std::string tail = left.empty() ? "" : "  " + left;
    const std::string candidates[] = {
        std::string(" ") + counts + " " + pct + "  " + named + "  " + elapsed + " elapsed" + tail,
        std::string(" ") + pct + "  " + named + "  " + elapsed + " elapsed" + tail,
        std::string(" ") + pct + "  " + named + tail,
        std::string(" ") + pct + tail,
        std::string(" ") + pct,
    };
    for (const std::string& text : candidates) {
        const int barWidth = std::min(MAX_BAR_WIDTH, room - 2 - static_cast<int>(text.size()));
        if (barWidth >= MIN_BAR_WIDTH) {
            // Rounded down, so the bar is full only when everything is done.
            const int filled = total > 0 ? shown * barWidth / total : 0;
            return "[" + std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]" + text;
        }
    }
    // Narrower than any bar: the percentage and the time left alone.
    std::string text = std::string(pct) + tail;
    // Cut to the room there is; a single column leaves none and gives an empty text.
    return text.substr(0, static_cast<std::size_t>(std::max(room, 0)));
}

// From the time model when there is one; else linear in the steps taken
// since the first one (the enter-bootloader phase, which takes no step, is
// not counted against the rest).
std::uint64_t TTerminalDisplay::RemainingMicros(std::uint64_t now, bool* known) const
{
    if (estimate_) {
        *known = estimate_->Known();
        return estimate_->RemainingMicros(now);
    }
    *known = false;
    // One step gives no interval to measure a pace by, so the time stays unknown until the second.
    // With all steps taken it is known, and 0.
    if (totalSteps_ <= 0 || steps_ < 2 || steps_ >= totalSteps_) {
        *known = totalSteps_ > 0 && steps_ >= totalSteps_;
        return 0;
    }
    *known = true;
    const std::uint64_t spent = now - firstStep_;
    // n steps span n - 1 intervals: 11 of 31 steps with 5 s since the first give 0.5 s a step, and
    // 20 left make 10 s.
    return spent / static_cast<std::uint64_t>(steps_ - 1) *
           static_cast<std::uint64_t>(totalSteps_ - steps_);
}

void TTerminalDisplay::SendProgressEvent(bool force)
{
    const std::uint64_t now = NowMicros();
    if (!force && now - lastEvent_ < EVENT_INTERVAL_MICROS) {
        return;
    }
    lastEvent_ = now;
    bool known = false;
    const std::uint64_t remaining = RemainingMicros(now, &known);
    int done = 0;
    int total = 0;
    ShownProgress(&done, &total);
    TProgressEvent event;
    event.steps = done;
    event.total = total;
    // A negative value tells the reader that the time left is not known, as opposed to 0.
    event.leftSeconds = known ? static_cast<double>(remaining) / 1e6 : -1.0;
    event.address = address_;
    *events_ << FormatProgressEvent(event) << std::flush;
}

void TTerminalDisplay::Render(bool force)
{
    // Ahead of the quiet check, because a station's worker runs with -q and must still report.
    if (events_ != nullptr) {
        SendProgressEvent(force);
    }
    if (quiet_) {
        return;
    }
    const std::uint64_t now = NowMicros();
    if (isTerminal_) {
        // The interval holds back only redraws of a bar already on screen; the first one is drawn
        // at once.
        if (!force && barShown_ && now - lastRender_ < RENDER_INTERVAL_MICROS) {
            return;
        }
        lastRender_ = now;
        bool known = false;
        const std::uint64_t remaining = RemainingMicros(now, &known);
        const int columns = columns_ ? columns_() : 0;
        int done = 0;
        int total = 0;
        ShownProgress(&done, &total);
        out_ << '\r' << FormatBar(columns, done, total, phase_, now - begin_, remaining, known)
             << CLEAR_TO_END << std::flush;
        barShown_ = true;
        return;
    }
    int done = 0;
    int total = 0;
    ShownProgress(&done, &total);
    if (total > 0) {
        const int tenth = std::min(done, total) * 10 / total;
        // A jump over several tenths prints one line, for the highest reached: from 20% straight
        // to 50% prints only 50%.
        if (tenth > lastTenth_) {
            lastTenth_ = tenth;
            out_ << "progress: " << tenth * 10 << "% (" << done << "/" << total
                 << (model_ != nullptr && model_->Requests() > 0 ? " requests, " : " steps, ")
                 << FormatDuration(now - begin_) << " elapsed)\n"
                 << std::flush;
        }
    }
}

void TTerminalDisplay::SetStage(TProgrammingStage stage, const std::string& name)
{
    if (estimate_) {
        // The estimate learns of the stage first, since SetPhase may redraw at once and ask it for
        // the time left.
        estimate_->StageStarted(stage, NowMicros());
    }
    SetPhase(name);
}

void TTerminalDisplay::Note(const std::string& line)
{
    if (quiet_) {
        return;
    }
    if (isTerminal_ && barShown_) {
        // The line overwrites the bar, and clearing first removes whatever the bar had beyond the
        // line's end.
        out_ << '\r' << CLEAR_TO_END << line << '\n';
        Render(true);
        return;
    }
    out_ << line << '\n' << std::flush;
}

void TTerminalDisplay::SetPhase(const std::string& name)
{
    phase_ = name;
    // Sent before the redraw below, so a station reads the new phase ahead of the progress that
    // belongs to it.
    if (events_ != nullptr) {
        *events_ << FormatPhaseEvent(name) << std::flush;
    }
    if (quiet_) {
        return;
    }
    if (isTerminal_) {
        Render(true);
    } else {
        out_ << "phase: " << name << " (" << FormatDuration(NowMicros() - begin_)
             << " elapsed)\n"
             << std::flush;
    }
}

void TTerminalDisplay::Finish()
{
    if (!quiet_ && isTerminal_ && barShown_) {
        // A last forced redraw shows the final state, which the interval may have held back.
        Render(true);
        out_ << '\n' << std::flush;
        // Makes a second Finish do nothing, and lets a later Note print without clearing a bar
        // that is gone.
        barShown_ = false;
    }
}

void TTerminalDisplay::SetProgressPosition(int position)
{
    TWindowState::SetProgressPosition(position);
    // A reset to 0 restarts the step count but not begin_, so the elapsed time runs on.
    if (position == 0) {
        steps_ = 0;
        lastTenth_ = 0;
        return;
    }
    if (steps_ == 0) {
        // The pace is measured from the first step, not from Begin, so time spent before it does
        // not inflate the estimate.
        firstStep_ = NowMicros();
    }
    ++steps_;
    if (estimate_) {
        estimate_->StepTaken(NowMicros());
    }
    // The last step is forced through, or the interval could leave the display short of 100%.
    Render(steps_ == totalSteps_);
}

void TTerminalDisplay::SetTimer1Enabled(bool enabled)
{
    // Compared before the base class stores the new state; enabling a timer that is already on
    // keeps the earlier time.
    if (enabled && !timer1Enabled) {
        timer1EnabledAt_ = NowMicros();
    }
    TWindowState::SetTimer1Enabled(enabled);
}
