#include "app/upgrade_time_model.h"

#include "app/programming_sequence.h"
#include "app/window_operations.h"
#include "link/fast_link.h"
#include "link/usb_link.h"
#include "protocol/bootloader_commands.h"
#include "protocol/frame.h"

#include <algorithm>
#include <cmath>

namespace {

// Bytes on the wire of a frame with `payload`: the start pair, the payload
// and checksum with their escapes, the end byte.
std::uint64_t FrameBytes(const std::vector<std::uint8_t>& payload)
{
    auto escaped = [](std::uint8_t b) {
        return b == FRAME_START || b == FRAME_ESCAPE || b == FRAME_END ? 2u : 1u;
    };
    std::uint8_t sum = 0;
    std::uint64_t bytes = 3;
    for (const std::uint8_t b : payload) {
        sum = static_cast<std::uint8_t>(sum + b);
        bytes += escaped(b);
    }
    return bytes + escaped(static_cast<std::uint8_t>(0x100 - sum));
}

// A reply as the device gives it to erases and writes: the command and a
// status byte (0 for done).
std::uint64_t StatusReplyBytes(std::uint8_t command)
{
    return FrameBytes({command, 0x00});
}

class TBuilder {
public:
    explicit TBuilder(const TLinkTiming& timing) : timing_(timing) {}

    // One request and its reply: the wire time of both and the device's
    // service, met by the receive waits of the link.
    void Exchange(std::uint64_t requestBytes, std::uint64_t replyBytes, std::uint64_t service)
    {
        const std::uint64_t byteMicros = 10000000ull / (timing_.baud == 0 ? 9600 : timing_.baud);
        const std::uint64_t busy = (requestBytes + replyBytes) * byteMicros + service;
        if (timing_.usb && !timing_.fast) {
            // Every refill waits its full length; the reply is fetched by the
            // first refill after it has all arrived.
            const std::uint64_t wait = std::uint64_t{USB_REFILL_WAIT_MS} * 1000;
            now += std::max<std::uint64_t>(1, (busy + wait - 1) / wait) * wait;
        } else if (timing_.usb) {
            // The reply is seen at the next poll: half an interval late on average.
            now += busy + std::uint64_t{FAST_POLL_INTERVAL_MS} * 1000 / 2;
        } else {
            now += busy;
        }
    }

    std::uint64_t now = 0;

private:
    TLinkTiming timing_;
};

std::vector<std::uint8_t> WritePayload(std::uint8_t command, const TImageRun& run,
                                       std::uint32_t address)
{
    std::vector<std::uint8_t> payload;
    payload.reserve(5 + RUN_BYTES);
    payload.push_back(command);
    payload.push_back(1);
    payload.push_back(static_cast<std::uint8_t>(address & 0xFF));
    payload.push_back(static_cast<std::uint8_t>((address >> 8) & 0xFF));
    payload.push_back(static_cast<std::uint8_t>((address >> 16) & 0xFF));
    for (int i = 0; i < RUN_BYTES; ++i) {
        payload.push_back(run.data[i]);
    }
    return payload;
}

// The version request and its reply.
void VersionExchange(TBuilder& b)
{
    b.Exchange(FrameBytes({CMD_READ_VERSION, 0x02}), 3 + VERSION_REPLY_LENGTH,
               MODEL_OTHER_SERVICE_MICROS);
}

// The rates a line is set to, from the routes' 9600 up. Past 115200 a
// version exchange is over within one of the fast link's polls, so faster
// lines cannot be told apart by it: they are taken for 115200, and the
// scaling by the run's pace does the rest.
constexpr std::uint32_t STANDARD_RATES[] = {9600, 19200, 38400, 57600, 115200};

}  // namespace

bool RateShowsInPace(const TLinkTiming& timing)
{
    return !timing.usb || timing.fast;
}

