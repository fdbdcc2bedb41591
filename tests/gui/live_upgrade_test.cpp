// The window through an upgrade on the simulated device, with its events
// handled inside the sequence's waits: input that arrives during the run is
// dropped (one upgrade, its result shown), a close is refused, a queued
// repaint is painted mid-upgrade, and the window's timer ticks are held until
// the handler has returned, so the sequence keeps its order and its time.
//
// The sequence's waits and the simulated line run on a virtual clock; a hook
// under the window's clock acts at chosen waits, as a user would meanwhile.

#include "gui_support.h"

#include "device/korvat_device.h"
#include "gui/unit1.h"
#include "link/usb_connection.h"
#include "app/programming_sequence.h"
#include "platform/clock.h"
#include "protocol/bootloader_commands.h"
#include "sim_d2xx_control.h"
#include "support/fresh_process.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <functional>
#include <ostream>

namespace {

std::uint64_t VirtualNow(void* context)
{
    return static_cast<TVirtualClock*>(context)->NowMicros();
}

// The virtual clock with a hook that runs before every sleep on it.
class THookedClock final : public TClock {
public:
    explicit THookedClock(TVirtualClock& clock) : clock_(clock) {}
    std::uint64_t NowMicros() override { return clock_.NowMicros(); }
    void SleepMicros(std::uint64_t micros) override
    {
        if (hook) {
            hook();
        }
        clock_.SleepMicros(micros);
    }
    std::function<void()> hook;

private:
    TVirtualClock& clock_;
};

// What the window's backing store holds (what the screen shows), not a fresh
// rendering of the widgets.
QImage OnScreen(TForm1& form)
{
    return form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage Rendered(TForm1& form)
{
    return form.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void Post(QObject* target, QEvent* event)
{
    QCoreApplication::postEvent(target, event);
}

void PostClick(QWidget* button)
{
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    const QPointF global = button->mapToGlobal(at);
    Post(button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    Post(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void PostKey(QWidget* widget, int key)
{
    Post(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, " "));
    Post(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, " "));
}

// A window on the simulated device, driven from its own event loop: a click
// on "Upgrade software" once it is shown, then a wait for the result and for
// a quiet spell after it, then the close.
class LiveUpgrade : public FreshProcessTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ksim::d2xx::SimD2xxAvailable()) << "LD_LIBRARY_PATH lacks the simulated library";
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(&VirtualNow, &clock_);
        EnsureFtdi();
    }
    void TearDown() override
    {
        ResetProcessState();
        ksim::d2xx::SimReset();
        ksim::d2xx::SimSetTimeSource(nullptr, nullptr);
    }

    // Runs the upgrade; returns whether it ended within the bound.
    bool RunUpgrade(TForm1& form)
    {
        enum { WAIT_DEVICE, RUNNING, SETTLING, DONE } step = WAIT_DEVICE;
        QElapsedTimer elapsed;
        elapsed.start();
        QElapsedTimer settling;
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (elapsed.elapsed() > 60000) {
                ADD_FAILURE() << "the upgrade did not finish";
                step = DONE;
            }
            if (!form.isVisible() || !form.InModalLoop() || form.InUpgradeRun()) {
                return;  // a user acts between handlers; the hooks act inside
            }
            if (step == WAIT_DEVICE && form.Button2->isVisible()) {
                step = RUNNING;
                clickedAt = clock_.NowMicros();
                form.Button2->click();
            } else if (step == RUNNING && !form.Timer1->isActive() &&
                       form.Label1->text() != "Programming            ") {
                endedAt = clock_.NowMicros();
                step = SETTLING;
                settling.start();
            } else if (step == SETTLING && settling.elapsed() > 2500) {
                // Long enough for Timer1 and Timer2 to tick: anything queued
                // during the run would have started by now.
                step = DONE;
            }
            if (step == DONE) {
                form.close();
            }
        });
        driver.start();
        form.FormCreate(&form);
        return step == DONE && endedAt != 0;
    }

    // The device records frames once in its bootloader: the first text
    // switches it there, so the other nine texts come before the version
    // request, and a second upgrade would add a second version request.
    static int FramesBeforeVersion(const ksim::KorvatDevice& device)
    {
        int frames = 0;
        for (const ksim::RequestRecord& request : device.Requests()) {
            if (!request.payload.empty() && request.payload[0] == CMD_READ_VERSION) {
                break;
            }
            ++frames;
        }
        return frames;
    }
    static int VersionRequests(const ksim::KorvatDevice& device)
    {
        int requests = 0;
        for (const ksim::RequestRecord& request : device.Requests()) {
            requests += (!request.payload.empty() && request.payload[0] == CMD_READ_VERSION) ? 1 : 0;
        }
        return requests;
    }
    static int BootloaderEntries(const ksim::KorvatDevice& device)
    {
        int entries = 0;
        for (const ksim::ModeChange& change : device.ModeChanges()) {
            entries += change.toBootloader ? 1 : 0;
        }
        return entries;
    }

    TVirtualClock clock_{1'000'000};
    std::uint64_t clickedAt = 0;
    std::uint64_t endedAt = 0;
};

// What arrives during the run, three times in phase 0 and three in phase 1.
struct TMidRunInput {
    const char* name;
    std::function<void(TForm1&)> post;
};

// Names the case in test listings (and so in CTest's test names).
void PrintTo(const TMidRunInput& input, std::ostream* out)
{
    *out << input.name;
}

class LiveUpgradeInput : public LiveUpgrade, public ::testing::WithParamInterface<TMidRunInput> {};

