#pragma once
// One station session: what a front end asks of many devices at once, from
// its request to the summary it ends with.
//
// - Open(): the image's digest (checked against the one expected), the
//   slots file, the station log (refused on a network filesystem), the
//   attempts a killed station of this computer left running marked "cut
//   off", and the central record's upload. Any problem ends it before a
//   device is touched.
// - Run(): the supervisor (station/supervisor.h) with one worker per
//   device, until it is done (once: every target attached at the start
//   ended; station: a stop was requested and none runs). A stop request
//   stops new upgrades and asks the running ones to stop at their next safe
//   stop. The upload then has a bounded last chance.
// - The summary: what ended how, and the rules that say how the session
//   went (TStationEnd); the front end gives each end its exit status.
//
// It prints nothing: facts go to the observer as they happen, problems come
// back as TProblem values, and the front end says both in its own words.
// The station's page is the front end's to start, between Open() and Run(),
// from Config() and Log().

#include "image/image_release.h"
#include "platform/problem.h"
#include "run/stop_token.h"
#include "station/attempt_log.h"
#include "station/station_central.h"
#include "station/supervisor.h"
#include "station/worker_launcher.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// How long the end of a run gives the upload to send what waits; the rest
// goes at the next start.
inline constexpr double CENTRAL_STOP_SECONDS = 5.0;

// What a front end asks of a session.
struct TStationRequest {
    bool once = false;  // the targets attached now, then done; else a station until stopped
    // The image: the embedded one plus these files, which the front end has
    // already loaded into the image table, strictly or `lenientHex`.
    std::vector<std::string> hexFiles;
    bool lenientHex = false;
    std::string expectSha256;  // non-empty: any other digest is refused
    TImageRelease imageRelease;  // the image's release and key, as its check found them
    bool allowDowngrade = false;  // with a key: an older release is written, and recorded so
    std::vector<std::string> trustedKeyIds;  // the keys a signature must be made with; empty: none
    // The signature of each file and the keys given (cli's --signature and
    // --trusted-key), for each worker to check its image again.
    std::vector<std::string> signatureFiles;
    std::vector<std::string> trustedKeys;
    std::vector<std::string> ports;  // the ports to look at; empty: every target attached
    std::string slotsFile;           // places -> operators' labels; empty: none
    std::string logPath;             // the station log; empty: there is no place for one
    bool logAllowNetwork = false;    // a log on a network filesystem is kept all the same
    std::string stationName;         // the rows' station name; empty: the host's
    std::string central;             // the central record's conninfo; empty: none
    double settleSeconds = 2.0;
    double silenceLimitSeconds = 60.0;
    std::string programVersion;      // for the log's rows
    // What every worker gets beside the image: the simulated library, the
    // fast link, the stand-in firmware.
    bool simulate = false;
    bool fast = false;
    bool allowStandIn = false;
    // The exit status the log records for an upgrade a stop cut off, from
    // the stop's reason: the front end's own status for that stop (empty:
    // the reason itself).
    std::function<int(int reason)> stoppedExitStatus;
    // Whether the system ends the process soon after a stop for `reason`
    // (a closed Windows console), so that the running attempts' rows are
    // written as interrupted at once (TStationSupervisor::RequestStop).
    // Unset: never.
    std::function<bool(int reason)> stopEndsProcess;
};

// What a problem from Open() is about (TProblem::kind), for the front
// end's advice.
enum class TStationFault {
    NONE,
    IMAGE_DIGEST,  // the image is not the one expected
    SLOTS,         // the slots file cannot be used; why is "FILE:LINE: reason"
    NO_LOG_PATH,   // no place for the log was given or found
    LOG_PLACE,     // the log lies on a network filesystem
    LOG_OPEN,      // the log cannot be opened or made
    CENTRAL,       // the central record cannot be used at all; why is its message
};

// What Open() made ready, once the log is open.
struct TStationOpened {
    std::string imageName;  // "embedded 1V03 + extra.hex"
    std::string imageSha256;
    std::string logPath;
    int cutOff = 0;  // attempts a station that ended had left running, now marked
};

// How a session went, as its summary's rules say (TStationSummary::End()).
enum class TStationEnd {
    DONE,            // once: every device upgraded; station: stopped with no upgrade cut off
    NO_TARGETS,      // once: no target was attached
    SOME_FAILED,     // once: a device failed, hung, crashed or was refused
    LOG_INCOMPLETE,  // once: the log lacks some outcome, whatever the devices did
    STOPPED,         // a stop cut an upgrade off
};

