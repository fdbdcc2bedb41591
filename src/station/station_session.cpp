/*
 * Turns a request into a supervised run over many devices and sums up how it went. Open() fills
 * the supervisor's configuration step by step, returning the first problem, and Run() then builds
 * the supervisor from it and turns it until it is done. The central record is tied in through
 * hooks in that configuration, so they have to be in place before Run(). The summary can be taken
 * at any point, and draws on the supervisor once there is one.
 */
#include "station/station_session.h"

#include "image/embedded_image.h"
#include "image/image_digest.h"
#include "platform/host_info.h"
#include "platform/simulated_library.h"
#include "station/log_place.h"

#include <algorithm>
#include <utility>

namespace {

TProblem Fault(TStationFault kind, std::string what, std::string why = {},
               std::string advice = {})
{
    return TProblem(std::move(what), std::move(why), std::move(advice), static_cast<int>(kind));
}

// `cause`, from the layer below, as the cause of the session's `what`.
TProblem Fault(TStationFault kind, std::string what, const TProblem& cause)
{
    // The kind is set after Within(), so the front end reads a TStationFault whatever kind the
    // layer below had used.
    TProblem problem = cause.Within(std::move(what));
    problem.kind = static_cast<int>(kind);
    return problem;
}

}  // namespace

int TStationSummary::Count(TOutcome outcome) const
{
    return static_cast<int>(std::count(outcomes.begin(), outcomes.end(), outcome));
}

int TStationSummary::Tally(TOutcomeTally tally) const
{
    return static_cast<int>(std::count_if(outcomes.begin(), outcomes.end(), [tally](TOutcome each) {
        return OutcomeTally(each) == tally;
    }));
}

// The order of the tests is the order of precedence. A once run with one success, one failure and
// one interrupted upgrade is STOPPED; with no interruption but a row the log did not take it is
// LOG_INCOMPLETE, and only with a whole log SOME_FAILED.
TStationEnd TStationSummary::End() const
{
    // An upgrade cut off says so first: the stop is what the user did.
    if (Count(TOutcome::INTERRUPTED) > 0) {
        return TStationEnd::STOPPED;
    }
    // A station runs until it is stopped; what its devices did is each
    // device's line, not the station's end.
    if (!once) {
        return TStationEnd::DONE;
    }
    // Tested before the successes are counted: with no devices that comparison is 0 against 0 and
    // would give DONE.
    if (noTargets) {
        return TStationEnd::NO_TARGETS;
    }
    // An outcome the log does not hold is a record missing, whatever the
    // devices did.
    if (!logComplete) {
        return TStationEnd::LOG_INCOMPLETE;
    }
    if (Count(TOutcome::SUCCESS) != Devices()) {
        return TStationEnd::SOME_FAILED;
    }
    return TStationEnd::DONE;
}

TStationSession::TStationSession(TStationRequest request, TStationSessionObserver& observer,
                                 TWorkerLauncher& launcher, TLabelledTargetLister targets)
    : request_(std::move(request)),
      observer_(observer),
      launcher_(launcher),
      targets_(std::move(targets))
{
    if (!targets_) {
        // The ports are copied from request_, as the parameter has already been moved from.
        targets_ = [ports = request_.ports](const std::map<std::string, std::string>& labels) {
            return ListStationTargets({ports}, labels);
        };
    }
}

TStationSession::~TStationSession() = default;