std::uint32_t LineRateOfVersionExchange(const TLinkTiming& timing, std::uint64_t micros)
{
    // Nearest by ratio: the fast link's polls and the device's service put
    // a fixed part into every exchange, so nearness in microseconds would
    // favour the fast rates.
    std::uint32_t best = timing.baud;
    double bestDistance = 0.0;
    bool first = true;
    for (const std::uint32_t rate : STANDARD_RATES) {
        if (rate < timing.baud) {
            continue;
        }
        TLinkTiming at = timing;
        at.baud = rate;
        TBuilder b(at);
        VersionExchange(b);
        const double distance = std::fabs(std::log(static_cast<double>(std::max<std::uint64_t>(micros, 1)) /
                                                   static_cast<double>(b.now)));
        if (first || distance < bestDistance) {
            best = rate;
            bestDistance = distance;
            first = false;
        }
    }
    return best;
}

TLinkTiming CurrentLinkTiming()
{
    TLinkTiming timing;
    timing.usb = UseUsbLink != 0;
    timing.fast = UseFastLink;
    timing.baud = 9600;
    return timing;
}

TUpgradeTimeModel::TUpgradeTimeModel(const TLinkTiming& timing) : timing_(timing)
{
    TBuilder b(timing);
    auto stage = [&](TProgrammingStage s) { stageAt_[static_cast<std::size_t>(s)] = b.now; };

    // Phase 0: the texts go out while the pauses run; Timer1 (1 s after the
    // first) is due long before the last pause ends.
    stage(TProgrammingStage::ENTER_BOOTLOADER);
    b.now += std::max<std::uint64_t>(std::uint64_t{ENTER_SENDS} * ENTER_PAUSE_MS * 1000,
                                     std::uint64_t{TIMER1_INTERVAL_MS} * 1000);
    stage(TProgrammingStage::READ_VERSION);
    VersionExchange(b);

    stage(TProgrammingStage::ERASE);
    for (int i = 0; i < ERASE_BLOCKS; ++i) {
        if (!timing.fast) {
            b.now += std::uint64_t{ERASE_PAUSE_MS} * 1000;
        }
        const std::uint32_t address =
            PROGRAM_START + static_cast<std::uint32_t>(ERASE_BLOCK_BYTES * i);
        b.Exchange(FrameBytes({CMD_ERASE_PROGRAM, static_cast<std::uint8_t>(ERASE_BLOCK_BYTES),
                               static_cast<std::uint8_t>(address & 0xFF),
                               static_cast<std::uint8_t>((address >> 8) & 0xFF),
                               static_cast<std::uint8_t>((address >> 16) & 0xFF)}),
                   StatusReplyBytes(CMD_ERASE_PROGRAM), MODEL_ERASE_SERVICE_MICROS);
        stepAt_.push_back(b.now);
        requestsBy_.push_back(i + 1);
    }

    // The writing passes take their step before the run's write.
    TImageRun run;
    stage(TProgrammingStage::PROGRAM_MEMORY);
    for (std::int32_t i = 0; FormImageRun(i, &run) > 0; i += run.length) {
        stepAt_.push_back(b.now);
        requestsBy_.push_back(requestsBy_.back() + (ProgramMemoryPassWrites(run) ? 1 : 0));
        if (ProgramMemoryPassWrites(run)) {
            b.Exchange(FrameBytes(WritePayload(CMD_WRITE_PROGRAM, run, run.address)),
                       StatusReplyBytes(CMD_WRITE_PROGRAM), MODEL_WRITE_SERVICE_MICROS);
        }
    }
    stage(TProgrammingStage::EEPROM);
    for (std::int32_t i = 0; FormImageRun(i, &run) > 0; i += run.length) {
        stepAt_.push_back(b.now);
        requestsBy_.push_back(requestsBy_.back() + (EepromPassWrites(run) ? 1 : 0));
        if (EepromPassWrites(run)) {
            b.Exchange(FrameBytes(WritePayload(CMD_WRITE_EEPROM, run,
                                               run.address & EEPROM_ADDRESS_MASK)),
                       StatusReplyBytes(CMD_WRITE_EEPROM), MODEL_WRITE_SERVICE_MICROS);
        }
    }
    stage(TProgrammingStage::FINALIZE);
    b.Exchange(FrameBytes({CMD_FINALIZE, 0x01, 0x00, 0x00, 0x00, 0xFF}),
               StatusReplyBytes(CMD_FINALIZE), MODEL_OTHER_SERVICE_MICROS);
    end_ = b.now;
}

