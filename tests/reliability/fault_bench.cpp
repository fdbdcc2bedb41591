/*
 * Works out once what the device must hold after an upgrade, then runs upgrades against that
 * expectation and tallies the results. A run puts a virtual clock, a fake window and a guard link
 * in place of the real ones, loads the global image table, and lets the transport connect before
 * the upgrade starts. Every byte the protocol sends passes through the guard, which follows the
 * framing to tell the plan's hook where requests begin. Afterwards the memory snapshot is compared
 * region by region. The image table is shared state, so the order of loading and clearing it
 * matters.
 */
#include "fault_bench.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "app/process_state.h"
#include "app/programming_sequence.h"
#include "app/upgrade_runner.h"
#include "app/window_operations.h"
#include "image/embedded_image.h"
#include "image/image_table.h"
#include "platform/clock.h"

namespace {

// What the device must hold after a successful upgrade, worked out from the
// image table alone (not from the sequence's code): program memory from 0x200
// is erased and then holds the image's bytes; the upper EEPROM half, the
// config and the ID bytes hold the image's bytes where it has them.
struct TExpectedDevice {
    // An empty optional means the image says nothing about that byte, so it is not compared.
    // Program bytes below 0x200 and EEPROM bytes below 0x80 stay empty for this reason.
    std::array<std::optional<std::uint8_t>, ksim::PROGRAM_SIZE> program;
    std::array<std::optional<std::uint8_t>, ksim::EEPROM_SIZE> eeprom;
    std::array<std::optional<std::uint8_t>, ksim::CONFIG_SIZE> config;
    std::array<std::optional<std::uint8_t>, ksim::ID_SIZE> id;
};

// Reads the global image table, which must be loaded beforehand. Entries outside the four regions
// are skipped, and a later entry for the same address replaces an earlier one. For example, an
// entry at EEPROM_IMAGE_ADDRESS + 0x85 sets eeprom[0x85], while one at + 0x10 is ignored.
TExpectedDevice ExpectedFromImage()
{
    TExpectedDevice e;
    for (std::uint32_t a = ksim::BOOTLOADER_END; a < ksim::PROGRAM_SIZE; ++a) {
        e.program[a] = 0xFF;
    }
    for (std::int32_t i = 0; i < imageCount; ++i) {
        const std::uint32_t a = ImageTable[i].address;
        const auto v = static_cast<std::uint8_t>(ImageTable[i].value & 0xFF);
        if (a >= ksim::BOOTLOADER_END && a < ksim::PROGRAM_SIZE) {
            e.program[a] = v;
        } else if (a >= ksim::EEPROM_IMAGE_ADDRESS + 0x80 && a < ksim::EEPROM_IMAGE_ADDRESS + ksim::EEPROM_SIZE) {
            e.eeprom[a - ksim::EEPROM_IMAGE_ADDRESS] = v;
        } else if (a >= ksim::CONFIG_ADDRESS && a < ksim::CONFIG_ADDRESS + ksim::CONFIG_SIZE) {
            e.config[a - ksim::CONFIG_ADDRESS] = v;
        } else if (a >= ksim::ID_ADDRESS && a < ksim::ID_ADDRESS + ksim::ID_SIZE) {
            e.id[a - ksim::ID_ADDRESS] = v;
        }
    }
    return e;
}

// The embedded image's expectation, worked out once; leaves the table empty.
const TExpectedDevice& ExpectedDevice()
{
    // The first call loads and then empties the shared image table, so it has to come before a run
    // loads the table for itself.
    static const TExpectedDevice expected = [] {
        imageCount = 0;
        LoadEmbeddedImage(EmbeddedFirmwareLines());
        TExpectedDevice e = ExpectedFromImage();
        imageCount = 0;
        return e;
    }();
    return expected;
}

// A request the host sent, judged on its payload: an erase or program write
// that names an address below 0x200.
bool TouchesBootloader(const std::vector<std::uint8_t>& wire)
{
    // Unescape the body between the start pair and the end byte.
    std::vector<std::uint8_t> body;
    // For a start pair followed by 02 01 05 04 00 00, one more byte and the end byte 04, the 05 is
    // skipped and the 04 after it kept. The body is then six bytes long and its address is
    // 0x000004, which is below 0x200.
    for (std::size_t i = 2; i + 1 < wire.size(); ++i) {
        if (wire[i] == 0x05 && i + 2 < wire.size()) {
            ++i;
        }
        body.push_back(wire[i]);
    }
    if (body.size() < 6 || (body[0] != 0x02 && body[0] != 0x03)) {
        return false;
    }
    // The address is stored low byte first: FF 01 00 gives 0x1FF and counts as a violation, 00 02
    // 00 gives 0x200 and does not.
    const std::uint32_t address = body[2] | (body[3] << 8) | (static_cast<std::uint32_t>(body[4]) << 16);
    return address < ksim::BOOTLOADER_END;
}

// Stops at the first difference and describes it in `mismatch`, which is left untouched when the
// region matches.
template <std::size_t N>
bool Matches(const char* region, const std::array<std::optional<std::uint8_t>, N>& want,
             const std::array<std::uint8_t, N>& have, std::string* mismatch)
{
    for (std::size_t a = 0; a < N; ++a) {
        if (want[a] && *want[a] != have[a]) {
            char text[96];
            std::snprintf(text, sizeof text, "%s[0x%zx] is 0x%02x, the image has 0x%02x", region, a, have[a],
                          *want[a]);
            *mismatch = text;
            return false;
        }
    }
    return true;
}

// Between the protocol and the transport: counts operations, enforces the
// run's bounds, tells the plan when each request frame begins and swallows
// the frames the plan drops.
class TGuardLink : public TByteLink {
public:
    // Keeps a reference to the plan, so the plan must outlive the guard. The generator is seeded
    // from the plan, which makes the hook's random choices repeatable for a given seed.
    TGuardLink(TByteLink& inner, ksim::KorvatDevice* device, const TFaultPlan& plan)
        : inner_(inner), device_(device), plan_(plan), random_(plan.seed), start_(NowMicros())
    {
    }

