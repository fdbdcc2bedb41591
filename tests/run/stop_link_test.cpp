// The run's stop at the link and the clock: everything passes until the
// token is requested, then nothing reaches the device and no pause is slept,
// and the link keeps where the sequence was.

#include "protocol/frame.h"
#include "run/stop_link.h"
#include "support/scripted_link.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

TEST(StopLink, ForwardsUntilTheStopThenRefusesEveryCall)
{
    const struct {
        const char* name;
        int (*call)(TByteLink&);
    } calls[] = {
        {"WriteByte", [](TByteLink& link) { return link.WriteByte(0, 0x0F); }},
        {"ReadByte",
         [](TByteLink& link) {
             std::uint8_t value = 0;
             return link.ReadByte(0, &value);
         }},
        {"WriteRaw",
         [](TByteLink& link) {
             const std::uint8_t text[] = {'#', 'K'};
             return static_cast<int>(link.WriteRaw(0, text, sizeof text));
         }},
        {"DrainUntilQuiet", [](TByteLink& link) { return link.DrainUntilQuiet(0); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        TScriptedLink inner;
        inner.QueueBytes({0x04});
        TStopToken stop;
        TStopLink link(inner, stop);
        EXPECT_GE(c.call(link), 0);
        EXPECT_FALSE(link.Refused());

        const std::size_t written = inner.Written().size();
        const std::size_t raw = inner.RawWrites().size();
        const std::size_t reads = inner.ReadCalls();
        stop.Request(15);
        EXPECT_EQ(c.call(link), -1);
        EXPECT_TRUE(link.Refused());
        EXPECT_EQ(inner.Written().size(), written) << "nothing more reaches the device";
        EXPECT_EQ(inner.RawWrites().size(), raw);
        EXPECT_EQ(inner.ReadCalls(), reads);
    }
}

TEST(StopLink, KeepsTheStageOfTheFirstRefusalAndTheEnterTextsBeforeIt)
{
    TScriptedLink inner;
    TStopToken stop;
    TStopLink link(inner, stop);
    // Two enter-bootloader texts: one as a USB frame (its end byte counts),
    // one raw on a serial port.
    for (const std::uint8_t byte : {FRAME_START, FRAME_START, std::uint8_t{'#'}, FRAME_END}) {
        ASSERT_EQ(link.WriteByte(0, byte), 0);
    }
    const std::uint8_t text[] = {'#', 'K'};
    ASSERT_EQ(link.WriteRaw(0, text, sizeof text), 2);
    link.StageStarted(TProgrammingStage::ERASE);
    ASSERT_EQ(link.WriteByte(0, FRAME_END), 0);  // an erase frame's end: no text

    stop.Request(2);
    EXPECT_EQ(link.WriteByte(0, 0x00), -1);
    link.StageStarted(TProgrammingStage::PROGRAM_MEMORY);
    EXPECT_EQ(link.WriteByte(0, 0x00), -1);
    EXPECT_EQ(link.StoppedStage(), TProgrammingStage::ERASE);
    EXPECT_EQ(link.EnterTextsSent(), 2);
}

TEST(StopClock, SleepsUntilTheStopAndNotAfter)
{
    TVirtualClock inner;
    TStopToken stop;
    TStopClock clock(inner, stop);
    clock.SleepMicros(300000);
    EXPECT_EQ(clock.NowMicros(), 300000u);
    stop.Request(1);
    clock.SleepMicros(300000);
    EXPECT_EQ(clock.NowMicros(), 300000u);
}

}  // namespace
