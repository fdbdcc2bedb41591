// The window under the offscreen platform: every control's initial state,
// the window's frame, the rules the wrapped controls keep, the two-loop
// lifecycle, and what happens to an exception in a handler.

#include "gui_support.h"

#include "app/form1_layout.h"
#include "app/form1_place.h"
#include "app/window_events.h"
#include "gui/unit1.h"
#include "image/embedded_image.h"
#include "image/image_table.h"
#include "link/byte_link.h"
#include "link/usb_connection.h"
#include "platform/clock.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// Checks the Qt window from its constructor's result to its whole lifetime. The Window fixture
// builds a form for each test but neither shows it nor calls FormCreate, so tests of the initial
// state see the constructor's work alone. Tests that need painting, timer ticks or message boxes
// show the form and turn the event loop in bounded waits, and the lifecycle test lets
// RunApplication make and destroy its own form. Form1, UsbDetectionDone, imageCount and the
// installed byte link are shared by the whole process, so tests reset or restore what they depend
// on.
class Window : public ::testing::Test {
protected:
    void SetUp() override { form = std::make_unique<TForm1>(); }
    void TearDown() override { form.reset(); }

    std::unique_ptr<TForm1> form;
};

struct TControlCase {
    const char* name;
    QRect place;          // width/height -1: sized to its text
    QString text;
    bool shown;
    int fontPixels;
};

// Gives an empty string for any other kind of widget, which is why the progress bar and the memo
// have "" in the table below.
QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        return c->currentText();
    }
    return {};
}

TEST_F(Window, EveryControlStartsInItsPlace)
{
    // Places are relative to the form. Memo1 starts at y 224, below the form's height of 103, so
    // it counts as shown although it lies outside the visible area.
    const TControlCase cases[] = {
        {"Label3", {24, 24, -1, -1}, QString(21, ' '), true, 11},
        {"Button2", {136, 16, 97, 25}, "Upgrade software", false, 11},
        {"ComboBox1", {8, 48, 97, 24}, "Port Select", false, 15},
        {"Label1", {16, 56, -1, -1}, QString(15, '-'), false, 15},
        {"Label2", {152, 56, -1, -1}, "Change COM", false, 15},
        {"ProgressBar1", {8, 80, 233, 17}, "", true, 11},
        {"Button14", {8, 120, 75, 25}, "open", true, 11},
        {"Button1", {160, 120, 75, 25}, "Button1", true, 11},
        {"Memo1", {0, 224, 353, 89}, "", true, 11},
    };
    for (const TControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->pos(), c.place.topLeft());
        // A width of -1 marks a label whose size depends on the font, so it is compared with its
        // size hint instead of fixed numbers.
        if (c.place.width() >= 0) {
            EXPECT_EQ(w->size(), c.place.size());
        } else {
            EXPECT_EQ(w->size(), w->sizeHint()) << "a label is as large as its text";
        }
        EXPECT_EQ(TextOf(w), c.text);
        // The form is never shown here, so the control's own hidden flag is read; isVisible()
        // would be false throughout.
        EXPECT_EQ(!w->isHidden(), c.shown);
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(w->font().pixelSize(), c.fontPixels);
        EXPECT_EQ(w->font().family(), "MS Sans Serif");
    }
}