    int WriteByte(TComHandle port, std::uint8_t value) override
    {
        if (!Step()) {
            return -1;
        }
        if (!inFrame_) {
            BeginFrame();
        }
        bool drop = dropping_;
        // Two recorded bytes mean the start pair has passed. Clearing the flag limits the loss to
        // one 0x00 per frame.
        if (droppingZero_ && frame_.size() >= 2 && value == 0x00) {
            droppingZero_ = false;
            drop = true;
        }
        // Dropped bytes are recorded too, so the framing and the bootloader check follow what the
        // host wrote, not what reached the device.
        frame_.push_back(value);
        // A 0x04 right after 0x05 is data and leaves the frame open; only a bare 0x04 ends it.
        if (escaped_) {
            escaped_ = false;
        } else if (value == 0x05) {
            escaped_ = true;
        } else if (value == 0x04) {
            inFrame_ = false;
            violationsSent_ += TouchesBootloader(frame_) ? 1 : 0;
        }
        // Reports success, so the host can notice the loss only by how the device responds.
        if (drop) {
            return 0;
        }
        const int result = inner_.WriteByte(port, value);
        if (result != 0) {
            inFrame_ = false;  // the rest of the frame is not sent
            escaped_ = false;
        }
        return result;
    }

    int ReadByte(TComHandle port, std::uint8_t* value) override
    {
        return Step() ? inner_.ReadByte(port, value) : -1;
    }

    // One call counts as one whole frame, so the next WriteByte begins another. A dropped frame
    // still reports its full count as written.
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override
    {
        if (!Step()) {
            return -1;
        }
        BeginFrame();
        inFrame_ = false;
        return dropping_ ? static_cast<long>(count) : inner_.WriteRaw(port, data, count);
    }

    int DrainUntilQuiet(TComHandle port) override
    {
        if (!Step()) {
            return -1;
        }
        // A drain costs one operation here, however many bytes the inner link discards.
        ++drains_;
        return inner_.DrainUntilQuiet(port);
    }

    bool Hung() const { return hung_; }
    std::uint64_t Drains() const { return drains_; }
    std::uint64_t Operations() const { return operations_; }
    std::size_t Frames() const { return frames_; }
    std::size_t ViolationsSent() const { return violationsSent_; }

private:
    // Once a bound is passed, hung_ stays set and each later operation fails without reaching the
    // transport. Operation 2,000,000 still goes through; the next one does not.
    bool Step()
    {
        ++operations_;
        if (operations_ > RUN_LIMIT_OPERATIONS || NowMicros() - start_ > RUN_LIMIT_MICROS) {
            hung_ = true;
        }
        return !hung_;
    }

    void BeginFrame()
    {
        inFrame_ = true;
        escaped_ = false;
        frame_.clear();
        // The index is taken before the increment, so the first frame is 0. The generator is
        // passed by reference, so draws continue from frame to frame.
        TFrameContext context{frames_++, NowMicros(), device_, random_};
        if (plan_.onFrame) {
            plan_.onFrame(context);
        }
        dropping_ = context.dropThisFrame;
        droppingZero_ = context.dropFirstZero;
    }

    TByteLink& inner_;
    ksim::KorvatDevice* device_;
    const TFaultPlan& plan_;
    std::mt19937_64 random_;
    std::uint64_t start_;
    std::uint64_t operations_ = 0;
    std::uint64_t drains_ = 0;
    std::size_t frames_ = 0;
    bool inFrame_ = false;
    bool escaped_ = false;
    bool dropping_ = false;
    bool droppingZero_ = false;
    bool hung_ = false;
    std::vector<std::uint8_t> frame_;
    std::size_t violationsSent_ = 0;
};

}  // namespace

ksim::DeviceConfig BaseConfig(std::uint64_t seed)
{
    ksim::DeviceConfig c;
    c.faults.seed = seed;
    return c;
}

