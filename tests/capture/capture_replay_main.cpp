// korvat-capture-replay CAPTURE [--timed] [--hex-out FILE] [-- OPTION...]: replays one
// capture through korvat-flash's own upgrade (RunFlashCommand, in this
// process) and says whether it went as captured. The capture's header gives
// the route and the options the session ran with.
//   - USB: the replay D2XX library must be the libftd2xx.so on the library
//     search path; the upgrade runs on the virtual clock, so the product's
//     own waits take no time.
//   - serial: korvat-devsim --replay serves the capture on a
//     pseudo-terminal, and the upgrade runs with --port on it.
// Exit status 0 when the replay met no difference, served the whole capture
// and the upgrade ended with the captured exit status; 1 otherwise, saying
// why; 2 when the capture does not read.
// --timed replays at the captured times (default: at once); --hex-out
// writes the device memory the replayed writes leave; options after "--"
// are added to the upgrade's (another --hex, say, to see a replay differ).

#include "capture/capture_format.h"
#include "cli/flash_main.h"
#include "cli/flash_options.h"
#include "platform/clock.h"
#include "support/devsim_process.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The session's options for the replay: what shaped its calls, without the
// port it ran on (the replay gives its own) or --simulate.
std::vector<std::string> ReplayArguments(const TCaptureHeader& header)
{
    std::vector<std::string> words = {"korvat-flash", "--allow-stand-in", "-q"};
    for (std::size_t i = 0; i < header.arguments.size(); ++i) {
        const std::string& word = header.arguments[i];
        if (word == "--port") {
            ++i;
        } else if (word != "--simulate") {
            words.push_back(word);
        }
    }
    return words;
}

// "exit 3: ..." -> 3; -1 when the end line names no status.
int CapturedStatus(const std::string& endText)
{
    int status = -1;
    return std::sscanf(endText.c_str(), "exit %d", &status) == 1 ? status : -1;
}

int RunUpgrade(std::vector<std::string> words, std::string* out)
{
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    std::ostringstream outText;
    std::ostringstream errText;
    TFlashOptions options;
    int status = ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), &options, outText,
                                   errText);
    if (status < 0) {
        TFlashIo io{outText, errText, false};
        status = RunFlashCommand(options, io, "");
    }
    *out = outText.str() + errText.str();
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::string hexOut;
    bool timed = false;
    std::vector<std::string> extra;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            extra.assign(argv + i + 1, argv + argc);
            break;
        }
        if (word == "--timed") {
            timed = true;
        } else if (word == "--hex-out" && i + 1 < argc) {
            hexOut = argv[++i];
        } else if (path.empty()) {
            path = word;
        } else {
            std::cerr << "usage: korvat-capture-replay CAPTURE [--timed] [--hex-out FILE]\n";
            return 2;
        }
    }
    TCapture capture;
    std::string error;
    if (path.empty() || !ReadCaptureFile(path, &capture, &error)) {
        std::cerr << "korvat-capture-replay: " << (path.empty() ? "no capture given" : error) << "\n";
        return 2;
    }
    const int expected = CapturedStatus(capture.endText);
    std::vector<std::string> words = ReplayArguments(capture.header);
    words.insert(words.end(), extra.begin(), extra.end());
    std::string output;
    std::string stop;
    std::size_t remaining = 0;
    int status = -1;
    if (capture.header.route == "serial") {
        std::vector<std::string> devsim = {"--replay", path};
        if (!timed) devsim.push_back("--fast");
        if (!hexOut.empty()) devsim.insert(devsim.end(), {"--hex-out", hexOut});
        TDevsimProcess replay(devsim);
        if (replay.Path().empty()) {
            std::cerr << "korvat-capture-replay: korvat-devsim --replay did not start\n";
            return 1;
        }
        words.insert(words.end(), {"--port", replay.Path()});
        status = RunUpgrade(words, &output);
        if (replay.Stop() != 0) {
            stop = "korvat-devsim --replay met a difference (said above)";
        }
    } else {
        setenv("KORVAT_REPLAY_CAPTURE", path.c_str(), 1);
        setenv("KORVAT_REPLAY_FAST", timed ? "0" : "1", 1);
        if (!hexOut.empty()) setenv("KORVAT_REPLAY_HEX_OUT", hexOut.c_str(), 1);
        TVirtualClock clock;
        {
            TScopedClock scoped(clock);
            status = RunUpgrade(words, &output);
        }
        void* library = dlopen("libftd2xx.so", RTLD_LAZY | RTLD_NOLOAD);
        using TStop = const char* (*)();
        using TRemaining = std::size_t (*)();
        auto* stopEntry = library ? reinterpret_cast<TStop>(dlsym(library, "KorvatReplayStop")) : nullptr;
        auto* remainingEntry =
            library ? reinterpret_cast<TRemaining>(dlsym(library, "KorvatReplayRemaining")) : nullptr;
        if (library == nullptr) {
            std::cerr << output << "korvat-capture-replay: the upgrade ended (exit " << status
                      << ") before it loaded a D2XX library\n";
            return 1;
        }
        if (stopEntry == nullptr || remainingEntry == nullptr) {
            std::cerr << "korvat-capture-replay: the libftd2xx.so loaded is not the replay library\n";
            return 1;
        }
        if (const char* message = stopEntry(); message != nullptr) stop = message;
        remaining = remainingEntry();
    }
    std::cout << output;
    if (!stop.empty()) {
        std::cerr << "korvat-capture-replay: " << path << ": " << stop << "\n";
        return 1;
    }
    if (remaining > 0) {
        std::cerr << "korvat-capture-replay: " << path << ": the upgrade ended with " << remaining
                  << " of the capture's calls not made\n";
        return 1;
    }
    if (expected >= 0 && status != expected) {
        std::cerr << "korvat-capture-replay: " << path << ": the upgrade ended with exit status "
                  << status << ", the capture with " << expected << "\n";
        return 1;
    }
    std::cout << "korvat-capture-replay: " << path << ": replayed as captured (exit " << status
              << ")\n";
    return 0;
}
