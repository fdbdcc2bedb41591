/*
 * Runs both phases of an upgrade back to back, with a forwarding wrapper placed in the global
 * WindowOps so that phase 0's switching on of Timer1 can be seen. That moment fixes when phase 1
 * is due; whatever remains of the interval is slept before phase 1 runs. The result is then filled
 * from the failure record and the clock.
 */
#include "app/upgrade_runner.h"

#include <string>
#include <vector>

#include "app/programming_report.h"
#include "app/programming_sequence.h"
#include "app/window_operations.h"
#include "link/fast_link.h"
#include "platform/clock.h"

namespace {

// Passes every operation on to the window underneath and notes when Timer1
// goes from off to on: the start of the interval after which the event loop
// would deliver its tick.
class TTimer1Watch final : public TWindowOperations {
public:
    explicit TTimer1Watch(TWindowOperations* window) : window_(window) {}

    void ShowLabel1(bool visible) override { window_->ShowLabel1(visible); }
    void SetLabel1Color(TColor color) override { window_->SetLabel1Color(color); }
    void SetLabel1Text(const std::string& text) override { window_->SetLabel1Text(text); }
    void ShowLabel2(bool visible) override { window_->ShowLabel2(visible); }
    void SetLabel3Text(const std::string& text) override { window_->SetLabel3Text(text); }
    void ShowButton2(bool visible) override { window_->ShowButton2(visible); }
    int ProgressPosition() const override { return window_->ProgressPosition(); }
    void SetProgressPosition(int position) override { window_->SetProgressPosition(position); }
    void SetTimer1Enabled(bool enabled) override
    {
        // Enabling a timer that is already on keeps the first time: calls at 200 ms and 700 ms
        // leave 200 ms, while off and on again restarts it.
        if (enabled && !enabled_) {
            enabledAt_ = NowMicros();
        }
        enabled_ = enabled;
        window_->SetTimer1Enabled(enabled);
    }
    int ComboBox1ItemIndex() const override { return window_->ComboBox1ItemIndex(); }
    std::string ComboBox1ItemText(int index) const override
    {
        return window_->ComboBox1ItemText(index);
    }
    std::vector<std::string> Memo1Lines() const override { return window_->Memo1Lines(); }
    bool RunOpenDialog1(std::string* path) override { return window_->RunOpenDialog1(path); }

    bool Timer1Enabled() const { return enabled_; }
    std::uint64_t Timer1EnabledAt() const { return enabledAt_; }

private:
    TWindowOperations* window_;
    bool enabled_ = false;
    std::uint64_t enabledAt_ = 0;
};

}  // namespace

TUpgradeResult RunUpgrade()
{
    TUpgradeResult result;
    TTimer1Watch watch(WindowOps);
    // The window is given back on every way out.
    struct TWindowBack {
        // Saved before WindowOps is redirected; declared after watch, so it is destroyed first and
        // WindowOps never points at a dead watch.
        TWindowOperations* window = WindowOps;
        ~TWindowBack() { WindowOps = window; }
    } back;
    WindowOps = &watch;
    const std::uint64_t start = NowMicros();
    StartUpgrade();  // Button2Click
    // If phase 0 leaves Timer1 off, phase 1 is skipped and succeeded stays false.
    if (watch.Timer1Enabled()) {
        const std::uint64_t due =
            watch.Timer1EnabledAt() + static_cast<std::uint64_t>(TIMER1_INTERVAL_MS) * 1000;
        const std::uint64_t now = NowMicros();
        // The times are unsigned, so due - now would wrap to a huge sleep once the interval has
        // passed.
        if (now < due) {
            CurrentClock().SleepMicros(due - now);
        }
        ContinueUpgrade();  // Timer1Timer
        result.phase1Ran = true;
        result.succeeded = LastProgrammingFailure().step == TFailureStep::NONE;
    }
    // Read outside the branch, so a run that stopped in phase 0 also reports its record.
    result.failure = LastProgrammingFailure();
    result.elapsedMicros = NowMicros() - start;
    return result;
}

void SetFastLink(bool on)
{
    UseFastLink = on;
}