// Where fonts-wine is installed, the window gets the face its layout was
// drawn for, with its metrics: a 13-pixel line, "Upgrade software" leaves
// its button's edges free (a substitute such as DejaVu Sans filled all 97
// pixels, and made "USB Connected" 82 pixels wide).
TEST(WindowFonts, MsSansSerifFromWineGivesTheLayoutsMetrics)
{
    if (!std::ifstream(WINE_MS_SANS_SERIF).good()) {
        GTEST_SKIP() << WINE_MS_SANS_SERIF << " is missing (Debian's fonts-wine)";
    }
    ASSERT_TRUE(LoadWindowFonts());
    QFont window(form1::FONT_FACE);
    window.setPixelSize(form1::WINDOW_FONT_PIXELS);
    // QFontInfo reports the font actually matched, not the one asked for, so a silent substitution
    // fails here before the widths are measured.
    EXPECT_EQ(QFontInfo(window).family(), form1::FONT_FACE);
    QFont large(form1::FONT_FACE);
    large.setPixelSize(form1::LARGE_FONT_PIXELS);
    EXPECT_EQ(QFontInfo(large).family(), form1::FONT_FACE);
    const int upgrade = QFontMetrics(window).horizontalAdvance("Upgrade software");
    const int connected = QFontMetrics(window).horizontalAdvance("USB Connected");
    std::printf("\"Upgrade software\": %d px, \"USB Connected\": %d px, line %d px\n", upgrade, connected,
                QFontMetrics(window).height());
    // MS Sans Serif 8 pt's cell is 13 pixels high; its text leaves the
    // button's edges free.
    EXPECT_EQ(QFontMetrics(window).height(), 13);
    // Leaves at least 8 pixels free in all: on a button 97 pixels wide the text may take 89.
    EXPECT_LE(upgrade, form1::BUTTON2.width - 8);
    EXPECT_LT(connected, 82);
}

TEST_F(Window, FrameCaptionAndBackground)
{
    EXPECT_EQ(form->windowTitle(), "Korvat Firmware 1V03");
    // Where the layout's place falls on this screen (app/form1_place.h).
    const QRect work = form->screen()->availableGeometry();
    const form1::TOrigin origin =
        form1::WindowOrigin({work.x(), work.y(), work.width(), work.height()}, 249, 103, 249, 103);
    EXPECT_EQ(form->pos(), QPoint(origin.left, origin.top));
    EXPECT_EQ(form->size(), QSize(249, 103));
    EXPECT_EQ(form->minimumSize(), QSize(249, 103));
    EXPECT_EQ(form->maximumSize(), QSize(249, 103)) << "not resizable";
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(32, 32)));
    EXPECT_EQ(Form1, form.get());
    EXPECT_EQ(WindowOps, static_cast<TWindowOperations*>(form.get()));
}

TEST_F(Window, ResultLabelsAreRedAndTheStatusLineIsPlain)
{
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(form->Label2->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // Compared with the form's own colour rather than a fixed one, since the plain text colour
    // depends on the platform's palette.
    EXPECT_EQ(form->Label3->palette().color(QPalette::WindowText), form->palette().color(QPalette::WindowText));
}

TEST_F(Window, ComboMemoProgressAndTimersStartAsDescribed)
{
    QComboBox* combo = form->ComboBox1;
    EXPECT_TRUE(combo->isEditable());
    ASSERT_EQ(combo->count(), 11);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(combo->itemText(i), QString("COM%1").arg(i + 1));
    }
    // No entry is selected: "Port Select" is only text in the editable field, not one of the
    // eleven items.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(form->ComboBox1ItemIndex(), -1);
    EXPECT_EQ(combo->maxVisibleItems(), 8);

    const auto lines = form->Memo1Lines();
    EXPECT_EQ(lines, EmbeddedFirmwareLines());
    EXPECT_EQ(lines.size(), 535u);
    EXPECT_EQ(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(form->Memo1->isReadOnly());

    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 1200);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_TRUE(form->ProgressBar1->toolTip().isEmpty());

    EXPECT_EQ(form->Timer1->interval(), 1000);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer2->interval(), 1000);
    // Timer2 runs from construction, while Timer1 waits to be enabled.
    EXPECT_TRUE(form->Timer2->isActive());
}

TEST_F(Window, TabOrderRunsComboMemoOpenProgressUpgradeButton1)
{
    const std::vector<QWidget*> order = {form->ComboBox1, form->Memo1, form->Button14,
                                         form->ProgressBar1, form->Button2, form->Button1};
    // The focus chain holds every widget (labels, the controls' insides);
    // the tab stops must come in this order along it, once round.
    std::vector<QWidget*> seen;
    QWidget* w = form->ComboBox1;
    // The focus chain is a ring, so walking it has no natural end. The bound of 200 steps stops
    // the walk if a tab stop is missing; seen then stays shorter than order and the comparison
    // fails.
    for (int step = 0; step < 200 && seen.size() < order.size(); ++step, w = w->nextInFocusChain()) {
        if (std::find(order.begin(), order.end(), w) != order.end() &&
            std::find(seen.begin(), seen.end(), w) == seen.end()) {
            seen.push_back(w);
        }
    }
    EXPECT_EQ(seen, order);
}

