// korvat-web-demo: the station's page over a scripted station, for the
// browser test and for a look by hand. Four slots whose progress advances,
// one device with a hostile serial number, results arriving (one failure),
// and a little history for the plots.
//
//   korvat-web-demo [--port N] [--station NAME] [--seconds S]
// Prints "port N" when it listens; runs for S seconds (default: until
// SIGINT or SIGTERM). Times are the wall clock's: this is a demo.

#include "platform/host_info.h"
#include "web/station_web_server.h"
#include "web/web_memory_model.h"
#include "web/web_summary.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A flag of this type is what a signal handler may portably write; volatile makes the loop in main
// read it afresh.
volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int)
{
    // Nothing else is done here, since little is allowed inside a handler. The loop in main sees
    // the flag at its next turn and leaves normally, so the destructors run.
    stopRequested = 1;
}

std::string UtcText(std::time_t when, const char* format = "%Y-%m-%dT%H:%M:%SZ")
{
    std::tm parts{};
    UtcParts(when, &parts);
    // The default format needs 20 characters and the final zero. A format whose result does not
    // fit leaves the buffer's contents unspecified, so a longer one needs a larger buffer.
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

struct TScript {
    const char* label;
    const char* place;
    const char* serial;
    double seconds;            // how long its upgrade takes
    const char* failsAt;       // nullptr: it succeeds
};

// The second device's serial number is markup: the page must show it as
// these characters.
const TScript SCRIPT[] = {
    {"A1", "1-1.1", "KV000001", 6.0, nullptr},
    {"A2", "1-1.2", "<img src=x onerror=alert(1)>", 7.0, nullptr},
    {"A3", "1-1.3", "KV000003", 4.5, "erase"},
    {"A4", "1-1.4", "KV000004", 8.0, nullptr},
};

// In order of progress, as Step picks one by the share of time gone. Step also compares with one
// of these names, so a renaming must be made there too.
const char* const PHASES[] = {"connecting", "enter bootloader", "erase", "program write",
                              "EEPROM write", "final command"};
constexpr int PHASE_COUNT = sizeof PHASES / sizeof PHASES[0];

// The model holds what the page shows and the server reads from it. Each change therefore goes
// into the model first and is published afterwards.
class TDemo {
public:
    explicit TDemo(const std::string& station) : server_(model_)
    {
        // Set before the history is seeded, because each attempt copies the image's hash from the
        // model's station.
        model_.SetStation({station, "Korvat 1V03 (embedded)",
                           "9c1f4e1a7d3b5a60c2e8f9b0d4a6c1e3f5b7d9a0c2e4f6a8b0d2e4f6a8c0e2f4"});
        // The wall clock gives the times shown, the steady clock the progress, so setting the wall
        // clock does not make the slots jump.
        start_ = std::time(nullptr);
        started_ = std::chrono::system_clock::from_time_t(start_);
        startClock_ = std::chrono::steady_clock::now();
        SeedHistory();
    }

    bool Start(int port)
    {
        std::string why;
        if (!server_.Start("", port, &why)) {
            std::fprintf(stderr, "korvat-web-demo: %s\n", why.c_str());
            return false;
        }
        std::printf("port %d\n", server_.Port());
        // Output to a pipe is buffered, and a script waiting for the port would otherwise not see
        // this line while the demo runs.
        std::fflush(stdout);
        return true;
    }

    void Step()
    {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - startClock_).count();
        bool ended = false;
        for (const TScript& script : SCRIPT) {
            TWebSlot slot;
            slot.slot = script.label;
            slot.place = script.place;
            slot.serial = script.serial;
            // After 3 seconds of the first device's 6 the share is 0.5: phase 0.5 * 6 = 3,
            // "program write", with 3 seconds left.
            const double share = elapsed / script.seconds;
            const bool failing = script.failsAt != nullptr;
            if (share < 1.0) {
                slot.progress = share;
                slot.leftSeconds = script.seconds - elapsed;
                // A share below 1 already gives at most 5; the minimum guards the array against
                // rounding in the product.
                slot.phase = PHASES[std::min(PHASE_COUNT - 1, static_cast<int>(share * PHASE_COUNT))];
                if (failing && slot.phase == "program write") {
                    slot.phase = "erase";
                }
            } else {
                slot.progress = failing ? 0.4 : 1.0;
                slot.phase = failing ? script.failsAt : "done";
                slot.result = failing ? "programming error" : "success";
                slot.reason = failing ? "at erase 0x000A40 (ERR_LINK)" : "";
                // Step comes here again on each turn after the end, so the mark makes an attempt
                // finish once. A place not seen before reads as false.
                if (!finished_[script.place]) {
                    finished_[script.place] = true;
                    Finish(script, failing);
                    ended = true;
                }
            }
            model_.SetSlot(slot);
        }
        // One event after the loop, so the page gets the four slots in one consistent state.
        server_.PublishSlots();
        if (ended) {
            // Only after an end, as the counters change then. Finish has already added the attempt
            // to the lists this counts from.
            SetSummary();
            server_.PublishSummary();
        }
    }

private:
    TWebAttempt Attempt(const TScript& script, std::time_t started, bool failing, double seconds)
    {
        TWebAttempt a;
        // History and live attempts share this counter, so ids start at 1 and do not repeat.
        a.id = ++lastId_;
        a.startedUtc = UtcText(started);
        // The cast drops the fraction: an attempt of 26.4 seconds ends 26 seconds after its start,
        // while the duration field keeps 26.4.
        a.endedUtc = UtcText(started + static_cast<std::time_t>(seconds));
        a.host = "bench-pc";
        a.programVersion = "korvat-flash 1.3.0 (Korvat Firmware 1V03)";
        a.imageName = "Korvat 1V03 (embedded)";
        a.imageSha256 = model_.Station().imageSha256;
        a.slotLabel = script.label;
        a.place = script.place;
        a.serial = script.serial;
        a.port = "USB";
        a.route = "USB";
        a.result = failing ? "programming error" : "success";
        a.exitStatus = failing ? 1 : 0;
        if (failing) {
            a.failedStep = "erase";
            // The same address as in the reason text that Step puts on the slot; change both
            // together.
            a.failedAddress = 0xA40;
            a.resultCode = -1;
        }
        a.attempts = 1;
        a.durationSeconds = seconds;
        a.bytesSent = 15061;
        a.bytesReceived = 5526;
        return a;
    }

    // Earlier attempts today: a few an hour over the last five hours.
    void SeedHistory()
    {
        for (int hour = 5; hour >= 1; --hour) {
            // Four, five, six, four and five attempts from the oldest hour to the latest, 24 in
            // all. At 400 seconds apart, even the sixth starts 2000 seconds into its hour, so the
            // hours do not overlap.
            for (int i = 0; i < 6 - hour % 3; ++i) {
                const TScript& script = SCRIPT[(hour + i) % 4];
                // True three times: at hour 5 with i 2, hour 4 with i 3 and hour 3 with i 4.
                const bool failing = (hour + i) % 7 == 0;
                TWebAttempt a = Attempt(script, start_ - hour * 3600 + i * 400, failing, 26.4);
                // The markup serial is kept for the live device. The hour and i make the
                // substitutes distinct: hour 5 with i 0 gives KV000060.
                if (script.serial[0] == '<') {
                    a.serial = "KV0000" + std::to_string(10 + hour * 10 + i);
                }
                // An operator's stop, once: neither a success nor a failure.
                if (hour == 2 && i == 1) {
                    // This attempt was made as a success, so the fields of a stop are filled in by
                    // hand. Status 130 is the shell's 128 plus signal 2, SIGINT.
                    a.result = "interrupted";
                    a.exitStatus = 130;
                    a.failedStep = "version";
                    a.failedAddress.reset();
                    a.resultCode = -1;
                    a.signal = 2;
                }
                // Stored twice: the model serves the attempt, and history_ is what the counters
                // are made from.
                model_.SetAttempt(a);
                history_.push_back(a);
            }
        }
        SetSummary();
    }

    void Finish(const TScript& script, bool failing)
    {
        TWebAttempt a = Attempt(script, start_, failing, script.seconds);
        model_.SetAttempt(a);
        history_.push_back(a);
        // Only attempts of this run go here and into run_; mixing in the seeded ones would spoil
        // the counters since the start.
        ran_.push_back(a);
        WebCount(a, &run_);
        // Last, so that a page which hears of the attempt can already find it in the model.
        server_.PublishAttempt(a);
    }

    // The counters as a station makes them (web/web_summary.h), over the
    // demo's whole history as its day.
    void SetSummary()
    {
        // Taken once, so the day's counters and the recent rate are measured to the same moment.
        const auto now = std::chrono::system_clock::now();
        TWebSummary summary;
        WebSummariseToday(history_, now, &summary);
        summary.sinceStart = run_;
        // The rate is worked out afresh on the copy, since it depends on the time; run_ holds only
        // what WebCount has added up.
        summary.sinceStart.devicesPerHour = WebRecentRate(ran_, started_, now);
        model_.SetSummary(summary);
    }

    // Declared before the server, which is built on it: members are destroyed in reverse order, so
    // the model outlives the server.
    TWebMemoryModel model_;
    TStationWebServer server_;
    std::time_t start_;
    std::chrono::system_clock::time_point started_;
    std::chrono::steady_clock::time_point startClock_;
    // Keyed by place, so the places in SCRIPT must differ or one device would end for another.
    std::map<std::string, bool> finished_;
    std::vector<TWebAttempt> history_;
    TWebCounters run_;
    std::vector<TWebAttempt> ran_;  // since the demo started
    std::int64_t lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    int port = 0;
    double seconds = 0.0;
    std::string station = "bench A";
    // Options come as a name and a value, hence the step of two.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0) {
            port = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--station") == 0) {
            station = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: korvat-web-demo [--port N] [--station NAME] [--seconds S]\n");
            return 2;
        }
    }
    // Installed before the port is printed, so a caller may send a signal as soon as it has read
    // that line and still get an orderly end.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    TDemo demo(station);
    if (!demo.Start(port)) {
        return 1;
    }
    const auto begin = std::chrono::steady_clock::now();
    // Zero or fewer seconds means no limit. Signal and time are looked at once a turn, so the end
    // can come about one pause late.
    while (stopRequested == 0 &&
           (seconds <= 0.0 || std::chrono::steady_clock::now() - begin <
                                  std::chrono::duration<double>(seconds))) {
        demo.Step();
        // Five updates a second; progress comes from the elapsed time and not from the number of
        // turns, so a late turn does not slow the script.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}
