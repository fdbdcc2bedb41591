// The window on a real X desktop through a whole upgrade: Xvfb with openbox,
// a window manager that pings a window it asks to close (_NET_WM_PING) and
// marks it "Not Responding" when the ping goes unanswered. Once connected, the
// frame it asks for is checked (no minimise or maximise). Against the
// simulated device, with the original timing (about three minutes), while the
// upgrade runs: a green window is moved over ours and away again, "Upgrade
// software" is clicked twice, keys are pressed, our window is moved and a
// close is asked for.
// Then: openbox never marked the window, the process lived on and its window
// stayed, the uncovered area was repainted (no green left), the labels on the
// screen are the current ones, one upgrade ran and its result stays shown.
//
// The screenshots are kept in the build tree (desktop-screenshots/). Every
// wait is bounded; Xvfb, openbox and the clients are ended on every way out.
// Skipped, with the reason, where a tool is missing or Xvfb cannot start.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// KORVAT_DESKTOP_PROGRAM runs another build of the window under the same
// checks (an older one, say, to see that the test catches a blocked window);
// its screenshots go beside the usual ones.
const char* const OTHER_PROGRAM = std::getenv("KORVAT_DESKTOP_PROGRAM");
const bool RUN_OTHER = OTHER_PROGRAM != nullptr && *OTHER_PROGRAM != '\0';
const std::string SHOT_DIR = std::string(KORVAT_DESKTOP_SHOT_DIR) + (RUN_OTHER ? "-other" : "");

// ---- processes ---------------------------------------------------------------

