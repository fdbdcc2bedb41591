// What the station's workers do alike on every platform (station/worker_process.h).

#include "station/worker_process.h"

void TakeLines(std::string* pending, bool ended, std::vector<std::string>* lines)
{
    std::size_t start = 0;
    for (std::size_t end; (end = pending->find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::size_t length = end - start;
        // A Windows program's text mode may end its lines with "\r\n".
        if (length > 0 && (*pending)[end - 1] == '\r') {
            --length;
        }
        lines->push_back(pending->substr(start, length));
    }
    pending->erase(0, start);
    if (ended && !pending->empty()) {
        lines->push_back(*pending);
        pending->clear();
    }
}

void TStationWorker::KeepErrorLines(std::vector<std::string>&& lines)
{
    for (std::string& line : lines) {
        if (errorLines_.size() < ERROR_LINES_KEPT && !line.empty()) {
            errorLines_.push_back(std::move(line));
        }
    }
}

std::string WindowsCommandLine(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        line += '"';
        std::size_t backslashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count as escapes only before a quote.
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        // Before the closing quote, so that it stays one.
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

TResult<std::unique_ptr<TWorkerHandle>> TProcessLauncher::Start(
    const std::vector<std::string>& argv)
{
    auto worker = std::make_unique<TStationWorker>();
    std::string why;
    if (!worker->Start(argv, &why)) {
        return TProblem(why);
    }
    return std::unique_ptr<TWorkerHandle>(std::move(worker));
}

void TProcessLauncher::WaitForOutput(const std::vector<TWorkerHandle*>& running,
                                     std::uint64_t micros)
{
    // Every handle this launcher gave out is a process.
    std::vector<TStationWorker*> workers;
    for (TWorkerHandle* each : running) {
        workers.push_back(static_cast<TStationWorker*>(each));
    }
    WaitForWorkerOutput(workers, static_cast<int>(micros / 1000));
}
