// The stop request that both platforms' handlers make: which signal names
// the run, and the exit status it ends with.

#include "cli/interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

TEST(Interruption, EachSignalHasItsNameAndPosixExitStatus)
{
    const struct {
        int signal;
        const char* name;
        int exitStatus;
    } cases[] = {
        {INTERRUPT_SIGINT, "SIGINT", 130},
        {INTERRUPT_SIGTERM, "SIGTERM", 143},
        {INTERRUPT_SIGHUP, "SIGHUP", 129},
        {9, "signal 9", 137},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(SignalName(c.signal)), c.name);
        EXPECT_EQ(InterruptedExitStatus(c.signal), c.exitStatus);
    }
}

TEST(Interruption, TheFirstNoteNamesTheRunAndANewGuardForgetsIt)
{
    TStopToken stop;
    {
        TInterruptGuard guard(stop);
        EXPECT_FALSE(stop.Requested());
        NoteInterruption(INTERRUPT_SIGTERM);
        NoteInterruption(INTERRUPT_SIGINT);  // a second one changes nothing
        EXPECT_EQ(stop.Reason(), INTERRUPT_SIGTERM);
    }
    TInterruptGuard next(stop);
    EXPECT_EQ(stop.Reason(), 0);
}

TEST(Interruption, ANoteWithoutAGuardRequestsNothing)
{
    TStopToken stop;
    {
        TInterruptGuard guard(stop);
    }
    NoteInterruption(INTERRUPT_SIGINT);
    EXPECT_FALSE(stop.Requested());
}

#if !defined(_WIN32)
// The handler the guard installs requests the stop instead of ending the
// process (Windows' console events cannot be raised inside one process).
TEST(Interruption, GuardNotesARaisedSignal)
{
    TStopToken stop;
    {
        TInterruptGuard guard(stop);
        ASSERT_EQ(std::raise(SIGHUP), 0);
        EXPECT_EQ(stop.Reason(), SIGHUP);
    }
}
#endif

}  // namespace