TDone TStationSession::Open()
{
    config_.imageSha256 = ImageDigest(!request_.hexFiles.empty()).sha256;
    if (!request_.expectSha256.empty() && config_.imageSha256 != request_.expectSha256) {
        return Fault(TStationFault::IMAGE_DIGEST, "the image's SHA-256 is " + config_.imageSha256 +
                                                      ", not the expected " +
                                                      request_.expectSha256);
    }
    config_.imageName = EmbeddedImageName();
    for (const std::string& file : request_.hexFiles) {
        config_.imageName += " + " + file;
    }
    if (!request_.slotsFile.empty()) {
        TResult<std::map<std::string, std::string>> slots = LoadSlotsFile(request_.slotsFile);
        if (!slots) {
            return Fault(TStationFault::SLOTS, "the slots file cannot be used", slots.Problem());
        }
        labels_ = std::move(slots.Value());
    }
    // The host and the log's path are set before OpenLog(), which reads the path, and before the
    // cut-off rows are marked and the upload started, which need both the open log and the host.
    config_.host = HostName();
    config_.stationName = request_.stationName;
    config_.logPath = request_.logPath;
    if (TDone opened = OpenLog(); !opened) {
        return opened;
    }
    config_.once = request_.once;
    config_.settleSeconds = request_.settleSeconds;
    config_.silenceLimitSeconds = request_.silenceLimitSeconds;
    config_.programVersion = request_.programVersion;
    config_.imageRelease = request_.imageRelease;
    config_.allowDowngrade = request_.allowDowngrade;
    config_.trustedKeyIds = request_.trustedKeyIds;
    config_.workerCommand = WorkerCommand();
    // A station of this computer that was killed left its attempts
    // "running"; they are marked now, with the step each had reached.
    const int cutOff = log_.MarkCutOff(config_.host, ProcessRunning);
    // Told before the central record is tried, so the front end hears of the log and the cut-off
    // attempts even when that record is then refused.
    observer_.Opened({config_.imageName, config_.imageSha256, config_.logPath, cutOff});
    // The central record's configuration is checked before any device is
    // touched; a server merely away is no reason to stop.
    if (!request_.central.empty()) {
        if (TDone started = StartCentral(); !started) {
            return started;
        }
    }
    return {};
}

// The path's link and place are checked before log_.Open(), so a path that is refused is never
// opened.
TDone TStationSession::OpenLog()
{
    const char* cannot = "the station log cannot be opened";
    if (config_.logPath.empty()) {
        return Fault(TStationFault::NO_LOG_PATH, cannot, "no state folder",
                     "give the log a place");
    }
    if (const TDone link = StationLogLinkAllowed(config_.logPath); !link) {
        return Fault(TStationFault::LOG_OPEN, cannot, link.Problem().Text(),
                     "name the log file itself, or make the file the link points to");
    }
    if (const TDone allowed = StationLogPlaceAllowed(config_.logPath, request_.logAllowNetwork);
        !allowed) {
        return Fault(TStationFault::LOG_PLACE, cannot, allowed.Problem().Text(),
                     "keep the log on a local disk, or allow the network filesystem if it "
                     "locks safely");
    }
    if (const TDone opened = log_.Open(config_.logPath); !opened) {
        return Fault(TStationFault::LOG_OPEN, cannot, opened.Problem());
    }
    // Until a supervisor exists, Summary() gives this as logComplete; a session whose log never
    // opened therefore reports an incomplete one.
    logOpen_ = true;
    return {};
}

TDone TStationSession::StartCentral()
{
    TCentralUploadSettings settings;
    settings.conninfo = request_.central;
    settings.journalPath = config_.logPath;
    // The same fallback as in the supervisor's records, so the upload and the rows carry one
    // station name.
    settings.stationName = request_.stationName.empty() ? config_.host : request_.stationName;
    settings.imageSha256 = config_.imageSha256;
    const TDone started = central_.Start(settings);
    std::optional<TProblem> unreachable;
    // UNREACHABLE is a failed result too, so it is picked out before the general failure: it
    // becomes a warning for the observer, and the hooks below are still set.
    if (CentralFault(started) == TCentralFault::UNREACHABLE) {
        unreachable = TProblem("the central record is unreachable", started.Problem().Text(),
                               "attempts are kept in the station log and uploaded when it answers",
                               started.Problem().kind);
    } else if (!started) {
        return Fault(TStationFault::CENTRAL, "the central record cannot be used",
                     started.Problem().Text());
    }
    config_.rowWritten = [this] { central_.Wake(); };
    config_.centralReleases = [this](const std::string& serial) {
        return central_.Releases(serial);
    };
    // Keeps the latest answer for each serial, for CentralPrior(). The supervisor may ask when it
    // finds a slot, when it starts an attempt and after the attempt ends, and each answer replaces
    // the one before. A none erases the entry, so that an earlier answer does not outlive it.
    config_.priorUpgrade = [this](const std::string& serial) {
        std::optional<TPriorUpgrade> prior = central_.Prior(serial);
        if (prior) {
            priors_[serial] = *prior;
        } else {
            priors_.erase(serial);
        }
        return prior;
    };
    observer_.CentralStarted(unreachable);
    return {};
}