TEST_F(Window, WrappedControlsKeepTheWindowsRules)
{
    // Positions are clamped to the bar's range of 0 to 1200: 1500 becomes 1200 and -3 becomes 0.
    // QProgressBar by itself ignores a value outside its range.
    form->SetProgressPosition(1500);
    EXPECT_EQ(form->ProgressPosition(), 1200);
    form->SetProgressPosition(-3);
    EXPECT_EQ(form->ProgressPosition(), 0);

    const int before = form->Label1->width();
    form->SetLabel1Text("Programming Succesfull");
    // The label must be resized with each new text, or the longer result would be cut off at the
    // old width.
    EXPECT_EQ(form->Label1->size(), form->Label1->sizeHint());
    EXPECT_GT(form->Label1->width(), before);
    form->SetLabel1Color(clBlue);
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    form->SetLabel1Color(clRed);
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    form->SetTimer1Enabled(true);
    QTest::qWait(300);
    form->SetTimer1Enabled(true);  // must not start the interval again
    // After 300 ms of a 1000 ms interval about 700 ms remain. The limit of 850 lies between that
    // and the 1000 of a restart, with room for a slow machine.
    EXPECT_LT(form->Timer1->remainingTime(), 850);  // restarted would be about 1000
    form->SetTimer1Enabled(false);
    EXPECT_FALSE(form->Timer1->isActive());
    form->SetTimer1Enabled(true);  // a disabled timer starts afresh
    EXPECT_GT(form->Timer1->remainingTime(), 850);
    form->SetTimer1Enabled(false);
}

// Counts the paint events a widget receives.
class TPaintCounter : public QObject {
public:
    // The counter only watches and does not own the widget. Qt drops the filter by itself when the
    // counter is destroyed.
    explicit TPaintCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
        }
        // Returning false passes the event on, so the widget still paints as usual.
        return false;
    }
    int paints = 0;
};

TEST_F(Window, LabelAndProgressRepaintAtOnceWhileTheLoopIsBlocked)
{
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return form->isVisible(); }));
    // Lets the paints caused by showing the window finish before counting starts, so that the
    // counts below come from the setters alone.
    QTest::qWait(50);
    TPaintCounter label(form->Label1);
    TPaintCounter bar(form->ProgressBar1);
    // No event loop turns in here, as in a blocking upgrade: only an
    // immediate repaint reaches the screen.
    form->ShowLabel1(true);
    // Each count is kept before the next setter runs, so the checks can tell which call failed to
    // repaint. With one total at the end, a single repaint could hide two missing ones.
    const int shown = label.paints;
    form->SetLabel1Text("Programming Succesfull");
    const int texted = label.paints;
    form->SetLabel1Color(clBlue);
    form->SetProgressPosition(600);
    EXPECT_GT(shown, 0);
    EXPECT_GT(texted, shown);
    EXPECT_GT(label.paints, texted);
    EXPECT_GT(bar.paints, 0);
}

TEST(WindowTimer2, NoTickBeforeTheWindowIsFirstShown)
{
    // The flag belongs to the process and may have been left set by an earlier test.
    UsbDetectionDone = false;
    TForm1 form;
    // qWait turns the event loop, so a tick that is due after 1000 ms would really be delivered
    // within these 1300 ms.
    QTest::qWait(1300);  // Timer2 falls due while the window is hidden
    EXPECT_FALSE(UsbDetectionDone) << "the tick waits for the window";
    form.show();
    EXPECT_TRUE(WaitUntil([] { return UsbDetectionDone; }));
}

