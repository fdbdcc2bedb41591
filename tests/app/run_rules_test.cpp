// How the two write passes walk the image table: run forming, the 0x200 and
// all-0xFF tests of the program-memory pass, the EEPROM window and address
// cut, the 0xFF padding, and one progress step per run.

#include "sequence_fixture.h"

#include "protocol/bootloader_commands.h"

namespace {

// One table serves both passes, so a case lists what each of them sends. The run count includes
// skipped runs, which is why a case without writes can still expect 1.
struct TRunCase {
    const char* name;
    std::vector<TEntry> entries;
    std::vector<TBytes> programWrites;  // payloads, in order
    std::vector<TBytes> eepromWrites;
    int runs;                           // progress steps of each pass
};
// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name.
void PrintTo(const TRunCase& c, std::ostream* os) { *os << c.name; }

// Block pads to eight bytes with 0xFF, so a case lists only the bytes its run holds: {0x33} is
// expected as 33 and seven FF.
TBytes Program(std::uint32_t address, TBytes bytes)
{
    return WritePayload(0x02, 0x01, address, Block(std::move(bytes)));
}

// The address is given as sent, already cut: the run at 0xF000FC is expected at 0x0FC. The second
// argument is 0x08 here against 0x01 for program memory, though both carry eight data bytes.
TBytes Eeprom(std::uint32_t address, TBytes bytes)
{
    return WritePayload(0x05, 0x08, address, Block(std::move(bytes)));
}

std::vector<TRunCase> RunCases()
{
    std::vector<TEntry> oneZeroAmongFF = Span(0x400, 8);
    for (auto& e : oneZeroAmongFF) {
        e.value = 0xFF;
    }
    oneZeroAmongFF[2].value = 0x00;

    std::vector<TEntry> allFF = oneZeroAmongFF;
    allFF[2].value = 0xFF;

    // Only the low 8 bits of a value count: 0x1FF is 0xFF, 0x1AB is 0xAB.
    std::vector<TEntry> wideValues = allFF;
    // Compared at its full 16 bits, 0x1FF would differ from 0xFF and the run would wrongly be
    // sent.
    wideValues[0].value = 0x1FF;
    std::vector<TEntry> wideSent = allFF;
    // The low byte 0xAB makes the run non-blank, so it goes out, with AB as its first byte.
    wideSent[0].value = 0x1AB;

    std::vector<TEntry> region3 = Span(0x300000, 14, 0);
    std::vector<TEntry> region3TailFF = region3;
    // Indexes 8 to 13 are exactly the second run, so the blank test has to be made run by run: the
    // first still goes out.
    for (int k = 8; k < 14; ++k) {
        region3TailFF[static_cast<std::size_t>(k)].value = 0xFF;
    }

    // A run's start address alone decides its fate. Span(0x1FC, 8) reaches 0x203 yet is dropped
    // whole, while Span(0x1F8, 9) splits into a skipped run at 0x1F8 and a single byte 0x18 at
    // 0x200. Likewise 0xF0007C starts four bytes below the EEPROM window at 0xF00080, so its upper
    // half is not sent there either.
    return {
        {"EmptyTable", {}, {}, {}, 0},
        {"RunOfEightFFAt0x400IsSkipped", allFF, {}, {}, 1},
        {"OneZeroAmongFFSendsTheWholeRun", oneZeroAmongFF,
         {Program(0x400, {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}, {}, 1},
        {"OnlyTheLowEightBitsOfAValueCount", wideValues, {}, {}, 1},
        {"HighBitsOfAValueAreNotSent", wideSent,
         {Program(0x400, {0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}, {}, 1},
        {"GapEndsARunAndShortRunIsPadded",
         {{0x1000, 0x11}, {0x1001, 0x22}, {0x1003, 0x33}},
         {Program(0x1000, {0x11, 0x22}), Program(0x1003, {0x33})}, {}, 2},
        {"SameAddressTwiceStartsANewRun",
         {{0x600, 0x01}, {0x600, 0x02}},
         {Program(0x600, {0x01}), Program(0x600, {0x02})}, {}, 2},
        {"StepBackStartsANewRun",
         {{0x601, 0x01}, {0x600, 0x02}},
         {Program(0x601, {0x01}), Program(0x600, {0x02})}, {}, 2},
        {"RunStartingBelow0x200IsSkippedWhole", Span(0x1FC, 8), {}, {}, 1},
        {"RunStartingAt0x200IsSent", Span(0x1F8, 9),
         {Program(0x200, {0x18})}, {}, 2},
        {"RunsAreNotAlignedToAddresses", Span(0x203, 10),
         {Program(0x203, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}), Program(0x20B, {0x18, 0x19})},
         {}, 2},
        {"FourteenBytesAt0x300000AreTwoRuns", region3,
         {Program(0x300000, {0, 1, 2, 3, 4, 5, 6, 7}), Program(0x300008, {8, 9, 10, 11, 12, 13})}, {}, 2},
        {"AllFFSecondRunAt0x300008IsSkipped", region3TailFF,
         {Program(0x300000, {0, 1, 2, 3, 4, 5, 6, 7})}, {}, 2},
        {"RunStartingInTheWindowIsSentWholePastItsEnd", Span(0xF000FC, 8, 0x40),
         {Program(0xF000FC, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47})},
         {Eeprom(0x0FC, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47})}, 1},
        {"RunStartingBelowTheWindowIsNotSentToEeprom", Span(0xF0007C, 8, 0x40),
         {Program(0xF0007C, {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47})}, {}, 1},
    };
}

class RunRules : public TSequenceFixture,
                 public ::testing::WithParamInterface<TRunCase> {};

TEST_P(RunRules, ProgramMemoryPassSendsExactlyTheseRuns)
{
    const TRunCase& c = GetParam();
    SetTable(c.entries);
    EXPECT_EQ(ProgramMemoryPass(), 0);
    // Whole vectors are compared, so an extra, missing or reordered write fails too.
    EXPECT_EQ(link.BootloaderRequests(), c.programWrites);
    EXPECT_EQ(window.progress, c.runs);
    EXPECT_FALSE(window.label1Visible);
}

TEST_P(RunRules, EepromPassSendsExactlyTheseRuns)
{
    const TRunCase& c = GetParam();
    SetTable(c.entries);
    EXPECT_EQ(EepromPass(), 0);
    EXPECT_EQ(link.BootloaderRequests(), c.eepromWrites);
    // Runs outside the EEPROM window send nothing but still advance the progress, so both passes
    // expect the same count.
    EXPECT_EQ(window.progress, c.runs);
    EXPECT_FALSE(window.label1Visible);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RunRules, ::testing::ValuesIn(RunCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WritePasses : public TSequenceFixture {};

TEST_F(WritePasses, RisingProgramMemorySkipsTheBootloaderArea)
{
    std::vector<TEntry> entries;
    for (std::uint32_t a = 0; a < 0x2000; ++a) {
        // The mask keeps values at 0x7F or below, so no run is blank and any run left out was left
        // out for its address.
        entries.push_back({a, static_cast<std::uint16_t>(a & 0x7F)});
    }
    SetTable(entries);
    EXPECT_EQ(ProgramMemoryPass(), 0);
    const auto writes = link.BootloaderRequests();
    // 0x2000 entries form 1024 runs, of which 0x200 / 8 = 64 start below 0x200.
    ASSERT_EQ(writes.size(), 1024u - 64u);
    for (std::size_t k = 0; k < writes.size(); ++k) {
        const std::uint32_t address = 0x200 + 8 * static_cast<std::uint32_t>(k);
        TBytes data;
        for (std::uint32_t b = 0; b < 8; ++b) {
            data.push_back(static_cast<std::uint8_t>((address + b) & 0x7F));
        }
        ASSERT_EQ(writes[k], WritePayload(0x02, 0x01, address, data)) << "run " << k;
    }
    EXPECT_EQ(window.progress, 1024);
}

TEST_F(WritePasses, EepromRegionSplitsBetweenThePasses)
{
    // 32 runs over 0xF00000-0xF000FF; every other one all 0xFF.
    std::vector<TEntry> entries;
    for (std::uint32_t k = 0; k < 256; ++k) {
        // k / 8 is the run number, so odd runs are blank: k = 8 to 15 hold 0xFF.
        const bool blank = (k / 8) % 2 == 1;
        entries.push_back({0xF00000 + k, static_cast<std::uint16_t>(blank ? 0xFF : k)});
    }
    SetTable(entries);
    auto dataAt = [&](std::uint32_t k) {
        TBytes d;
        for (std::uint32_t b = 0; b < 8; ++b) {
            d.push_back(static_cast<std::uint8_t>(entries[k + b].value));
        }
        return d;
    };

    EXPECT_EQ(ProgramMemoryPass(), 0);
    std::vector<TBytes> expected;
    // A step of 16 visits the even runs only, the ones that are not blank.
    for (std::uint32_t k = 0; k < 256; k += 16) {
        expected.push_back(WritePayload(0x02, 0x01, 0xF00000 + k, dataAt(k)));
    }
    EXPECT_EQ(link.BootloaderRequests(), expected);

    // The link keeps recording across passes, so the first pass's requests must go before the
    // second is compared. The progress is left to add up.
    link.requests.clear();
    EXPECT_EQ(EepromPass(), 0);
    expected.clear();
    // Here k is both the index into the entries and the cut address: 0xF00080 goes out as 0x80.
    for (std::uint32_t k = 0x80; k < 256; k += 8) {
        expected.push_back(WritePayload(0x05, 0x08, k, dataAt(k)));  // all-0xFF runs too
    }
    EXPECT_EQ(link.BootloaderRequests(), expected);
    // 32 runs in each of the two passes, whether sent or not.
    EXPECT_EQ(window.progress, 64);
}

// The low 24 bits of 0x01F00080 are 0xF00080, the first address of the EEPROM window, so a cut
// made before the comparison would write there.
TEST_F(WritePasses, AnEntryAboveTheRequestAddressesIsNeverSentToItsLowBits)
{
    // Only a table written by hand holds one (the readers refuse such a
    // record). The EEPROM window is compared on all 32 bits, and the
    // program-memory request fails rather than name 0xF00080.
    SetTable(Span(0x01F00080, 8, 0x40));
    // A run outside the window is passed over, not reported as an error.
    EXPECT_EQ(EepromPass(), 0);
    EXPECT_TRUE(link.BootloaderRequests().empty());
    EXPECT_EQ(ProgramMemoryPass(), -1);
    EXPECT_TRUE(link.BootloaderRequests().empty());
    EXPECT_EQ(LastProgrammingFailure().step, TFailureStep::PROGRAM_WRITE);
    // The failure keeps the full address, not its low bits.
    EXPECT_EQ(LastProgrammingFailure().address, 0x01F00080u);
    EXPECT_EQ(LastProgrammingFailure().code, ERR_ADDRESS_TOO_WIDE);
}

TEST_F(WritePasses, LastRunEndsAtImageCountWhateverFollowsInStorage)
{
    SetTable(Span(0x500, 8));
    // Entries 4 to 7 stay in storage at the following addresses, so only the count can end the
    // run; the block is then filled with 0xFF instead of 0x14 to 0x17.
    imageCount = 4;
    EXPECT_EQ(ProgramMemoryPass(), 0);
    EXPECT_EQ(link.BootloaderRequests(),
              (std::vector<TBytes>{WritePayload(0x02, 0x01, 0x500, Block({0x10, 0x11, 0x12, 0x13}))}));
}

TEST_F(WritePasses, ImageCountBeyondTheTableReadsNoFurther)
{
    SetTable(Span(0x500, 8));
    ImageTable[MAX_IMAGE_ENTRIES - 1] = ImageEntry{0x700, 0x42, 1};
    imageCount = MAX_IMAGE_ENTRIES + 100;  // a corrupt count must not walk off the array
    TImageRun run;
    // The last slot forms a run of one, although the count claims more entries after it.
    EXPECT_EQ(FormImageRun(MAX_IMAGE_ENTRIES - 1, &run), 1);
    EXPECT_EQ(FormImageRun(MAX_IMAGE_ENTRIES, &run), 0);
    EXPECT_EQ(FormImageRun(-1, &run), 0);
}

TEST_F(WritePasses, ProgressStaysFullAtTheTop)
{
    // 24 entries make three runs: the first step reaches the maximum and the other two must not
    // pass it.
    SetTable(Span(0x600, 24));
    window.progress = PROGRESS_MAX - 1;
    EXPECT_EQ(ProgramMemoryPass(), 0);
    EXPECT_EQ(window.progress, PROGRESS_MAX);
}

}  // namespace
