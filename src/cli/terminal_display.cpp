#include "cli/terminal_display.h"

#include "platform/clock.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr std::uint64_t RENDER_INTERVAL_MICROS = 100000;
constexpr int BAR_WIDTH = 24;
}  // namespace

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

TTerminalDisplay::TTerminalDisplay(std::ostream& out, bool isTerminal, bool quiet)
    : out_(out), isTerminal_(isTerminal), quiet_(quiet)
{
}

void TTerminalDisplay::Begin()
{
    begin_ = NowMicros();
    firstStep_ = 0;
    steps_ = 0;
    lastTenth_ = 0;
}

std::string TTerminalDisplay::FormatBar(int steps, int totalSteps, const std::string& phase,
                                        std::uint64_t elapsedMicros,
                                        std::uint64_t remainingMicros, bool remainingKnown)
{
    const int shown = totalSteps > 0 ? std::min(steps, totalSteps) : 0;
    const int filled = totalSteps > 0 ? shown * BAR_WIDTH / totalSteps : 0;
    const int percent = totalSteps > 0 ? shown * 100 / totalSteps : 0;
    std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(BAR_WIDTH - filled), '.') + "]";
    char text[160];
    if (totalSteps > 0) {
        std::snprintf(text, sizeof text, "%s %5d/%d %3d%%  %-16s %s elapsed", bar.c_str(), steps,
                      totalSteps, percent, phase.c_str(), FormatDuration(elapsedMicros).c_str());
    } else {
        std::snprintf(text, sizeof text, "%s %5d  %-16s %s elapsed", bar.c_str(), steps,
                      phase.c_str(), FormatDuration(elapsedMicros).c_str());
    }
    std::string line = text;
    if (remainingKnown) {
        line += "  " + FormatDuration(remainingMicros) + " left";
    }
    return line;
}

// Linear in the steps taken since the first one: the enter-bootloader phase,
// which takes no step, is not counted against the rest.
std::uint64_t TTerminalDisplay::RemainingMicros(std::uint64_t now, bool* known) const
{
    *known = false;
    if (totalSteps_ <= 0 || steps_ < 2 || steps_ >= totalSteps_) {
        *known = totalSteps_ > 0 && steps_ >= totalSteps_;
        return 0;
    }
    *known = true;
    const std::uint64_t spent = now - firstStep_;
    return spent / static_cast<std::uint64_t>(steps_ - 1) *
           static_cast<std::uint64_t>(totalSteps_ - steps_);
}

void TTerminalDisplay::Render(bool force)
{
    if (quiet_) {
        return;
    }
    const std::uint64_t now = NowMicros();
    if (isTerminal_) {
        if (!force && barShown_ && now - lastRender_ < RENDER_INTERVAL_MICROS) {
            return;
        }
        lastRender_ = now;
        bool known = false;
        const std::uint64_t remaining = RemainingMicros(now, &known);
        std::string line = FormatBar(steps_, totalSteps_, phase_, now - begin_, remaining, known);
        const std::size_t width = line.size();
        if (width < lastWidth_) {
            line += std::string(lastWidth_ - width, ' ');
        }
        lastWidth_ = width;
        out_ << '\r' << line << std::flush;
        barShown_ = true;
        return;
    }
    if (totalSteps_ > 0) {
        const int tenth = std::min(steps_, totalSteps_) * 10 / totalSteps_;
        if (tenth > lastTenth_) {
            lastTenth_ = tenth;
            out_ << "progress: " << tenth * 10 << "% (" << steps_ << "/" << totalSteps_
                 << " steps, " << FormatDuration(now - begin_) << " elapsed)\n"
                 << std::flush;
        }
    }
}

void TTerminalDisplay::SetPhase(const std::string& name)
{
    phase_ = name;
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
        Render(true);
        out_ << '\n' << std::flush;
        barShown_ = false;
        lastWidth_ = 0;
    }
}

void TTerminalDisplay::SetProgressPosition(int position)
{
    TWindowState::SetProgressPosition(position);
    if (position == 0) {
        steps_ = 0;
        lastTenth_ = 0;
        return;
    }
    if (steps_ == 0) {
        firstStep_ = NowMicros();
    }
    ++steps_;
    Render(steps_ == totalSteps_);
}

void TTerminalDisplay::SetTimer1Enabled(bool enabled)
{
    if (enabled && !timer1Enabled) {
        timer1EnabledAt_ = NowMicros();
    }
    TWindowState::SetTimer1Enabled(enabled);
}
