#pragma once
// Workers and targets for the station's tests, in place of processes and
// devices: a worker plays a script of lines on the virtual clock, and the
// launcher starts the script given for each device (its --serial or
// --port). The wait for output is the virtual clock's.

#include "platform/clock.h"
#include "station/outcome.h"
#include "station/targets.h"
#include "station/worker_launcher.h"
#include "station/worker_protocol.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::uint64_t SECOND = 1000000;

// What a scripted worker does, by time since its start.
struct TWorkerScript {
    struct TLine {
        std::uint64_t at;
        std::string text;
    };
    std::vector<TLine> lines;
    // It ends at `endAt` (never, when 0) with this status or signal.
    std::uint64_t endAt = 0;
    int exitStatus = 0;
    int signal = 0;
    std::vector<std::string> errorLines;
    // Asked to stop, it reports `stoppedAt` this report `stopAfter` later.
    std::uint64_t stopAfter = 0;
    std::string stoppedReport;
};

inline std::string Report(TOutcome outcome, int exitCode, const char* step = nullptr,
                   std::optional<std::uint32_t> address = std::nullopt)
{
    TWorkerReport report;
    report.result = outcome;
    report.exitCode = exitCode;
    if (step != nullptr) {
        report.step = step;
    }
    report.address = address;
    report.attempts = 1;
    report.bytesSent = 100;
    report.bytesReceived = 40;
    return FormatWorkerReport(report);
}

inline TWorkerScript Succeeds(std::uint64_t after = 3 * SECOND)
{
    TWorkerScript script;
    script.lines = {{0, FormatPhaseEvent("version")},
                    {after / 2, FormatPhaseEvent("program write")},
                    {after, Report(TOutcome::SUCCESS, 0)}};
    script.endAt = after;
    return script;
}

// Names `step` and runs until asked to stop; then, a second later, reports
// that it was interrupted there, at `address`.
inline TWorkerScript StopsWhenAsked(const char* step, std::uint32_t address)
{
    TWorkerScript script;
    script.lines = {{0, FormatPhaseEvent(step)}};
    script.stopAfter = SECOND;
    script.stoppedReport = Report(TOutcome::INTERRUPTED, 143, step, address);
    return script;
}

class TScriptedWorker final : public TWorkerHandle {
public:
    TScriptedWorker(TWorkerScript script, std::uint64_t startedAt)
        : script_(std::move(script)), startedAt_(startedAt)
    {
    }
    bool OutputOpen() const override { return !ended_; }
    void ReadLines(std::vector<std::string>* lines) override
    {
        const std::uint64_t now = NowMicros() - startedAt_;
        while (next_ < script_.lines.size() && script_.lines[next_].at <= now) {
            std::string line = script_.lines[next_++].text;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
            }
            lines->push_back(line);
        }
        const bool stopped = stopAt_ != 0 && now >= stopAt_;
        if (stopped && !script_.stoppedReport.empty()) {
            lines->push_back(script_.stoppedReport);
            script_.stoppedReport.clear();
            script_.exitStatus = 143;
        }
        if (killed_ || stopped || (script_.endAt != 0 && now >= script_.endAt)) {
            ended_ = true;
        }
    }
    const std::vector<std::string>& ErrorLines() const override { return script_.errorLines; }
    bool Ended() override { return ended_; }
    int ExitStatus() const override { return killed_ || script_.signal != 0 ? -1 : script_.exitStatus; }
    int TermSignal() const override { return killed_ ? 9 : script_.signal; }
    void RequestStop() override
    {
        ++stopRequests;
        if (script_.stopAfter != 0) {
            stopAt_ = NowMicros() - startedAt_ + script_.stopAfter;
        }
    }
    void Kill() override { killed_ = true; }

    int stopRequests = 0;

private:
    TWorkerScript script_;
    std::uint64_t startedAt_;
    std::size_t next_ = 0;
    std::uint64_t stopAt_ = 0;
    bool ended_ = false;
    bool killed_ = false;
};

// Starts the script given for the device (its --serial or --port); the
// wait for output is the virtual clock's.
class TScriptedLauncher final : public TWorkerLauncher {
public:
    TResult<std::unique_ptr<TWorkerHandle>> Start(const std::vector<std::string>& argv) override
    {
        starts.push_back(argv);
        const std::string device = argv.at(argv.size() - 4);
        const auto script = scripts.find(device);
        if (script == scripts.end()) {
            return TProblem("nothing scripted for " + device);
        }
        auto worker = std::make_unique<TScriptedWorker>(script->second, NowMicros());
        workers[device] = worker.get();
        return std::unique_ptr<TWorkerHandle>(std::move(worker));
    }
    void WaitForOutput(const std::vector<TWorkerHandle*>& /*running*/,
                       std::uint64_t micros) override
    {
        CurrentClock().SleepMicros(micros);
    }

    std::map<std::string, TWorkerScript> scripts;
    std::map<std::string, TScriptedWorker*> workers;  // the latest for each device
    std::vector<std::vector<std::string>> starts;
};

inline TStationTarget Target(const std::string& label, const std::string& serial)
{
    TStationTarget target;
    target.label = label;
    target.place = "loc " + label;
    target.serial = serial;
    target.route = "USB";
    return target;
}

