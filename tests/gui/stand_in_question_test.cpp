// The window's question before writing the stand-in firmware to a device
// that is not the simulated one: asked before the first upgrade, "No"
// sends nothing and changes nothing, "Yes" holds for the rest of the run,
// and the simulated device is never asked about. The device's kind is forced
// through the core's probe; the question answers from a script, as the open
// dialog does, except in one test that closes Qt's own box.

#include "gui_support.h"

#include "app/stand_in_guard.h"
#include "gui/unit1.h"
#include "image/embedded_image.h"
#include "link/byte_link.h"
#include "platform/clock.h"
#include "support/fresh_process.h"
#include "support/virtual_clock.h"

#include <vector>

namespace {

TConnectedDeviceFacts RealUsbDevice()
{
    return TConnectedDeviceFacts{TDeviceRoute::USB, false, false};
}

TConnectedDeviceFacts SimulatedUsbDevice()
{
    return TConnectedDeviceFacts{TDeviceRoute::USB, true, false};
}

// Keeps what the window sends; no reply ever comes.
class TRecordingLink final : public TByteLink {
public:
    int WriteByte(TComHandle, std::uint8_t value) override
    {
        sent.push_back(value);
        return 0;
    }
    int ReadByte(TComHandle, std::uint8_t*) override { return 0; }
    long WriteRaw(TComHandle, const std::uint8_t* data, std::size_t count) override
    {
        sent.insert(sent.end(), data, data + count);
        return static_cast<long>(count);
    }
    int DrainUntilQuiet(TComHandle) override { return 0; }
    std::vector<std::uint8_t> sent;
};

class TScriptedQuestionForm final : public TForm1 {
public:
    bool AskStandInConsent() override
    {
        ++questionsAsked;
        return answer;
    }
    bool answer = false;
    int questionsAsked = 0;
};

class StandInQuestion : public FreshProcessTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(EMBEDDED_IMAGE_IS_STAND_IN) << "this build must carry the stand-in";
        hooks_.InstallLink(&link);
    }

    // A click on "Upgrade software", then Timer1 stopped again so that no
    // phase 1 follows in the test.
    void Click(TForm1& form)
    {
        form.Button2->click();
        form.SetTimer1Enabled(false);
    }

    TVirtualClock clock;
    TScopedClock scopedClock{clock};
    TRecordingLink link;
};

TEST_F(StandInQuestion, NoSendsNothingAndYesHoldsForTheRun)
{
    InstallConnectedDeviceProbe(&RealUsbDevice);
    TScriptedQuestionForm form;
    form.ShowButton2(true);
    const QString label1Before = form.Label1->text();

    form.answer = false;
    Click(form);
    EXPECT_EQ(form.questionsAsked, 1);
    EXPECT_TRUE(link.sent.empty()) << "a No sends nothing";
    EXPECT_EQ(form.Label1->text(), label1Before);
    EXPECT_FALSE(form.Label1->isVisibleTo(&form));
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_FALSE(form.StandInConsentGiven());

    // A No is not remembered: the next click asks again.
    Click(form);
    EXPECT_EQ(form.questionsAsked, 2);
    EXPECT_TRUE(link.sent.empty());

    form.answer = true;
    Click(form);
    EXPECT_EQ(form.questionsAsked, 3);
    EXPECT_TRUE(form.StandInConsentGiven());
    const std::size_t sentByFirstUpgrade = link.sent.size();
    EXPECT_GT(sentByFirstUpgrade, 0u) << "a Yes starts the upgrade";

    // Asked once: later upgrades of this run go ahead without a question.
    Click(form);
    EXPECT_EQ(form.questionsAsked, 3);
    EXPECT_GT(link.sent.size(), sentByFirstUpgrade);
}

// Button1's program-memory pass writes the image as well.
TEST_F(StandInQuestion, TheProgramMemoryPassAloneIsAskedAboutToo)
{
    InstallConnectedDeviceProbe(&RealUsbDevice);
    TScriptedQuestionForm form;
    form.answer = false;
    form.Button1->click();
    EXPECT_EQ(form.questionsAsked, 1);
    EXPECT_TRUE(link.sent.empty()) << "a No sends nothing";
    EXPECT_EQ(form.ProgressBar1->value(), 0);
}

TEST_F(StandInQuestion, TheSimulatedDeviceIsNeverAskedAbout)
{
    InstallConnectedDeviceProbe(&SimulatedUsbDevice);
    TScriptedQuestionForm form;
    form.ShowButton2(true);
    Click(form);
    EXPECT_EQ(form.questionsAsked, 0);
    EXPECT_GT(link.sent.size(), 0u);
}

TEST_F(StandInQuestion, QtsQuestionBoxClosedUnansweredIsANo)
{
    InstallConnectedDeviceProbe(&RealUsbDevice);
    TForm1 form;
    form.show();
    form.ShowButton2(true);
    TMessageBoxCloser closer;
    bool clicked = false;
    QTimer::singleShot(0, &form, [&] {
        Click(form);
        clicked = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return clicked; }));
    EXPECT_EQ(closer.closed, 1);
    EXPECT_EQ(closer.icon, QMessageBox::Question);
    EXPECT_EQ(closer.title, FORM1_CAPTION);
    // It speaks to an end user: what this copy is and what to ask for, no build option.
    EXPECT_TRUE(closer.text.contains("stand-in firmware for testing")) << closer.text.toStdString();
    EXPECT_TRUE(closer.text.contains("made with the device's firmware")) << closer.text.toStdString();
    EXPECT_FALSE(closer.text.contains("-D")) << closer.text.toStdString();
    EXPECT_TRUE(closer.text.contains("unable to start")) << closer.text.toStdString();
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(form.StandInConsentGiven());
}

}  // namespace
