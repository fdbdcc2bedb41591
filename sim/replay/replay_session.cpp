#include "replay_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "device/korvat_device.h"

namespace ksim::replay {

namespace {

std::uint64_t SteadyMicros()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool IsD2xxEvent(const TCaptureEvent& event) { return event.name.rfind("FT_", 0) == 0; }

std::string Words(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string text;
    for (const auto& [key, value] : pairs) {
        text += (text.empty() ? "" : " ") + key + "=" + value;
    }
    return text.empty() ? "(no arguments)" : text;
}

}  // namespace

struct TReplaySession::TShadow {
    KorvatDevice device;
};

TReplaySession::TReplaySession() : start_(SteadyMicros())
{
    const char* fast = std::getenv("KORVAT_REPLAY_FAST");
    fast_ = fast != nullptr && *fast != '\0' && std::string(fast) != "0";
    if (const char* hex = std::getenv("KORVAT_REPLAY_HEX_OUT"); hex != nullptr) {
        hexOut_ = hex;
        shadow_ = new TShadow;
    }
    const char* path = std::getenv("KORVAT_REPLAY_CAPTURE");
    std::string error;
    if (path == nullptr || *path == '\0') {
        Stop("KORVAT_REPLAY_CAPTURE names no capture file");
    } else if (!ReadCaptureFile(path, &capture_, &error)) {
        Stop(error);
    } else if (capture_.header.route == "serial") {
        Stop(std::string(path) + ": a capture of the serial route: replay it with korvat-devsim --replay");
    }
}

TReplaySession::~TReplaySession()
{
    WriteMemory();
    delete shadow_;
}

void TReplaySession::Stop(const std::string& message)
{
    if (!stopped_) {
        stopped_ = true;
        message_ = message;
        std::fprintf(stderr, "libftd2xx (replay): %s\n", message.c_str());
        std::fflush(stderr);
    }
}

const TCaptureEvent* TReplaySession::Next(const TReplayCall& call)
{
    if (stopped_) {
        return nullptr;
    }
    while (next_ < capture_.events.size() && !IsD2xxEvent(capture_.events[next_])) {
        ++next_;
    }
    if (next_ == capture_.events.size()) {
        Stop("the capture's calls ended (its last line is " +
             std::to_string(capture_.events.empty() ? 8 : capture_.events.back().line) +
             "), but the program called " + call.name + " " + Words(call.inputs));
        return nullptr;
    }
    const TCaptureEvent& event = capture_.events[next_];
    if (event.name != call.name || event.inputs != call.inputs) {
        Stop("difference at capture line " + std::to_string(event.line) + ": expected " +
             event.name + " " + Words(event.inputs) + ", seen " + call.name + " " +
             Words(call.inputs));
        return nullptr;
    }
    ++next_;
    if (!fast_) {
        const std::uint64_t due = start_ + event.micros;
        const std::uint64_t now = SteadyMicros();
        if (due > now) {
            std::this_thread::sleep_for(std::chrono::microseconds(due - now));
        }
    }
    return &event;
}

void TReplaySession::Written(const std::uint8_t* data, std::size_t count, std::uint64_t micros)
{
    if (shadow_ != nullptr) {
        shadow_->device.HostWrite(data, count, micros);
    }
}

void TReplaySession::WriteMemory()
{
    if (shadow_ == nullptr || hexOut_.empty()) {
        return;
    }
    // Whatever the bootloader still had in hand is done by now.
    (void)shadow_->device.HostAvailable(UINT64_MAX / 2);
    std::ofstream out(hexOut_, std::ios::binary | std::ios::trunc);
    out << shadow_->device.ToIntelHex();
    hexOut_.clear();
}

std::size_t TReplaySession::Remaining() const
{
    std::size_t left = 0;
    for (std::size_t i = next_; i < capture_.events.size(); ++i) {
        left += IsD2xxEvent(capture_.events[i]) ? 1 : 0;
    }
    return left;
}

TReplaySession& Session()
{
    static TReplaySession session;
    return session;
}

}  // namespace ksim::replay