// A child process that is ended (SIGTERM, then SIGKILL) when it goes out of
// scope. Its output goes to `logPath`.
class TChild {
public:
    TChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           const std::string& logPath, int keepFd = -1)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0) {
                dup2(null, STDIN_FILENO);
            }
            if (keepFd >= 0) {
                fcntl(keepFd, F_SETFD, 0);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~TChild() { Stop(); }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Whether it still runs; reaps it when it has ended.
    bool Alive()
    {
        if (pid_ <= 0 || exited_) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // Waits at most `limit` for it to end by itself; its wait status or -1.
    int WaitExit(Clock::duration limit)
    {
        const auto end = Clock::now() + limit;
        while (Alive() && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        return Alive() ? -1 : status_;
    }
    void Stop()
    {
        if (!Alive()) {
            return;
        }
        kill(pid_, SIGTERM);
        if (WaitExit(3s) == -1 && Alive()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            exited_ = true;
        }
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

// Runs a short X client command (bounded by coreutils' timeout); its output.
std::string RunX(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen(("timeout 20 " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

bool HaveTool(const std::string& name)
{
    int status = 0;
    RunX("sh -c 'command -v " + name + "'", &status);
    return status == 0;
}

bool WaitFor(const std::function<bool()>& done, Clock::duration limit, Clock::duration poll = 200ms)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// ---- what the screen shows ----------------------------------------------------

// Places in the window's client area (the window's own layout).
const QRect LABEL1_BAND(16, 56, 249 - 16, 16);
const QRect BUTTON2_RECT(136, 16, 97, 25);
const QRect PROGRESS_RECT(8, 80, 233, 17);
const QRect CLIENT_RECT(0, 0, 249, 103);

bool Bluish(QRgb p) { return qBlue(p) > 150 && qRed(p) < 90 && qGreen(p) < 90; }
bool Reddish(QRgb p) { return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90; }
bool Green(QRgb p) { return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60; }

struct TReading {
    bool valid = false;
    int label1BlueRight = -1;  // rightmost blue pixel of Label1, -1 if none
    int label1Red = 0;         // red pixels in Label1's band
    int button2Pixels = 0;     // pixels in Button2's place unlike the face
    double progress = 0;       // filled share of the bar
    int green = 0;             // green pixels anywhere in the client area
};

TReading Read(const QImage& screen, QPoint origin)
{
    TReading r;
    if (screen.isNull()) {
        return r;
    }
    const QImage client = screen.copy(QRect(origin, CLIENT_RECT.size()));
    r.valid = true;
    const QRgb face = client.pixel(4, 4);
    for (int y = 0; y < client.height(); ++y) {
        for (int x = 0; x < client.width(); ++x) {
            const QRgb p = client.pixel(x, y);
            r.green += Green(p) ? 1 : 0;
            if (LABEL1_BAND.contains(x, y)) {
                if (Bluish(p)) {
                    r.label1BlueRight = std::max(r.label1BlueRight, x);
                }
                r.label1Red += Reddish(p) ? 1 : 0;
            }
            if (BUTTON2_RECT.contains(x, y) && p != face) {
                ++r.button2Pixels;
            }
        }
    }
    // The bar's chunk is the highlight colour, a strong blue beside the
    // pale groove; read along the bar's middle row.
    const int y = PROGRESS_RECT.center().y();
    const int left = PROGRESS_RECT.left() + 3;
    const int right = PROGRESS_RECT.right() - 3;
    int filled = 0;
    for (int x = left; x <= right; ++x) {
        const QRgb p = client.pixel(x, y);
        filled += qBlue(p) - qRed(p) > 60 ? 1 : 0;
    }
    r.progress = static_cast<double>(filled) / (right - left + 1);
    return r;
}

QImage Shot(const std::string& name)
{
    const std::string path = SHOT_DIR + "/" + name;
    RunX("import -window root " + path);
    QImage image(QString::fromStdString(path));
    return image.convertToFormat(QImage::Format_RGB32);
}

std::string Describe(const TReading& r)
{
    char text[200];
    std::snprintf(text, sizeof text, "label1 blue right %d, red %d, button2 %d, progress %.3f, green %d",
                  r.label1BlueRight, r.label1Red, r.button2Pixels, r.progress, r.green);
    return text;
}

// ---- the desktop --------------------------------------------------------------

class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xmessage", "import"}) {
            if (!HaveTool(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/setup test installs it)";
            }
        }
        QDir().mkpath(QString::fromStdString(SHOT_DIR));
        char dir[] = "/tmp/korvat-desktop-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tmp_ = dir;

        // Xvfb picks a free display and writes its number to the pipe.
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        xvfb_ = std::make_unique<TChild>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp"},
            std::map<std::string, std::string>{}, SHOT_DIR + "/xvfb.log", fds[1]);
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto end = Clock::now() + 15s;
        while (Clock::now() < end && poll(&pfd, 1, 200) >= 0) {
            char c = 0;
            if ((pfd.revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            if (read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (number.empty() || !xvfb_->Alive()) {
            GTEST_SKIP() << "Xvfb could not start (see " << SHOT_DIR << "/xvfb.log)";
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        std::printf("desktop on %s\n", display_.c_str());

        openbox_ = std::make_unique<TChild>(std::vector<std::string>{"openbox"},
                                            std::map<std::string, std::string>{{"DISPLAY", display_}},
                                            SHOT_DIR + "/openbox.log");
        ASSERT_TRUE(WaitFor([] { return RunX("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                                        std::string::npos; },
                            15s))
            << "openbox did not come up";
    }

    void TearDown() override
    {
        // Clients first, then the window manager, then the server.
        extra_.reset();
        program_.reset();
        openbox_.reset();
        xvfb_.reset();
        if (!tmp_.empty()) {
            RunX("rm -rf " + tmp_);
        }
    }

    std::string tmp_;
    std::string display_;
    std::unique_ptr<TChild> xvfb_;
    std::unique_ptr<TChild> openbox_;
    std::unique_ptr<TChild> program_;
    std::unique_ptr<TChild> extra_;
};

std::string FirstWindow(const std::string& name)
{
    const std::string out = RunX("xdotool search --onlyvisible --name '" + name + "'");
    return out.substr(0, out.find('\n'));
}

QPoint ClientOrigin(const std::string& window)
{
    const std::string info = RunX("xwininfo -id " + window);
    auto number = [&info](const std::string& key) {
        const std::size_t at = info.find(key);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
    };
    return QPoint(number("Absolute upper-left X:"), number("Absolute upper-left Y:"));
}

TEST_F(Desktop, TheWindowAnswersThroughAWholeUpgradeAndRunsItOnce)
{
    std::ofstream(tmp_ + "/scenario") << "baud = 115200\n";
    program_ = std::make_unique<TChild>(
        std::vector<std::string>{RUN_OTHER ? OTHER_PROGRAM : KORVAT_FIRMWARE_PROGRAM},
        std::map<std::string, std::string>{{"DISPLAY", display_},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"LD_LIBRARY_PATH", KORVAT_SIM_D2XX_DIR},
                                           {"KORVAT_SIM_SCENARIO", tmp_ + "/scenario"},
                                           {"XDG_RUNTIME_DIR", tmp_}},
        SHOT_DIR + "/korvat-firmware.log");

    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = FirstWindow("^Korvat Firmware 1V03$")).empty(); }, 30s))
        << "the window did not appear";
    QPoint origin;
    TReading reading;
    ASSERT_TRUE(WaitFor(
        [&] {
            origin = ClientOrigin(window);
            reading = Read(Shot("1-start.png"), origin);
            return reading.button2Pixels > 100;
        },
        30s))
        << "\"Upgrade software\" was not shown: " << Describe(reading);
    Shot("2-usb-connected.png");

    // A fixed single border: the window asks for neither a minimise nor a
    // maximise box nor their functions, and its size hints fix its size.
    // openbox 3.6 as Debian ships it (the same /etc/xdg/openbox/rc.xml that
    // openbox-session reads) keeps its own policy: Motif hints never take
    // the minimise button or function away, and it draws the maximise button
    // of its title layout, but a fixed-size window cannot be maximised or
    // resized (the button does nothing). Those allowed actions are checked.
    const std::string frame = RunX("xprop -id " + window + " _MOTIF_WM_HINTS _NET_WM_ALLOWED_ACTIONS");
    std::printf("frame hints:\n%s", frame.c_str());
    unsigned flags = 0, functions = 0, decorations = 0;
    const std::size_t motif = frame.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ");
    ASSERT_NE(motif, std::string::npos) << frame;
    ASSERT_EQ(std::sscanf(frame.c_str() + motif, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x", &flags,
                          &functions, &decorations),
              3)
        << frame;
    constexpr unsigned FUNC_MINIMIZE = 0x08, FUNC_MAXIMIZE = 0x10, DECOR_MINIMIZE = 0x20, DECOR_MAXIMIZE = 0x40;
    EXPECT_EQ(functions & (FUNC_MINIMIZE | FUNC_MAXIMIZE), 0u) << frame;
    EXPECT_EQ(decorations & (DECOR_MINIMIZE | DECOR_MAXIMIZE), 0u) << frame;
    EXPECT_EQ(frame.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << frame;
    EXPECT_EQ(frame.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << frame;
    EXPECT_NE(frame.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << "openbox's policy changed: " << frame;

    // Start the upgrade.
    const QPoint button = BUTTON2_RECT.center();
    RunX("xdotool mousemove --window " + window + " " + std::to_string(button.x()) + " " +
        std::to_string(button.y()) + " click 1");
    ASSERT_TRUE(WaitFor([&] { return (reading = Read(Shot("3-running.png"), origin)).progress > 0.02; }, 60s))
        << "the upgrade did not start: " << Describe(reading);

    // A green window over ours, then moved away.
    extra_ = std::make_unique<TChild>(
        std::vector<std::string>{"xmessage", "-xrm", "*background: #00ff00", "-xrm", "*foreground: #00ff00",
                                 "-geometry", "+0+0", "-title", "korvat-overlay", "over the Korvat window, over the Korvat window"},
        std::map<std::string, std::string>{{"DISPLAY", display_}}, SHOT_DIR + "/xmessage.log");
    std::string overlay;
    ASSERT_TRUE(WaitFor([&] { return !(overlay = FirstWindow("^korvat-overlay$")).empty(); }, 15s));
    RunX("xdotool windowmove " + overlay + " " + std::to_string(origin.x() + 20) + " " +
        std::to_string(origin.y() + 10));
    std::this_thread::sleep_for(1500ms);
    const TReading covered = Read(Shot("4-covered.png"), origin);
    EXPECT_GT(covered.green, 500) << "the green window did not cover ours: " << Describe(covered);
    RunX("xdotool windowmove " + overlay + " 700 600");
    std::this_thread::sleep_for(1000ms);

    // Our window moved to another place.
    RunX("xdotool windowmove " + window + " 300 200");
    std::this_thread::sleep_for(1000ms);
    const QPoint moved = ClientOrigin(window);
    EXPECT_NE(moved, origin) << "the window did not move";
    origin = moved;

    // Two clicks on "Upgrade software", keys, and a close asked of openbox.
    RunX("xdotool mousemove --window " + window + " " + std::to_string(button.x()) + " " +
        std::to_string(button.y()) + " click --repeat 2 --delay 300 1");
    RunX("xdotool windowactivate --sync " + window);
    RunX("xdotool key space Return");
    RunX("xdotool key alt+F4");
    // openbox pings the window it was asked to close and marks it when no
    // answer comes within a few seconds.
    std::this_thread::sleep_for(6s);
    const std::string names = RunX("xprop -id " + window + " _NET_WM_VISIBLE_NAME WM_NAME _NET_WM_NAME");
    std::printf("window names mid-upgrade:\n%s", names.c_str());
    EXPECT_EQ(names.find("Not Responding"), std::string::npos) << names;
    EXPECT_TRUE(program_->Alive()) << "the program ended";
    EXPECT_NE(RunX("xwininfo -id " + window).find("IsViewable"), std::string::npos) << "the window went away";

    const TReading mid = Read(Shot("5-mid-upgrade.png"), origin);
    std::printf("mid-upgrade: %s\n", Describe(mid).c_str());
    EXPECT_EQ(mid.green, 0) << "the uncovered part was not repainted";
    EXPECT_GT(mid.label1BlueRight, 0) << "Label1 shows \"Programming\" in blue";
    EXPECT_EQ(mid.label1Red, 0);
    EXPECT_GT(mid.progress, reading.progress) << "the bar moved on";
    EXPECT_LT(mid.progress, 0.99);

    // The result: "Programming Succesfull" reaches further right than
    // "Programming" followed by blanks; "Programming error" is red.
    TReading result;
    const bool ended = WaitFor(
        [&] {
            result = Read(Shot("6-result.png"), origin);
            return result.label1Red > 0 || result.label1BlueRight > mid.label1BlueRight + 30 || !program_->Alive();
        },
        360s, 1s);
    ASSERT_TRUE(ended) << "no result within six minutes: " << Describe(result);
    std::printf("result: %s\n", Describe(result).c_str());
    EXPECT_EQ(result.label1Red, 0) << "Programming error";
    EXPECT_GT(result.progress, 0.97);

    // Nothing queued during the run starts a second upgrade: the result stays.
    std::this_thread::sleep_for(5s);
    const TReading after = Read(Shot("7-after-result.png"), origin);
    std::printf("after: %s\n", Describe(after).c_str());
    EXPECT_EQ(after.label1BlueRight, result.label1BlueRight) << "Label1 changed after the result";
    EXPECT_GT(after.progress, 0.97) << "the bar was reset: a second upgrade began";

    // Now the close box works: the first close brings the window back, the
    // second ends the program with 0.
    RunX("xdotool windowactivate --sync " + window);
    RunX("xdotool key alt+F4");
    std::this_thread::sleep_for(1500ms);
    window = FirstWindow("^Korvat Firmware 1V03$");
    ASSERT_FALSE(window.empty()) << "the window did not come back after the first close";
    RunX("xdotool windowactivate --sync " + window);
    RunX("xdotool key alt+F4");
    const int status = program_->WaitExit(15s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
