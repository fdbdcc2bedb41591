// The libftdi1 provider in front of the chip emulated at the usbfs level,
// under umockdev, as the stand-in in the shared D2XX tests
// (link/d2xx_contract.h). The chips run on the test's virtual clock.

#include "link/d2xx_contract.h"
#include "usbchip/usb_ftdi_chip.h"

#include <umockdev.h>

namespace {

using ksim::usb::TUsbFtdiChip;

// Keeps one emulated chip for each TChip passed to Attach and answers the shared tests' queries
// from it. The index i is the order of attachment over all calls; one with no chip makes at()
// throw std::out_of_range.
class TUsbChipBench final : public TD2xxBench {
public:
    explicit TUsbChipBench(TVirtualClock& clock) : clock_(clock), testbed_(umockdev_testbed_new()) {}
    ~TUsbChipBench() override
    {
        // The chips were built on the testbed, and members are destroyed only after this body, so
        // without the clear they would outlive this reference to it.
        chips_.clear();
        g_object_unref(testbed_);
    }
    void Attach(const std::vector<TChip>& chips) override
    {
        for (const TChip& chip : chips) {
            ksim::usb::TChipSettings settings;
            settings.description = chip.description;
            settings.serial = chip.serial;
            settings.pins = chip.pins;
            // Counting from chips_ keeps addresses distinct over repeated calls: two chips get 2
            // and 3, and a later call goes on at 4.
            settings.address = static_cast<int>(2 + chips_.size());
            chips_.push_back(std::make_unique<TUsbFtdiChip>(
                testbed_, settings, [this] { return clock_.NowMicros(); }, true));
        }
    }
    bool Opened(std::size_t i) override { return chips_.at(i)->Claimed(); }
    int Latency(std::size_t i) override { return chips_.at(i)->LatencyMs(); }
    int BitMode(std::size_t i) override { return chips_.at(i)->BitMode(); }
    int BitMask(std::size_t i) override { return chips_.at(i)->BitMask(); }
    void SendToHost(std::size_t i, const std::vector<std::uint8_t>& bytes) override
    {
        chips_.at(i)->SendToHost(bytes);
    }
    std::vector<std::uint8_t> Written(std::size_t i) override { return chips_.at(i)->WrittenToDevice(); }

private:
    // Not owned; the chips' time callbacks read it through this, so it must outlive the bench.
    TVirtualClock& clock_;
    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<TUsbFtdiChip>> chips_;
};

}  // namespace

std::unique_ptr<TD2xxBench> MakeD2xxBench(TVirtualClock& clock)
{
    return std::make_unique<TUsbChipBench>(clock);
}
