// The simulated library as the stand-in for the chip in the shared D2XX
// tests (d2xx_contract.h).

#include <gtest/gtest.h>

#include "d2xx_contract.h"
#include "sim_d2xx_control.h"

using namespace ksim::d2xx;

namespace {

class TSimD2xxBench final : public TD2xxBench {
public:
    // The model holds the clock's address until the destructor takes it back, so the clock must
    // outlive the bench.
    explicit TSimD2xxBench(TVirtualClock& clock)
    {
        // Not fatal: gtest's ASSERT macros cannot be used in a constructor, so the lines below run
        // even when this fails.
        EXPECT_TRUE(SimD2xxAvailable()) << "LD_LIBRARY_PATH lacks the simulated library";
        SimReset();
        SimSetTimeSource(&VirtualClockNow, &clock);
    }
    ~TSimD2xxBench() override
    {
        SimReset();
        SimSetTimeSource(nullptr, nullptr);
    }
    void Attach(const std::vector<TChip>& chips) override
    {
        // Two parallel lists: entry i of both describes chip i, and the same i addresses that chip
        // in the other methods. The list is set before the bit mode answers, which refer to its
        // indexes.
        std::vector<std::string> descriptions;
        std::vector<std::string> serials;
        for (const TChip& chip : chips) {
            descriptions.push_back(chip.description);
            serials.push_back(chip.serial);
        }
        SimSetDevices(descriptions, serials);
        for (std::size_t i = 0; i < chips.size(); ++i) {
            SimSetBitModeAnswer(static_cast<std::uint32_t>(i), chips[i].pins);
        }
    }
    bool Opened(std::size_t i) override { return Settings(i).open != 0; }
    int Latency(std::size_t i) override { return Settings(i).latency; }
    int BitMode(std::size_t i) override { return Settings(i).bitMode; }
    int BitMask(std::size_t i) override { return Settings(i).bitMask; }
    void SendToHost(std::size_t i, const std::vector<std::uint8_t>& bytes) override
    {
        SimQueueReceive(static_cast<std::uint32_t>(i), bytes);
    }
    std::vector<std::uint8_t> Written(std::size_t i) override
    {
        return SimWritten(static_cast<std::uint32_t>(i));
    }

private:
    static KorvatSimChipSettings Settings(std::size_t i) { return SimSettings(static_cast<std::uint32_t>(i)); }
};

}  // namespace

// The shared tests see only the TD2xxBench interface; ownership of the bench passes to the caller.
std::unique_ptr<TD2xxBench> MakeD2xxBench(TVirtualClock& clock)
{
    return std::make_unique<TSimD2xxBench>(clock);
}
