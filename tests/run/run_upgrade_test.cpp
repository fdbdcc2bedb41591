// One upgrade run as a front end makes it, against the simulated D2XX
// library on the virtual clock: what the observer hears and in which order,
// and the report of each way a run ends.

#include "app/upgrade_runner.h"
#include "image/embedded_image.h"
#include "run/run_upgrade.h"
#include "support/simulated_usb_test.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes down what the run tells, one word each; can request the stop when
// a stage begins.
class TEventLog final : public TRunObserver {
public:
    explicit TEventLog(TStopToken& stop) : stop_(stop) {}

    void PortFound(const TSerialDeviceInfo& device) override { events.push_back("found " + device.deviceNode); }
    void RouteChosen(const TRouteChoice& choice) override { events.push_back("route " + choice.route); }
    void Connected(const std::string& port) override { events.push_back("connected " + port); }
    void Starting(const std::string&) override { events.push_back("starting"); }
    void StageStarted(TProgrammingStage stage) override
    {
        if (events.back() != "stage") {
            events.push_back("stage");
        }
        if (stopAt && stage == *stopAt) {
            stop_.Request(15);
        }
    }
    void RequestAddressed(std::uint32_t) override { ++addressed; }
    void RequestRetried(const std::vector<std::uint8_t>&, int) override { ++retried; }
    void Ended() override { events.push_back("ended"); }

    std::vector<std::string> events;
    int addressed = 0;
    int retried = 0;
    std::optional<TProgrammingStage> stopAt;

private:
    TStopToken& stop_;
};

class RunUpgrade : public SimulatedUsbTest {
protected:
    void SetUp() override
    {
        SimulatedUsbTest::SetUp();
        hooks_.InstallWindow(&window);
        ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
        SetFastLink(true);
        request.route.usbOnly = true;  // no tty search: the simulated library alone
        request.window = &window;
        request.trace = &trace;
        request.place = "USB";
        request.fast = true;
        request.allowStandIn = true;
        request.wantDeviceSerial = true;
    }

    TRunResult Run() { return UpgradeDevice(request, log, stop); }

    std::string LastTraceLine() const
    {
        std::istringstream lines(trace.str());
        std::string last;
        for (std::string line; std::getline(lines, line);) {
            last = line;
        }
        return last;
    }

    TWindowState window;
    std::ostringstream trace;
    TRunRequest request;
    TStopToken stop;
    TEventLog log{stop};
};

TEST_F(RunUpgrade, ARunToItsEndTellsEachStepInOrderAndReportsTheLink)
{
    const TRunResult result = Run();
    ASSERT_EQ(result.outcome, TRunOutcome::SUCCEEDED);
    EXPECT_TRUE(result.sequenceSucceeded);
    EXPECT_EQ(log.events, (std::vector<std::string>{"route USB", "connected ", "starting", "stage",
                                                     "ended"}));
    EXPECT_GT(log.addressed, 0);
    EXPECT_EQ(log.retried, 0);
    EXPECT_EQ(result.port, "");
    EXPECT_EQ(result.deviceSerial, "KV000001");
    EXPECT_EQ(result.resultText, "Programming Succesfull");
    EXPECT_EQ(result.attempts, 1);
    EXPECT_GT(result.counts.bytesSent, 0u);
    EXPECT_GT(result.counts.bytesReceived, 0u);
    EXPECT_TRUE(LastTraceLine().ends_with(" = Programming Succesfull")) << LastTraceLine();
    EXPECT_NE(trace.str().find("# "), std::string::npos) << "the header";
}

TEST_F(RunUpgrade, NoRouteSaysWhatD2xxFound)
{
    const struct {
        const char* name;
        std::vector<std::string> devices;
        std::string serial;
        TUsbResult usb;
        std::vector<std::string> targets;
        std::string description;
    } cases[] = {
        {"none", {}, "", TUsbResult::NOT_REACHED, {}, ""},
        {"several", {"Nembra", "Nembra"}, "", TUsbResult::SEVERAL, {"KV000001", "KV000002"}, ""},
        {"no such serial", {"Nembra"}, "KV999999", TUsbResult::NO_SUCH_SERIAL, {}, ""},
        {"not the target", {"Other", "Nembra"}, "KV000001", TUsbResult::NOT_TARGET, {}, "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualClockNow, &clock);
        ksim::d2xx::SimSetDevices(c.devices);
        ResetLinkState();
        log.events.clear();
        request.route.serial = c.serial;
        const TRunResult result = Run();
        EXPECT_EQ(result.outcome, TRunOutcome::NO_ROUTE);
        EXPECT_EQ(result.route.outcome, TRouteOutcome::USB_FAILED);
        EXPECT_EQ(result.route.route, "USB");
        EXPECT_EQ(result.route.usb.result, c.usb);
        EXPECT_EQ(result.route.usb.targetSerials, c.targets);
        EXPECT_EQ(result.route.usb.description, c.description);
        EXPECT_EQ(result.stopReason, 0);
        EXPECT_EQ(log.events, std::vector<std::string>{"route USB"});
        EXPECT_TRUE(trace.str().empty()) << "no trace before a device is open";
    }
}

TEST_F(RunUpgrade, AStopWhileConnectingSendsNothing)
{
    stop.Request(2);
    const TRunResult result = Run();
    EXPECT_EQ(result.outcome, TRunOutcome::STOPPED_BEFORE_SENDING);
    EXPECT_EQ(result.stopReason, 2);
    EXPECT_EQ(log.events, std::vector<std::string>{"route USB"});
    EXPECT_FALSE(Device().InBootloader());
    EXPECT_TRUE(Device().Requests().empty());
}

TEST_F(RunUpgrade, AStopMidRunEndsAtTheNextRequestAndSaysWhere)
{
    log.stopAt = TProgrammingStage::ERASE;
    request.stopName = [](int reason) { return "signal " + std::to_string(reason); };
    const TRunResult result = Run();
    ASSERT_EQ(result.outcome, TRunOutcome::STOPPED);
    EXPECT_EQ(result.stopReason, 15);
    EXPECT_EQ(result.stoppedStage, TProgrammingStage::ERASE);
    EXPECT_EQ(result.enterTextsSent, 10);
    EXPECT_FALSE(result.sequenceSucceeded);
    EXPECT_EQ(result.failure.step, TFailureStep::ERASE);
    EXPECT_FALSE(FailedBeforeTheFirstErase(result));
    EXPECT_FALSE(DeviceNeverAnswered(result));
    EXPECT_EQ(log.events.back(), "ended");
    EXPECT_TRUE(LastTraceLine().ends_with(" ! stopped by signal 15")) << LastTraceLine();
}

TEST_F(RunUpgrade, ASilentDeviceFailsBeforeTheFirstEraseAndNeverAnswered)
{
    Device().Faults().withholdNextReplies = 1000;  // nothing behind the port answers
    const TRunResult result = Run();
    ASSERT_EQ(result.outcome, TRunOutcome::FAILED);
    EXPECT_EQ(result.failure.step, TFailureStep::VERSION);
    EXPECT_TRUE(FailedBeforeTheFirstErase(result));
    EXPECT_TRUE(DeviceNeverAnswered(result));
    EXPECT_EQ(result.counts.bytesReceived, 0u);
}

}  // namespace