// The part of the command line that is the same for every device; the supervisor appends the port
// or serial and the output options. With one file and the fast link it is the program, --hex, the
// file, --fast, --expect-sha256 and the digest.
std::vector<std::string> TStationSession::WorkerCommand() const
{
    const std::string program = ExecutablePath();
    if (program.empty()) {
        // With an empty command the supervisor launches nothing, and each attempt it starts ends
        // as "no worker".
        return {};
    }
    std::vector<std::string> args = {program};
    if (request_.simulate) {
        args.push_back("--simulate");
    }
    for (const std::string& file : request_.hexFiles) {
        args.push_back("--hex");
        args.push_back(file);
    }
    if (request_.lenientHex) args.push_back("--lenient-hex");
    for (const std::string& signature : request_.signatureFiles) {
        args.push_back("--signature");
        args.push_back(signature);
    }
    for (const std::string& key : request_.trustedKeys) {
        args.push_back("--trusted-key");
        args.push_back(key);
    }
    if (request_.fast) args.push_back("--fast");
    if (request_.allowStandIn) args.push_back("--allow-stand-in");
    if (request_.allowDowngrade) args.push_back("--allow-downgrade");
    // The worker checks the digest again: its image is loaded anew.
    args.push_back("--expect-sha256");
    args.push_back(config_.imageSha256);
    return args;
}

TStationSummary TStationSession::Run(const TStopToken& stop)
{
    // The lister reads labels_ at each scan, so the labels loaded by Open() apply to devices
    // plugged in later as well.
    supervisor_.emplace(config_, log_, [this] { return targets_(labels_); }, launcher_,
                        observer_);
    if (request_.once) {
        // With no slots the supervisor is done already: the loop below is skipped, and the upload
        // still gets its last chance.
        if (supervisor_->Begin() == 0) {
            noTargets_ = true;
            observer_.NoTargets();
        }
        while (!supervisor_->Done()) {
            TakeStop(stop);
            supervisor_->Turn();
            observer_.Turned();
        }
    } else {
        while (true) {
            // The stop is taken before Done() is asked, because a station is done only once it is
            // stopping. An idle one thus ends without another turn.
            TakeStop(stop);
            if (supervisor_->Done()) {
                break;
            }
            supervisor_->Turn();
            observer_.Turned();
        }
    }
    stopReason_ = stop.Reason();
    if (central_.Started()) {
        // Comes after the last turn, when the final rows are in the journal, and before Summary(),
        // whose upload status then shows what is still waiting.
        central_.Stop(CENTRAL_STOP_SECONDS);
    }
    return Summary();
}

// The first request stops new upgrades and asks the running ones to stop
// at their next safe stop, as a single upgrade would.
void TStationSession::TakeStop(const TStopToken& stop)
{
    // Called before every turn, but Stopping() lets a request through once; later calls change
    // neither the reason nor the recorded exit status.
    if (supervisor_->Stopping() || !stop.Requested()) {
        return;
    }
    observer_.Stopping(stop.Reason(), supervisor_->Running());
    // Both callbacks may be unset, and calling an empty std::function throws, so each is tested
    // first. Without them a stop for reason 2 is recorded as exit status 2, and the running rows
    // are not written ahead of their workers' end.
    supervisor_->RequestStop(
        request_.stoppedExitStatus ? request_.stoppedExitStatus(stop.Reason()) : stop.Reason(),
        request_.stopEndsProcess && request_.stopEndsProcess(stop.Reason()));
}

TStationSummary TStationSession::Summary() const
{
    TStationSummary summary;
    summary.once = request_.once;
    summary.noTargets = noTargets_;
    summary.logComplete = logOpen_;
    // Before Run() there are no outcomes to take; afterwards the supervisor's word replaces
    // logOpen_, since a log that opened may still have missed a row.
    if (supervisor_) {
        summary.outcomes = supervisor_->Outcomes();
        summary.logComplete = supervisor_->LogComplete();
    }
    summary.stopReason = stopReason_;
    summary.imageSha256 = config_.imageSha256;
    summary.logPath = config_.logPath;
    if (central_.Started()) {
        summary.central = central_.Status();
    }
    return summary;
}

std::optional<TPriorUpgrade> TStationSession::CentralPrior(const std::string& serial) const
{
    const auto found = priors_.find(serial);
    if (found == priors_.end()) {
        return std::nullopt;
    }
    return found->second;
}
