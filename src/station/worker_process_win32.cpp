// The station's workers on Windows (station/worker_process.h). Anonymous pipes
// cannot be waited on, so a thread per pipe reads it into a buffer and sets
// one event the station waits on. Each worker inherits exactly its own
// three pipe ends (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): another worker's
// pipe held open by a sibling would hide that worker's end.

#include "station/worker_process.h"

#include <windows.h>

#include <mutex>
#include <thread>

namespace {

// Set whenever any worker's pipe has delivered something or ended. Made
// once and kept for the process's life.
HANDLE OutputEvent()
{
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string SystemMessage(DWORD error)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// One pipe from the worker, read by a thread of its own.
struct TPipeReader {
    std::mutex mutex;
    std::string received;  // not yet taken
    bool ended = false;    // the worker's end is closed
    bool taken = false;    // ...and everything before it was taken
    std::thread thread;

    void Start(HANDLE pipe)
    {
        thread = std::thread([this, pipe] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    received.append(buffer, got);
                }
                SetEvent(OutputEvent());
            }
            CloseHandle(pipe);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ended = true;
            }
            SetEvent(OutputEvent());
        });
    }

    // Moves what was received onto *pending; true once the end is taken.
    bool Take(std::string* pending)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending->append(received);
        received.clear();
        taken = ended;
        return taken;
    }

    void Join()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

void CloseIfOpen(HANDLE* handle)
{
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

// A pipe whose one end (`inherited`) the worker gets; the other stays here.
bool MakePipe(HANDLE* read, HANDLE* write, bool workerReads, std::string* why)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(read, write, &inheritable, 0)) {
        *why = "no pipe: " + SystemMessage(GetLastError());
        return false;
    }
    SetHandleInformation(workerReads ? *write : *read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

struct TStationWorker::TPlatform {
    HANDLE process = nullptr;
    HANDLE stopPipe = nullptr;  // the worker's standard input, written here
    TPipeReader out;
    TPipeReader err;
};

TStationWorker::TStationWorker() : platform_(std::make_unique<TPlatform>()) {}

TStationWorker::~TStationWorker()
{
    TPlatform& p = *platform_;
    if (p.process != nullptr && !ended_) {
        TerminateProcess(p.process, 1);
        WaitForSingleObject(p.process, INFINITE);
    }
    CloseIfOpen(&p.stopPipe);
    // The worker is gone, and with it the pipes' other ends: the readers end.
    p.out.Join();
    p.err.Join();
    CloseIfOpen(&p.process);
}

bool TStationWorker::Start(const std::vector<std::string>& argv, std::string* why)
{
    TPlatform& p = *platform_;
    HANDLE inRead = nullptr;
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    const auto closeAll = [&] {
        for (HANDLE* handle : {&inRead, &p.stopPipe, &outRead, &outWrite, &errRead, &errWrite}) {
            CloseIfOpen(handle);
        }
    };
    if (!MakePipe(&inRead, &p.stopPipe, true, why) || !MakePipe(&outRead, &outWrite, false, why) ||
        !MakePipe(&errRead, &errWrite, false, why)) {
        closeAll();
        return false;
    }
    HANDLE inherited[3] = {inRead, outWrite, errWrite};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        *why = "cannot limit the worker's handles: " + SystemMessage(GetLastError());
        closeAll();
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = attributes;
    const std::wstring program = Wide(argv.at(0));
    std::wstring commandLine = Wide(WindowsCommandLine(argv));
    PROCESS_INFORMATION started{};
    // No console of its own: a Ctrl-C at the station's console reaches the
    // station only, which asks each worker to stop at its safe stop.
    const BOOL made = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                     EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr,
                                     nullptr, &startup.StartupInfo, &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseIfOpen(&inRead);
    CloseIfOpen(&outWrite);
    CloseIfOpen(&errWrite);
    if (!made) {
        *why = argv[0] + ": " + SystemMessage(error);
        closeAll();
        return false;
    }
    CloseHandle(started.hThread);
    p.process = started.hProcess;
    p.out.Start(outRead);
    p.err.Start(errRead);
    return true;
}

bool TStationWorker::OutputOpen() const
{
    return platform_->process != nullptr && !platform_->out.taken;
}

void TStationWorker::ReadLines(std::vector<std::string>* lines)
{
    TPlatform& p = *platform_;
    if (p.process == nullptr) {
        return;
    }
    const bool outEnded = p.out.Take(&pending_);
    TakeLines(&pending_, outEnded, lines);
    std::vector<std::string> errors;
    const bool errEnded = p.err.Take(&errPending_);
    TakeLines(&errPending_, errEnded, &errors);
    KeepErrorLines(std::move(errors));
}

bool TStationWorker::Ended()
{
    TPlatform& p = *platform_;
    if (ended_ || p.process == nullptr) {
        return true;
    }
    if (WaitForSingleObject(p.process, 0) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD code = 0;
    GetExitCodeProcess(p.process, &code);
    // Its pipes' ends went with it: once the readers have seen them,
    // everything it wrote (its error lines too) is here to be read.
    p.out.Join();
    p.err.Join();
    ended_ = true;
    exitStatus_ = static_cast<int>(code);
    return true;
}

// The worker watches its standard input (WatchStationForStop).
void TStationWorker::RequestStop()
{
    CloseIfOpen(&platform_->stopPipe);
}

void TStationWorker::Kill()
{
    if (platform_->process != nullptr && !ended_) {
        TerminateProcess(platform_->process, 1);
    }
}

void WaitForWorkerOutput(const std::vector<TStationWorker*>& /*workers*/, int ms)
{
    // Every worker's readers set the one event.
    WaitForSingleObject(OutputEvent(), static_cast<DWORD>(ms));
}