std::uint64_t TUpgradeTimeModel::StageStartMicros(TProgrammingStage stage) const
{
    return stageAt_[static_cast<std::size_t>(stage)];
}

std::uint64_t TUpgradeTimeModel::StepMicros(int step) const
{
    if (step < 1) {
        return 0;
    }
    if (step > Steps()) {
        return end_;
    }
    return stepAt_[static_cast<std::size_t>(step - 1)];
}

int TUpgradeTimeModel::RequestsBy(int step) const
{
    if (step < 1) {
        return 0;
    }
    if (step > Steps()) {
        return Requests();
    }
    return requestsBy_[static_cast<std::size_t>(step - 1)];
}

void TTimeLeftEstimate::Begin(std::uint64_t now)
{
    begin_ = now;
    steps_ = 0;
    scaleStarted_ = false;
    measured_.reset();
    model_ = &assumed_;
    rateKnown_ = !RateShowsInPace(assumed_.Timing());
    eventModel_ = 0;
    Event(0, now);
}

void TTimeLeftEstimate::LearnLineRate(std::uint64_t now)
{
    rateKnown_ = true;
    const std::uint32_t rate =
        LineRateOfVersionExchange(assumed_.Timing(), now - scaleFromActual_);
    if (rate == model_->Timing().baud) {
        return;
    }
    TLinkTiming timing = assumed_.Timing();
    timing.baud = rate;
    model_ = &measured_.emplace(timing);
    // The run stands where the new model's erase stage begins.
    eventModel_ = model_->StageStartMicros(TProgrammingStage::ERASE);
    scaleFromModel_ = model_->StageStartMicros(TProgrammingStage::READ_VERSION);
}

void TTimeLeftEstimate::Event(std::uint64_t modelAt, std::uint64_t now)
{
    // Never backwards: a stage announced after the step that ends it keeps
    // the later model time.
    eventModel_ = std::max(eventModel_, modelAt);
    eventActual_ = now;
}

void TTimeLeftEstimate::StageStarted(TProgrammingStage stage, std::uint64_t now)
{
    if (stage == TProgrammingStage::ERASE && !rateKnown_ && scaleStarted_) {
        LearnLineRate(now);
    }
    const std::uint64_t at = model_->StageStartMicros(stage);
    if (stage == TProgrammingStage::ENTER_BOOTLOADER) {
        eventModel_ = 0;
    }
    Event(at, now);
    if (stage == TProgrammingStage::READ_VERSION) {
        scaleStarted_ = true;
        scaleFromModel_ = eventModel_;
        scaleFromActual_ = now;
    }
}

void TTimeLeftEstimate::StepTaken(std::uint64_t now)
{
    ++steps_;
    Event(model_->StepMicros(steps_), now);
}

std::uint64_t TTimeLeftEstimate::RemainingMicros(std::uint64_t now) const
{
    // The next event's model time: the next step, or the run's end.
    const std::uint64_t next = std::max(eventModel_, model_->StepMicros(steps_ + 1));
    const std::uint64_t since = now > eventActual_ ? now - eventActual_ : 0;
    const std::uint64_t position = std::min(eventModel_ + since, next);
    const std::uint64_t left = model_->TotalMicros() > position ? model_->TotalMicros() - position : 0;

    constexpr std::uint64_t SCALE_AFTER_MICROS = 2000000;
    if (!scaleStarted_ || eventModel_ < scaleFromModel_ + SCALE_AFTER_MICROS) {
        return left;
    }
    const double modelPace = static_cast<double>(eventModel_ - scaleFromModel_);
    const double actualPace = static_cast<double>(eventActual_ - scaleFromActual_);
    const double scale = std::clamp(actualPace / modelPace, 0.125, 8.0);
    return static_cast<std::uint64_t>(static_cast<double>(left) * scale);
}