// RunApplication blocks until both loops have ended, so a timer made beforehand acts as the user
// from inside them. It closes the window once in the modal loop and once in the main loop, and
// notes what it saw for the checks afterwards.
TEST(WindowLifecycle, FirstCloseComesBackSecondCloseEnds)
{
    enum { MODAL, CLOSED_ONCE, MAIN, DONE } step = MODAL;
    bool modalSeen = false;
    bool mainSeen = false;
    QPoint modalPlace;
    QPoint mainPlace;
    QTimer driver;
    driver.setInterval(50);
    QElapsedTimer elapsed;
    elapsed.start();
    bool timedOut = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // The timer also ticks before the form exists and between the two loops, when there is
        // nothing to act on.
        if (Form1 == nullptr || !Form1->isVisible()) {
            return;
        }
        // Without this limit a wrong state would leave the test inside RunApplication for good.
        // The close is repeated on later ticks, since one close ends only one loop.
        if (elapsed.elapsed() > 20000) {
            timedOut = true;  // close until both loops have ended
            Form1->close();
            return;
        }
        if (step == MODAL && Form1->InModalLoop()) {
            modalSeen = true;
            modalPlace = Form1->pos();
            // Changes something visible, so that the second loop can show it has the same form and
            // not a new one.
            Form1->SetLabel1Text("kept");
            step = CLOSED_ONCE;
            Form1->close();
        } else if (step == CLOSED_ONCE && !Form1->InModalLoop()) {
            mainSeen = true;
            mainPlace = Form1->pos();
            EXPECT_EQ(Form1->Label1->text(), "kept") << "the same window, as the loop left it";
            step = DONE;
            Form1->close();
        }
    });
    driver.start();
    EXPECT_EQ(RunApplication(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(modalSeen);
    EXPECT_TRUE(mainSeen);
    EXPECT_EQ(mainPlace, modalPlace);
    // The form is destroyed before RunApplication returns, and the global pointer is cleared with
    // it.
    EXPECT_EQ(Form1, nullptr);
}

// A link that throws, standing in for the platform failing under a handler.
class TThrowingLink final : public TByteLink {
public:
    int WriteByte(TComHandle, std::uint8_t) override { throw std::runtime_error("the link broke down"); }
    int ReadByte(TComHandle, std::uint8_t*) override { return 0; }
    long WriteRaw(TComHandle, const std::uint8_t*, std::size_t) override { return -1; }
    int DrainUntilQuiet(TComHandle) override { return 0; }
};

TEST_F(Window, ExceptionInAHandlerIsShownAndTheLoopGoesOn)
{
    TVirtualClock clock;
    TScopedClock scopedClock(clock);
    TThrowingLink link;
    // The link lives on this test's stack, so the previous one must be put back before the test
    // ends. The wait below uses EXPECT, not ASSERT, so that a failure still reaches that line.
    TByteLink* previous = InstallByteLink(&link);
    form->show();
    form->ShowButton2(true);
    // Must exist before the click: the error box is modal and would otherwise wait for a user.
    TMessageBoxCloser closer;
    bool later = false;
    // The click is queued so that it runs from the event loop, as a real one does, and not
    // directly from the test body.
    QTimer::singleShot(0, form.get(), [&] { form->Button2->click(); });
    // Proves that the loop survives: this timer has to fire as well as the box being closed.
    QTimer::singleShot(50, form.get(), [&] { later = true; });
    EXPECT_TRUE(WaitUntil([&] { return closer.closed == 1 && later; }));
    InstallByteLink(previous);
    EXPECT_EQ(closer.text, "the link broke down");
    EXPECT_EQ(closer.icon, QMessageBox::Critical);
    // The handler stopped at the first send: Timer1 was never enabled.
    EXPECT_FALSE(form->Timer1->isActive());
    // The text set before the first send stays: "Programming" and 12 spaces, 23 characters in all.
    EXPECT_EQ(form->Label1->text().toStdString(), std::string("Programming") + std::string(12, ' '));
}

// The open dialog itself is Qt's; what the handler does with its answer is
// ours. A window whose dialog answers from a script shows it.
class TScriptedDialogForm final : public TForm1 {
public:
    // An empty answer plays the part of Cancel: it returns false and leaves the path alone.
    bool RunOpenDialog1(std::string* path) override
    {
        ++dialogsRun;
        if (answer.empty()) {
            return false;
        }
        *path = answer;
        return true;
    }
    std::string answer;
    int dialogsRun = 0;
};

// Each test starts from an empty table and gives back the one it found.
class WindowOpenButton : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        countBefore_ = imageCount;
        imageCount = 0;
    }
    void TearDown() override { imageCount = countBefore_; }
    std::string Write(const char* name, const char* text)
    {
        const std::string path = dir_.filePath(name).toStdString();
        std::ofstream(path) << text;
        return path;
    }

