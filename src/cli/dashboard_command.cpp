// korvat-flash dashboard: the whole site's page over the central record
// (cli/station.h, web/dashboard_model.h).
//
// The record is read every DASHBOARD_POLL on a thread of its own, so that
// neither the page nor a signal waits on the server: a stop gives up a read
// under way, and a read that is overdue is said on the page at once. Bad
// configuration (a string that cannot be read, a refused login, a missing
// grant) ends the command with exit status 2 before it listens; a server
// that does not answer within CENTRAL_FIRST_ANSWER_SECONDS is a warning, and
// the page says so until it answers.

#include "cli/station.h"

#include "web/dashboard_model.h"
#include "cli/interruption.h"
#include "cli/log_central.h"
#include "station/central_uploader.h"
#include "web/listen_address.h"
#include "web/station_web_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

constexpr std::chrono::seconds DASHBOARD_POLL{3};
// How often the command looks for a signal.
constexpr std::chrono::milliseconds SIGNAL_LOOK{100};

// One read of the record into the model; a record without the attempts
// table is one no station has uploaded to yet, said as such.
TDone Read(TDashboardModel& model, TCentralLog& log, bool* changed)
{
    TDone read = model.Refresh(log, std::chrono::system_clock::now(), changed);
    if (CentralFault(read) == TCentralFault::CONFIGURATION && log.LacksAttemptsTable()) {
        model.SetNotice(CENTRAL_NO_TABLE);
        read = {};
    }
    return read;
}

}  // namespace

int RunDashboardCommand(const TFlashOptions& options, TFlashIo& io)
{
    TListenAddress address;
    std::string why;
    if (!ParseListenAddress(options.http, &address, &why)) {
        io.err << "korvat-flash: --http " << options.http << ": " << why << "\n";
        return FLASH_EXIT_USAGE;
    }
    TStopToken signalled;
    TInterruptGuard interruptGuard(signalled);
    TDashboardModel model(std::chrono::system_clock::now());
    TCentralLog log;
    // The first answer, as a station waits for it: a server that answers
    // says at once whether it takes the login; one that does not answers
    // later, on the poller's thread.
    log.GiveUpAt(std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(CENTRAL_FIRST_ANSWER_SECONDS)));
    TDone first = log.Connect(options.central);
    if (first) {
        bool changed = false;
        first = Read(model, log, &changed);
    }
    log.GiveUpAt(std::chrono::steady_clock::time_point::max());
    if (CentralFault(first) == TCentralFault::CONFIGURATION) {
        io.err << "korvat-flash: dashboard: " << first.Problem().Text() << "\n";
        return FLASH_EXIT_USAGE;
    }
    if (!first) {
        model.SetNotice("The central record is unreachable. " + first.Problem().Text());
        io.err << "korvat-flash: warning: " << first.Problem().Text()
               << "; the page says so until the central record answers\n";
    }

    TStationWebServer server(model);
    if (!server.Start(address.address, address.port, &why)) {
        io.err << "korvat-flash: --http " << options.http << ": " << why << "\n";
        return FLASH_EXIT_USAGE;
    }
    if (!IsLoopbackAddress(address.address)) {
        io.err << "korvat-flash: warning: the site's page at " << options.http
               << " is readable by anyone who can reach the port\n";
    }
    if (!options.quiet) {
        const bool v6 = address.address.find(':') != std::string::npos;
        io.err << "korvat-flash: the site's page is at http://"
               << (v6 ? "[" + address.address + "]" : address.address) << ":" << server.Port()
               << "/\n";
    }

    // The poller: reads, publishes, waits; a stop request ends its wait.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread poller([&] {
        bool warned = !first;
        std::unique_lock<std::mutex> lock(mutex);
        while (!wake.wait_for(lock, DASHBOARD_POLL, [&] { return stop; })) {
            lock.unlock();
            bool changed = false;
            const TDone read = Read(model, log, &changed);
            {
                // A read the stop gave up is no outage.
                std::lock_guard<std::mutex> stopped(mutex);
                if (stop) {
                    break;
                }
            }
            // Said once an outage, not every poll.
            if (!read && !warned) {
                io.err << "korvat-flash: warning: " << read.Problem().Text() << "\n";
            } else if (read && warned) {
                io.err << "korvat-flash: the central record answers again\n";
            }
            warned = !read;
            server.PublishSummary();
            server.PublishStations();
            if (changed) {
                const std::vector<TWebAttempt> newest = model.Attempts({"", "", 1});
                if (!newest.empty()) {
                    server.PublishAttempt(newest.front());
                }
            }
            lock.lock();
        }
    });
    while (!signalled.Requested()) {
        std::this_thread::sleep_for(SIGNAL_LOOK);
        if (model.NoteOverdue(std::chrono::system_clock::now())) {
            server.PublishSummary();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_all();
    // The page goes at once, and so does a read under way.
    log.GiveUpAt(std::chrono::steady_clock::now());
    server.Stop();
    poller.join();
    if (!options.quiet) {
        io.err << "korvat-flash: " << InterruptionName(signalled.Reason()) << ": the site's page stopped\n";
    }
    return FLASH_EXIT_OK;
}
