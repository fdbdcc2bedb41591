// The two phases and the handlers' logic against the fake window and a
// scripted device: request order, pauses, texts and colours, progress, and
// every way a run fails.

#include "sequence_fixture.h"

#include <string>

namespace {

// A small table: two program runs above 0x200, one in the bootloader area,
// one EEPROM run in each half of the region.
std::vector<TEntry> SmallImage()
{
    // The 12 entries at 0x200 do not fit one 8-byte block, so they make two runs, at 0x200 and
    // 0x208. With one run from each other span the table has five.
    return Join({Span(0x100, 8, 0x01), Span(0x200, 12, 0x20), Span(0xF00000, 8, 0x50),
                 Span(0xF00080, 8, 0x60)});
}

std::vector<TBytes> SmallImageRequests()
{
    // What phase 1 must send for SmallImage: 1 version request, 120 erases, 4 program writes, 1
    // EEPROM write and the final command, 127 in all. Other tests pick requests out by index, so
    // the order matters to them too.
    std::vector<TBytes> r = {{0x00, 0x02}};
    for (std::uint32_t i = 0; i < 120; ++i) {
        // Erases step by 64 from 0x200 whatever the table holds; the last one, i = 119, is at
        // 0x1FC0.
        r.push_back(ErasePayload(0x200 + 64 * i));
    }
    // The run at 0x100 has no write here because the bootloader area is skipped.
    r.push_back(WritePayload(0x02, 1, 0x200, Block({0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27})));
    // Only four values are left for this run, so Block fills the other four bytes with 0xFF.
    r.push_back(WritePayload(0x02, 1, 0x208, Block({0x28, 0x29, 0x2A, 0x2B})));
    r.push_back(WritePayload(0x02, 1, 0xF00000, Block({0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57})));
    r.push_back(WritePayload(0x02, 1, 0xF00080, Block({0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67})));
    // The run at 0xF00080 goes out a second time in the EEPROM pass, with command 0x05 and the
    // address 0x080. The run at 0xF00000 gets no such write.
    r.push_back(WritePayload(0x05, 8, 0x080, Block({0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67})));
    r.push_back({0x06, 0x01, 0x00, 0x00, 0x00, 0xFF});
    return r;
}
// Counts the skipped run at 0x100 as well, since the progress bar moves for skipped runs too.
constexpr int SMALL_IMAGE_RUNS = 5;

class Sequence : public TSequenceFixture {
protected:
    void ExpectError()
    {
        EXPECT_TRUE(window.label1Visible);
        EXPECT_EQ(window.label1Color, clRed);
        EXPECT_EQ(window.label1Text, "Programming error");
    }
    // Searches the full record, enter texts included; those begin with '#', so they cannot be
    // taken for command 0x06.
    bool FinalSent() const
    {
        for (const TBytes& r : link.requests) {
            if (!r.empty() && r[0] == 0x06) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(Sequence, Phase0SendsTheTextTenTimesWithPausesAndEnablesTimer1)
{
    window.progress = 700;
    StartUpgrade();
    EXPECT_EQ(window.progress, 0);
    EXPECT_TRUE(window.label1Visible);
    EXPECT_EQ(window.label1Color, clBlue);
    // The caption is padded with 12 blanks after its 11 letters, which gives the 23 characters
    // checked below.
    EXPECT_EQ(window.label1Text, std::string("Programming") + std::string(12, ' '));
    EXPECT_EQ(window.label1Text.size(), 23u);
    EXPECT_TRUE(window.timer1Enabled);
    ASSERT_EQ(link.requests.size(), 10u);
    EXPECT_EQ(link.EnterTextCount(), 10u);
    for (bool ok : link.checksumOk) {
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(clock.SleepCount(), 10u);
    // Ten pauses of 300 ms make the 3 s of phase 0, spent on the virtual clock.
    EXPECT_EQ(clock.SleptMicros(), 10u * 300'000u);
}

TEST_F(Sequence, FullRunSendsTheRequestsInOrderAndEndsBlue)
{
    SetTable(SmallImage());
    StartUpgrade();
    // Drops the ten enter texts, so that the record compared below holds phase 1 alone. The clock
    // is read for the same reason: phase 0 has already slept 3 s on it.
    link.requests.clear();
    const std::uint64_t sleptBefore = clock.SleptMicros();
    ContinueUpgrade();
    EXPECT_FALSE(window.timer1Enabled);
    EXPECT_EQ(link.requests, SmallImageRequests());
    EXPECT_TRUE(window.label1Visible);
    EXPECT_EQ(window.label1Color, clBlue);
    EXPECT_EQ(window.label1Text, "Programming Succesfull");
    // 120 erases, then one step for every run in each of the two passes: 120 + 2 * 5 = 130.
    EXPECT_EQ(window.progress, 120 + 2 * SMALL_IMAGE_RUNS);
    EXPECT_EQ(clock.SleptMicros() - sleptBefore, 120u * 100'000u);  // a pause before every erase
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NONE);
}

TEST_F(Sequence, FinalCommandOutcomeDoesNotChangeTheScreen)
{
    SetTable(SmallImage());
    // Silence for the final command only; every earlier request gets its normal reply, so the run
    // reaches the end.
    link.answer = [](std::size_t i, const TBytes& p) -> std::optional<TBytes> {
        if (p[0] == 0x06) {
            return std::nullopt;
        }
        return TScriptedDevice::DefaultAnswer(i, p);
    };
    window.progress = 0;
    ContinueUpgrade();
    EXPECT_EQ(window.label1Text, "Programming Succesfull");
    EXPECT_EQ(window.label1Color, clBlue);
    EXPECT_EQ(Writes(0x06).size(), 4u);  // its own four attempts, nothing more
}

struct TVersionCase {
    const char* name;
    std::optional<TBytes> reply;  // wire bytes, or silence
    bool accepted;
    int code;                     // what ReadVersion gave
};
void PrintTo(const TVersionCase& c, std::ostream* os) { *os << c.name; }

class VersionCheck : public Sequence, public ::testing::WithParamInterface<TVersionCase> {};

TEST_P(VersionCheck, OnlyAFiveByteReplyLetsPhase1GoOn)
{
    const TVersionCase& c = GetParam();
    SetTable(SmallImage());
    // Replaces only the version reply. The rest is answered normally, so a run that wrongly went
    // on would show up as further requests.
    link.answer = [&c](std::size_t i, const TBytes& p) -> std::optional<TBytes> {
        if (p == TBytes{0x00, 0x02}) {
            return c.reply;
        }
        return TScriptedDevice::DefaultAnswer(i, p);
    };
    ContinueUpgrade();
    if (c.accepted) {
        EXPECT_EQ(window.label1Text, "Programming Succesfull");
        return;
    }
    ExpectError();
    // The number of version requests is left open, because it depends on whether the reply is one
    // that makes the host try again.
    for (const TBytes& r : link.BootloaderRequests()) {
        EXPECT_EQ(r, (TBytes{0x00, 0x02})) << "nothing but version requests";
    }
    EXPECT_EQ(window.progress, 0);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::VERSION);
    EXPECT_EQ(LastProgrammingFailure().code, c.code);
}

// The code is the length of the reply body with its checksum, so four payload bytes give 5. In
// BadChecksum the body sums to 1 + 3 + 0x11 = 0x15 instead of 0, and such a reply ends with the
// same -5 as silence.
INSTANTIATE_TEST_SUITE_P(
    Replies, VersionCheck,
    ::testing::Values(TVersionCase{"FourBytes", EncodeFrame({1, 3, 0, 0}), true, 5},
                      TVersionCase{"ThreeBytes", EncodeFrame({1, 3, 0}), false, 4},
                      TVersionCase{"FiveBytes", EncodeFrame({1, 3, 0, 0, 0}), false, 6},
                      TVersionCase{"EmptyBody", TBytes{0x0F, 0x0F, 0x04}, false, 0},
                      TVersionCase{"Silence", std::nullopt, false, -5},
                      TVersionCase{"BadChecksum", TBytes{0x0F, 0x0F, 1, 3, 0, 0, 0x11, 0x04}, false, -5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequence, EraseFailingAtABlockStopsBeforeAnyWrite)
{
    SetTable(SmallImage());
    // Block 37 counted from 0, at address 0xB40, so 37 erases succeed before it.
    const std::uint32_t failing = 0x200 + 64 * 37;
    link.answer = [&](std::size_t i, const TBytes& p) -> std::optional<TBytes> {
        if (p == ErasePayload(failing)) {
            return std::nullopt;
        }
        return TScriptedDevice::DefaultAnswer(i, p);
    };
    ContinueUpgrade();
    ExpectError();
    const auto requests = link.BootloaderRequests();
    ASSERT_EQ(requests.size(), 1u + 37u + 4u);  // version, 37 erases, 4 attempts
    EXPECT_EQ(requests.back(), ErasePayload(failing));
    EXPECT_TRUE(Writes(0x02).empty());
    EXPECT_FALSE(FinalSent());
    // An erase moves the bar only after it has succeeded, so the failing one is not counted.
    EXPECT_EQ(window.progress, 37);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::ERASE);
    EXPECT_EQ(LastProgrammingFailure().address, failing);
    EXPECT_EQ(LastProgrammingFailure().code, -5);
}

struct TWriteFailCase {
    const char* name;
    TBytes failing;       // the request that gets no reply
    int progress;         // where the bar stays
    TFailureStep step;
    std::uint32_t address;
};
void PrintTo(const TWriteFailCase& c, std::ostream* os) { *os << c.name; }

class WriteFailure : public Sequence, public ::testing::WithParamInterface<TWriteFailCase> {};

// The failing request must be the last one recorded, which shows that neither the rest of its pass
// nor a later pass was started.
TEST_P(WriteFailure, StopsTheRunWhereItFailed)
{
    const TWriteFailCase& c = GetParam();
    SetTable(SmallImage());
    link.answer = [&c](std::size_t i, const TBytes& p) -> std::optional<TBytes> {
        if (p == c.failing) {
            return std::nullopt;
        }
        return TScriptedDevice::DefaultAnswer(i, p);
    };
    ContinueUpgrade();
    ExpectError();
    EXPECT_EQ(link.BootloaderRequests().back(), c.failing);
    EXPECT_FALSE(FinalSent());
    EXPECT_EQ(window.progress, c.progress);
    EXPECT_EQ(LastProgrammingFailure().step, c.step);
    EXPECT_EQ(LastProgrammingFailure().address, c.address);
}

// Indexes into SmallImageRequests skip 1 version request and 120 erases, so + 1 is the second
// program write and + 4 the first EEPROM write. Unlike an erase, a run moves the bar before its
// write: 0x208 is the third run, hence 120 + 3. The EEPROM write belongs to the fifth run of the
// second pass, hence 120 + 5 + 5.
INSTANTIATE_TEST_SUITE_P(
    MidPass, WriteFailure,
    ::testing::Values(
        // Runs: 0x100 (skipped), 0x200, 0x208, 0xF00000, 0xF00080.
        TWriteFailCase{"ProgramWrite", SmallImageRequests()[1 + 120 + 1], 120 + 3, TFailureStep::PROGRAM_WRITE,
                       0x208},
        TWriteFailCase{"EepromWrite", SmallImageRequests()[1 + 120 + 4], 120 + 5 + 5, TFailureStep::EEPROM_WRITE,
                       0x080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequence, UnpluggedMidRunSendsNothingMore)
{
    SetTable(SmallImage());
    ContinueUpgrade();  // a clean run, to learn how many bytes one takes
    const long fullRun = link.bytesWritten;
    // Assigning into the same object clears the record and counters while the pointer given to
    // InstallLink stays valid.
    link = TScriptedDevice{};
    window.progress = 0;
    // Half the bytes falls among the erases. They take at least 9 bytes each, over 1080 together,
    // while everything before them is one short version request and everything after is five
    // writes and the final command.
    link.failWritesFrom = fullRun / 2;
    ContinueUpgrade();
    ExpectError();
    EXPECT_EQ(link.writesRefused, 1) << "the first refused byte ends the run";
    EXPECT_FALSE(FinalSent());
    EXPECT_GT(window.progress, 0);
    EXPECT_LT(window.progress, 120);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::ERASE);
    // A refused write gives -1 and is not tried again, whereas a missing reply gives -5 after four
    // attempts.
    EXPECT_EQ(LastProgrammingFailure().code, -1);
}

TEST_F(Sequence, TwoPressesBeforeTheTickSendTwentyTextsAndRunPhase1Once)
{
    SetTable(SmallImage());
    StartUpgrade();
    StartUpgrade();
    // Each press sends its own ten texts, but both only set the same timer flag, so a single tick
    // follows.
    EXPECT_EQ(link.EnterTextCount(), 20u);
    EXPECT_TRUE(window.timer1Enabled);
    ContinueUpgrade();
    EXPECT_FALSE(window.timer1Enabled);  // no second tick can come
    auto requests = link.BootloaderRequests();
    EXPECT_EQ(requests, SmallImageRequests());
}

struct TNothingCase {
    const char* name;
    std::vector<TEntry> entries;
};
void PrintTo(const TNothingCase& c, std::ostream* os) { *os << c.name; }

class NothingToWrite : public Sequence, public ::testing::WithParamInterface<TNothingCase> {};

// The version is still asked for first, so exactly one request goes out. The check for something
// to write must come before the first erase, or the device would lose its program with nothing to
// replace it.
TEST_P(NothingToWrite, ShowsTheErrorAndNeverErases)
{
    SetTable(GetParam().entries);
    StartUpgrade();
    ContinueUpgrade();
    ExpectError();
    EXPECT_EQ(link.BootloaderRequests(), (std::vector<TBytes>{{0x00, 0x02}}));
    EXPECT_EQ(window.progress, 0);
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NOTHING_TO_WRITE);
}

std::vector<TEntry> AllFFAbove0x200()
{
    // The addresses lie in the writable area, so only the 0xFF values can make this table count as
    // empty.
    auto e = Span(0x400, 16);
    for (auto& x : e) {
        x.value = 0xFF;
    }
    return e;
}

// The bootloader table covers 0x000 to 0x1FF and stops just short of the first writable address.
INSTANTIATE_TEST_SUITE_P(
    Tables, NothingToWrite,
    ::testing::Values(TNothingCase{"EmptyTable", {}}, TNothingCase{"OnlyTheBootloaderArea", Span(0x000, 0x200)},
                      TNothingCase{"OnlyErasedBytes", AllFFAbove0x200()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequence, Button1RunsTheProgramPassAloneCountingOn)
{
    SetTable(SmallImage());
    // Starts near the top to show that the pass neither resets the bar nor lets it run past its
    // maximum.
    window.progress = 1198;
    window.label1Text = "untouched";
    RunProgramMemoryPassAlone();
    EXPECT_EQ(window.progress, PROGRESS_MAX);  // 5 steps from 1198, held at the top
    EXPECT_EQ(window.label1Text, "untouched");
    EXPECT_FALSE(window.label1Visible);
    const auto requests = link.BootloaderRequests();
    // Five runs less the skipped one at 0x100. There is no version request, erase or final command
    // in this route.
    ASSERT_EQ(requests.size(), 4u);
    for (const TBytes& r : requests) {
        EXPECT_EQ(r[0], 0x02);
    }
    EXPECT_EQ(link.EnterTextCount(), 0u);
}

TEST_F(Sequence, Button1FailureShowsTheError)
{
    SetTable(SmallImage());
    link.answer = [](std::size_t, const TBytes&) -> std::optional<TBytes> { return std::nullopt; };
    RunProgramMemoryPassAlone();
    ExpectError();
    EXPECT_EQ(link.BootloaderRequests().size(), 4u);  // one write, four attempts
    // The skipped run at 0x100 and the failing run at 0x200 each moved the bar by one.
    EXPECT_EQ(window.progress, 2);
}

TEST_F(Sequence, ObserverSeesEveryStageInOrder)
{
    struct TRecorder : TProgrammingObserver {
        void StageStarted(TProgrammingStage s) override { stages.push_back(s); }
        std::vector<TProgrammingStage> stages;
    } recorder;
    // The recorder is a local object, so the previous observer is put back before the test ends;
    // otherwise a dangling pointer would stay installed.
    TProgrammingObserver* previous = InstallProgrammingObserver(&recorder);
    SetTable(SmallImage());
    StartUpgrade();
    ContinueUpgrade();
    InstallProgrammingObserver(previous);
    using S = TProgrammingStage;
    EXPECT_EQ(recorder.stages, (std::vector<S>{S::ENTER_BOOTLOADER, S::READ_VERSION, S::ERASE, S::PROGRAM_MEMORY,
                                               S::EEPROM, S::FINALIZE}));
    // 10 enter texts and 127 phase 1 requests, the same as without an observer.
    EXPECT_EQ(link.requests.size(), 10u + SmallImageRequests().size());  // observing sends nothing
}

TEST_F(Sequence, ANewRunClearsTheLastFailure)
{
    // An empty table is the simplest way to leave a failure behind. StartUpgrade is not called in
    // between, so it is ContinueUpgrade itself that has to clear it.
    SetTable({});
    ContinueUpgrade();
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NOTHING_TO_WRITE);
    SetTable(SmallImage());
    ContinueUpgrade();
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::NONE);
}

}  // namespace