private:
    QTemporaryDir dir_;
    std::int32_t countBefore_ = 0;
};

TEST_F(WindowOpenButton, AppendsTheChosenFileAndACancelChangesNothing)
{
    // Two bytes at 0x1000, then the end record.
    const std::string path = Write("extra.hex", ":02100000ABCD76\n:00000001FF\n");
    TScriptedDialogForm form;
    form.Button14->click();  // cancelled
    EXPECT_EQ(form.dialogsRun, 1);
    EXPECT_EQ(imageCount, 0);

    form.answer = path;
    form.Button14->click();
    EXPECT_EQ(form.dialogsRun, 2);
    ASSERT_EQ(imageCount, 2);
    EXPECT_EQ(ImageTable[0].address, 0x1000u);
    EXPECT_EQ(ImageTable[0].value, 0xAB);
    EXPECT_EQ(ImageTable[1].value, 0xCD);
    // The window shows nothing of a load.
    EXPECT_FALSE(form.Label1->isVisibleTo(&form));
}

TEST_F(WindowOpenButton, RefusesARecordNoRequestCanAddress)
{
    // 0x1000100: a request cut to 24 bits would name 0x000100, the bootloader's.
    const std::string path =
        Write("high.hex", ":020000040100F9\n:04010000DEADBEEFC3\n:00000001FF\n");
    TScriptedDialogForm form;
    form.answer = Write("extra.hex", ":02100000ABCD76\n:00000001FF\n");
    form.Button14->click();
    ASSERT_EQ(imageCount, 2);

    form.answer = path;
    testing::internal::CaptureStderr();
    form.Button14->click();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(imageCount, 2) << "the table is as it was";
    EXPECT_EQ(err, std::string(WINDOW_NOTICE_PREFIX) + path +
                       ":2: data record at 0x01000100 (4 bytes) reaches past 0xFFFFF8, the last "
                       "address an 8-byte write can start at within a request's 24-bit "
                       "addresses: cut to 24 bits, its write would reach 0x000100\n");
    EXPECT_FALSE(form.Label1->isVisibleTo(&form));
}

// A build with trusted keys takes an opened file only with a good
// signature beside it: the open button's handler with the build's keys
// (here key A of the signature fixtures, as KORVAT_TRUSTED_KEYS would give).
TEST_F(WindowOpenButton, WithTrustedKeysAFileWithoutAGoodSignatureIsNotTaken)
{
    const std::string dir = KORVAT_SIGNATURES_DIR;
    const std::vector<std::string> keys = {dir + "/key-a.pub"};
    TScriptedDialogForm form;
    form.answer = dir + "/altered.hex";  // its release.hex.minisig is not beside it
    testing::internal::CaptureStderr();
    AddImageFileFromDialog(keys);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(imageCount, 0) << "the table is as it was";
    EXPECT_EQ(err, std::string(WINDOW_NOTICE_PREFIX) + form.answer + ": the signature " +
                       form.answer + ".minisig cannot be read: cannot open: " +
                       std::strerror(ENOENT) + "\n");
    EXPECT_FALSE(form.Label1->isVisibleTo(&form));

    // Signed, it is taken as the button takes any file.
    form.answer = dir + "/release.hex";
    testing::internal::CaptureStderr();
    AddImageFileFromDialog(keys);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    ASSERT_EQ(imageCount, 32);
    EXPECT_EQ(ImageTable[0].address, 0x400u);
}

}  // namespace