TDeviceSnapshot SnapshotOf(const ksim::KorvatDevice& device)
{
    TDeviceSnapshot s;
    s.valid = true;
    s.program = device.ProgramMemory();
    s.eeprom = device.Eeprom();
    s.config = device.ConfigBytes();
    s.id = device.IdBytes();
    s.violations = device.Violations().size();
    return s;
}

void JudgeDevice(const TDeviceSnapshot& snapshot, TRunOutcome* outcome)
{
    const TExpectedDevice& expected = ExpectedDevice();
    if (!snapshot.valid) {
        outcome->mismatch = "the device's memory could not be read back";
        outcome->bootloaderIntact = false;
        outcome->memoryMatches = false;
        return;
    }
    outcome->violations = snapshot.violations;
    // The result is only ever turned from true to false, so the outcome must come in with
    // bootloaderIntact still true.
    for (std::uint32_t a = 0; a < ksim::BOOTLOADER_END; ++a) {
        outcome->bootloaderIntact =
            outcome->bootloaderIntact && snapshot.program[a] == ksim::BootloaderPatternByte(a);
    }
    // The && chain stops at the first region that differs, so a later region cannot overwrite its
    // mismatch text.
    outcome->memoryMatches = Matches("program", expected.program, snapshot.program, &outcome->mismatch) &&
                             Matches("eeprom", expected.eeprom, snapshot.eeprom, &outcome->mismatch) &&
                             Matches("config", expected.config, snapshot.config, &outcome->mismatch) &&
                             Matches("id", expected.id, snapshot.id, &outcome->mismatch);
}

TRunOutcome RunUpgrade(TTransport& transport, const TFaultPlan& plan)
{
    TRunOutcome outcome;
    TVirtualClock clock;
    TScopedClock scopedClock(clock);
    TWindowState window;
    TScopedHooks hooks;
    hooks.InstallWindow(&window);
    UseUsbLink = 1;
    ComPortHandle = 0;
    // Called before the load below, because its first call leaves the image table empty.
    ExpectedDevice();
    imageCount = 0;
    LoadEmbeddedImage(EmbeddedFirmwareLines());

    ksim::KorvatDevice* device = transport.Begin(plan.config);
    TGuardLink guard(transport.Link(), device, plan);
    // Installed before Connect, so link operations made while connecting also count toward the
    // bounds.
    hooks.InstallLink(&guard);
    const std::uint64_t start = clock.NowMicros();

    outcome.connected = transport.Connect();
    if (outcome.connected) {
        // This is the overload without arguments, not a recursive call.
        RunUpgrade();  // Button2Click, then Timer1's tick
    }

    outcome.virtualMicros = clock.NowMicros() - start;
    outcome.operations = guard.Operations();
    outcome.frames = guard.Frames();
    outcome.hung = guard.Hung();
    outcome.violationsSent = guard.ViolationsSent();
    // Text, colour and visibility must all agree, and the text is compared exactly, spelling
    // included.
    outcome.successShown = window.label1Visible && window.label1Text == "Programming Succesfull" &&
                           window.label1Color == clBlue;
    outcome.errorShown =
        window.label1Visible && window.label1Text == "Programming error" && window.label1Color == clRed;
    // The snapshot is taken even when connecting failed, after the guard's counters have been
    // read.
    const TDeviceSnapshot snapshot = transport.End();
    JudgeDevice(snapshot, &outcome);
    imageCount = 0;
    return outcome;
}

void TRowStats::Add(const TRunOutcome& outcome)
{
    ++runs;
    successes += outcome.successShown ? 1 : 0;
    errors += outcome.errorShown ? 1 : 0;
    falseSuccesses += outcome.FalseSuccess() ? 1 : 0;
    // A run adds at most one here: three refused writes and two sent ones still count as a single
    // bad run.
    violations += outcome.violations > 0 || outcome.violationsSent > 0 || !outcome.bootloaderIntact ? 1 : 0;
    hangs += outcome.hung ? 1 : 0;
    // The two outcomes need different texts, so equal flags mean that neither was shown.
    neitherShown += outcome.successShown == outcome.errorShown ? 1 : 0;
    longestMicros = std::max(longestMicros, outcome.virtualMicros);
    mostOperations = std::max(mostOperations, outcome.operations);
}

void PrintRow(const TRowStats& row)
{
    static bool headerPrinted = false;
    if (!headerPrinted) {
        headerPrinted = true;
        std::printf("| fault | rate | runs | successes | errors shown | false successes | "
                    "below 0x200 | hangs | longest run |\n");
        std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    }
    std::printf("| %s | %s | %d | %d | %d | %d | %d | %d | %.1f s, %llu ops |\n", row.fault.c_str(),
                row.rate.c_str(), row.runs, row.successes, row.errors, row.falseSuccesses, row.violations,
                row.hangs, static_cast<double>(row.longestMicros) / 1e6,
                static_cast<unsigned long long>(row.mostOperations));
    // Pushes the row out at once, so it is not lost in the buffer if a later test crashes.
    std::fflush(stdout);
}