TEST_P(LiveUpgradeInput, IsDroppedAndOneUpgradeShowsItsResult)
{
    THookedClock hooked(clock_);
    TScopedClock scoped(hooked);
    TForm1 form;
    int posted = 0;
    bool hiddenMidRun = false;
    hooked.hook = [&] {
        const bool phase0 = form.Timer1->isActive();
        if (!form.InUpgradeRun() || posted >= 6 || (!phase0 && form.ProgressPosition() < 300 + 100 * posted)) {
            return;
        }
        ++posted;
        GetParam().post(form);
        QTimer::singleShot(0, &form, [&] { hiddenMidRun = hiddenMidRun || !form.isVisible(); });
    };
    ASSERT_TRUE(RunUpgrade(form)) << "the window closed or the upgrade did not end";

    EXPECT_EQ(posted, 6);
    EXPECT_FALSE(hiddenMidRun) << "a close during the run was taken";
    EXPECT_EQ(form.Label1->text(), "Programming Succesfull") << "the result stays: no second upgrade";
    EXPECT_EQ(form.ProgressBar1->value(), 1200);
    const ksim::KorvatDevice* device = ksim::d2xx::SimDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(BootloaderEntries(*device), 1) << "one upgrade";
    EXPECT_EQ(VersionRequests(*device), 1) << "one upgrade";
    EXPECT_EQ(FramesBeforeVersion(*device), ENTER_SENDS - 1) << "no second phase 0";
    EXPECT_FALSE(device->InBootloader()) << "the final command arrived";
}

INSTANTIATE_TEST_SUITE_P(
    MidRun, LiveUpgradeInput,
    ::testing::Values(
        TMidRunInput{"TwoClicksOnUpgradeSoftware", [](TForm1& form) {
                         PostClick(form.Button2);
                         PostClick(form.Button2);
                     }},
        TMidRunInput{"SpaceOnTheFocusedButton", [](TForm1& form) {
                         form.Button2->setFocus();
                         PostKey(form.Button2, Qt::Key_Space);
                     }},
        TMidRunInput{"CloseFromTheWindowSystem", [](TForm1& form) { Post(form.windowHandle(), new QCloseEvent); }},
        TMidRunInput{"CloseOnTheWidget", [](TForm1& form) { Post(&form, new QCloseEvent); }}),
    [](const ::testing::TestParamInfo<TMidRunInput>& info) { return std::string(info.param.name); });

TEST_F(LiveUpgrade, AQueuedRepaintIsPaintedInsideTheWaits)
{
    THookedClock hooked(clock_);
    TScopedClock scoped(hooked);
    TForm1 form;
    enum { BEFORE, MARKED, CHECKED } mark = BEFORE;
    QImage beforeMark;
    QImage onScreen;
    QImage rendered;
    QString label1Then;
    hooked.hook = [&] {
        if (!form.InUpgradeRun() || form.ProgressPosition() < 500 || mark == CHECKED) {
            return;
        }
        if (mark == BEFORE) {
            // A plain QLabel update only queues a repaint, as an uncovered
            // part of the window does. The text fits the label's width.
            beforeMark = OnScreen(form);
            form.Label3->setText("Mid-run mark");
            mark = MARKED;
        } else {
            onScreen = OnScreen(form);
            rendered = Rendered(form);
            label1Then = form.Label1->text();
            mark = CHECKED;
        }
    };
    ASSERT_TRUE(RunUpgrade(form));
    ASSERT_EQ(mark, CHECKED);
    EXPECT_EQ(label1Then, "Programming            ");
    ASSERT_FALSE(onScreen.isNull());
    EXPECT_NE(onScreen, beforeMark) << "the queued repaint was not painted";
    EXPECT_EQ(onScreen, rendered) << "the screen shows the window's current state mid-upgrade";
    onScreen.save(QString(KORVAT_SCREENSHOT_DIR) + "/mid-upgrade-offscreen.png");
}

TEST_F(LiveUpgrade, TimerTicksWaitForTheHandlerAndTheUpgradeKeepsItsTime)
{
    THookedClock hooked(clock_);
    TScopedClock scoped(hooked);
    TForm1 form;
    int timer1TicksInRun = 0;
    int timer2TicksInRun = 0;
    QObject::connect(form.Timer1, &QTimer::timeout, [&] { timer1TicksInRun += form.InUpgradeRun() ? 1 : 0; });
    QObject::connect(form.Timer2, &QTimer::timeout, [&] { timer2TicksInRun += form.InUpgradeRun() ? 1 : 0; });
    bool stalled = false;
    hooked.hook = [&] {
        // Phase 0 takes no real time on the virtual clock; hold its first
        // wait past Timer1's interval (and Timer2's) so both fall due inside.
        if (form.InUpgradeRun() && form.Timer1->isActive() && !stalled) {
            stalled = true;
            QTest::qSleep(1200);
        }
    };
    ASSERT_TRUE(RunUpgrade(form));
    EXPECT_TRUE(stalled);
    EXPECT_EQ(timer1TicksInRun, 0);
    EXPECT_EQ(timer2TicksInRun, 0);
    EXPECT_EQ(form.Label1->text(), "Programming Succesfull");
    const ksim::KorvatDevice* device = ksim::d2xx::SimDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(FramesBeforeVersion(*device), ENTER_SENDS - 1) << "phase 1 began after the tenth text";
    EXPECT_EQ(VersionRequests(*device), 1);
    // The same upgrade with the window blocked (no events in the waits) takes
    // 152.7 s of link time on this device; the waits are the same ones.
    EXPECT_EQ(endedAt - clickedAt, 152'700'000u);
}

}  // namespace
