// Closing the console during an upgrade (Windows). The system ends the
// process as soon as the console control handler returns, so the handler
// must not return before the run has ended, its trace is complete and its
// port closed; the process then ends with the run's own exit status.

#include "cli/interruption_win32.h"

#include "cli/interruption.h"
#include "flash_fixture.h"
#include "support/temp_file.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

namespace {

// The console events' numbers (wincon.h's CTRL_C_EVENT and CTRL_CLOSE_EVENT);
// <windows.h> cannot be seen beside the D2XX types the fixture brings.
constexpr unsigned long CTRL_C = 0;
constexpr unsigned long CTRL_CLOSE = 2;

// The virtual clock, but its Nth sleep (inside the run) stands in for the
// system: it calls the handler for a close event on a thread of its own, as
// Windows does, and goes on once the handler has noted the event.
class TCloseOnSleep final : public TClock {
public:
    TCloseOnSleep(TClock& inner, int sleepsBefore) : inner_(inner), sleepsLeft_(sleepsBefore) {}
    std::uint64_t NowMicros() override { return inner_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override
    {
        if (sleepsLeft_-- == 0) {
            // It never returns; the test process's end ends it.
            std::thread([returned = handlerReturned] {
                HandleConsoleEvent(CTRL_CLOSE);
                *returned = true;
            }).detach();
            while (CaughtSignal() == 0) {
                std::this_thread::yield();
            }
        }
        inner_.SleepMicros(micros);
    }

    // Shared with the handler's thread, which outlives the test.
    std::shared_ptr<std::atomic<bool>> handlerReturned = std::make_shared<std::atomic<bool>>(false);

private:
    TClock& inner_;
    int sleepsLeft_;
};

std::string LastLine(const std::string& path)
{
    std::ifstream file(path);
    std::string last;
    for (std::string line; std::getline(file, line);) {
        last = line;
    }
    return last;
}

TEST_F(FlashOnSimulatedUsb, ClosingTheConsoleWaitsForTheRunToEndAndItsTrace)
{
    TTempFile trace("korvat-close-trace", ".txt");
    TCloseOnSleep closing(clock, 3);
    const TFlashRun run = [&] {
        TScopedClock scoped(closing);
        return Run({"--fast", "-q", "--trace", trace.Path()});
    }();

    EXPECT_EQ(run.status, 129) << run.err;
    const std::string last = LastLine(trace.Path());
    EXPECT_TRUE(last.ends_with(" ! stopped by closing the console")) << last;
    EXPECT_FALSE(*closing.handlerReturned) << "Windows would have ended the run mid-write";
}

TEST(ConsoleEvents, CtrlCIsNotedAsSigintAndHandledAtOnce)
{
    TStopToken stop;
    TInterruptGuard guard(stop);
    EXPECT_EQ(HandleConsoleEvent(CTRL_C), 1);
    EXPECT_EQ(stop.Reason(), INTERRUPT_SIGINT);
    EXPECT_STREQ(InterruptionName(stop.Reason()), "Ctrl-C or Ctrl-Break");
}

}  // namespace