struct TStationSummary {
    bool once = false;
    bool noTargets = false;  // once: none was attached at the start
    // Every outcome, in the order they ended.
    std::vector<TOutcome> outcomes;
    // Whether every start and end went to the log; false when it never opened.
    bool logComplete = false;
    int stopReason = 0;  // the stop token's reason; 0: no stop was requested
    std::string imageSha256;
    std::string logPath;
    // The upload's state after its last chance; none when it never started.
    std::optional<TCentralUploadStatus> central;

    int Devices() const { return static_cast<int>(outcomes.size()); }
    int Count(TOutcome outcome) const;
    // How many count that way (station/outcome.h's OutcomeTally).
    int Tally(TOutcomeTally tally) const;
    TStationEnd End() const;
};

// Facts of the session that are no slot's, beside the supervisor's.
class TStationSessionObserver : public TStationObserver {
public:
    // The image, the slots and the log are ready.
    virtual void Opened(const TStationOpened& opened) = 0;
    // The upload to the central record runs; `unreachable`: the server is
    // away (what the problem says), and the upload keeps trying.
    virtual void CentralStarted(const std::optional<TProblem>& unreachable) = 0;
    // Once: no target is attached; the session ends (after the upload's
    // last chance).
    virtual void NoTargets() = 0;
    // A stop request (its reason) was taken: nothing new starts and the
    // `running` upgrades stop at their next safe stop.
    virtual void Stopping(int reason, int running) = 0;
    // After each of the supervisor's turns.
    virtual void Turned() = 0;
};

// The targets attached now, labelled by the slots file's labels (place ->
// label).
using TLabelledTargetLister =
    std::function<std::vector<TStationTarget>(const std::map<std::string, std::string>& labels)>;

class TStationSession {
public:
    // Nothing happens before Open(). `observer` and `launcher` outlive the
    // session. `targets` empty: ListStationTargets over the request's ports.
    TStationSession(TStationRequest request, TStationSessionObserver& observer,
                    TWorkerLauncher& launcher, TLabelledTargetLister targets = {});
    ~TStationSession();
    TStationSession(const TStationSession&) = delete;
    TStationSession& operator=(const TStationSession&) = delete;

    // Makes everything ready before any device (see above); calls the
    // observer's Opened() and, with a central record, CentralStarted().
    // Blocks on the files and on the central record's first answer (at most
    // CENTRAL_FIRST_ANSWER_SECONDS). A problem's kind is a TStationFault; after
    // one, nothing runs.
    TDone Open();
    // Runs the opened session until it is done, looking at `stop` before
    // every turn; blocks that long, then up to CENTRAL_STOP_SECONDS for the
    // upload. Returns the summary. Once only.
    TStationSummary Run(const TStopToken& stop);

    // What the session holds so far (before Run: no outcome yet).
    TStationSummary Summary() const;
    // The supervisor's configuration and the open log, for the front end's
    // page; valid after Open() succeeded.
    const TStationConfig& Config() const { return config_; }
    TStationLog& Log() { return log_; }
    // The central record's link; Started() only once it runs.
    const TStationCentral& Central() const { return central_; }
    // What the central record answered for `serial` at its latest
    // attempt's start, when it knew of an upgrade with this image.
    std::optional<TPriorUpgrade> CentralPrior(const std::string& serial) const;

private:
    TDone OpenLog();
    TDone StartCentral();
    std::vector<std::string> WorkerCommand() const;
    void TakeStop(const TStopToken& stop);

    TStationRequest request_;
    TStationSessionObserver& observer_;
    TWorkerLauncher& launcher_;
    TLabelledTargetLister targets_;
    TStationConfig config_;
    std::map<std::string, std::string> labels_;
    TStationLog log_;
    bool logOpen_ = false;
    bool noTargets_ = false;
    int stopReason_ = 0;
    TStationCentral central_;  // before the supervisor, whose hooks call it
    // The central record's answers by serial (a serial runs at one slot at
    // a time: the listing refuses twins).
    std::map<std::string, TPriorUpgrade> priors_;
    std::optional<TStationSupervisor> supervisor_;
};
