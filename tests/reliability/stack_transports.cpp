/*
 * Provides the two routes by which the bench reaches a simulated device: a simulated USB library
 * inside this process, or a separate simulator process on a serial port. A run goes through Begin,
 * Connect, the upgrade and End, and both Begins clear the process-wide link state first, so one
 * transport object can serve many runs. Both hand the guard the same kind of link; the global
 * state left by Connect decides which path its bytes take. The USB route copies the device's
 * memory directly, while the serial route rebuilds it from a hex dump.
 */
#include "stack_transports.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/com_selection.h"
#include "app/process_state.h"
#include "app/usb_detection.h"
#include "app/window_operations.h"
#include "link/com_port.h"
#include "link/link_test_support.h"
#include "link/usb_connection.h"
#include "platform/clock.h"
#include "sim_d2xx_control.h"
#include "support/devsim_process.h"
#include "support/hex_bytes.h"

namespace {

// The device link itself, whatever UseUsbLink selects: the guard forwards here.
class TDeviceLink : public TByteLink {
public:
    int WriteByte(TComHandle port, std::uint8_t value) override { return DeviceLinkWriteByte(port, value); }
    int ReadByte(TComHandle port, std::uint8_t* value) override { return DeviceLinkReadByte(port, value); }
    long WriteRaw(TComHandle port, const std::uint8_t* data, std::size_t count) override
    {
        return DeviceLinkWriteRaw(port, data, count);
    }
    int DrainUntilQuiet(TComHandle port) override { return DeviceLinkDrainUntilQuiet(port); }
};

}  // namespace

// Creates an empty file and returns its name, which the caller must remove. With TMPDIR unset, the
// stem "korvat-scenario" gives /tmp/korvat-scenario- and six characters chosen by mkstemp.
std::string ScratchFile(const char* stem)
{
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    // mkstemp overwrites the six X in the string's own buffer, so pattern holds the real name
    // afterwards.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        close(fd);
    }
    return pattern;
}

namespace {

// The simulated library reads the time from the clock seam, so the device and
// the host share the run's virtual clock.
std::uint64_t ClockSeamNow(void*)
{
    return NowMicros();
}

class TD2xxTransport : public TTransport {
public:
    TD2xxTransport() : scenarioPath_(ScratchFile("korvat-scenario")) {}
    ~TD2xxTransport() override
    {
        // The host's link objects go before the simulated library they talk to is reset.
        ResetLinkState();
        ksim::d2xx::SimReset();
        std::remove(scenarioPath_.c_str());
    }

    ksim::KorvatDevice* Begin(const ksim::DeviceConfig& config) override
    {
        // A fresh program: no CFTDI object, nothing detected, nothing buffered.
        ResetLinkState();
        // The random faults are seeded when the device is made, so they go in
        // through the scenario; the rest can be changed on the device itself.
        const ksim::FaultConfig& f = config.faults;
        // Opening truncates the file, so no line of an earlier run's scenario survives.
        std::ofstream scenario(scenarioPath_);
        scenario << "acknowledge_malformed = " << (config.acknowledgeMalformed ? 1 : 0) << "\n"
                 << "device.seed = " << f.seed << "\n"
                 << "device.drop_to_host = " << f.toHost.dropRate << "\n"
                 << "device.corrupt_to_host = " << f.toHost.corruptRate << "\n"
                 << "device.insert_to_host = " << f.toHost.insertRate << "\n"
                 << "device.drop_to_device = " << f.toDevice.dropRate << "\n"
                 << "device.corrupt_to_device = " << f.toDevice.corruptRate << "\n"
                 << "device.insert_to_device = " << f.toDevice.insertRate << "\n";
        // Flushes the text to disk; the loader opens the file by path and could otherwise read it
        // incomplete.
        scenario.close();
        if (!ksim::d2xx::SimLoadScenario(scenarioPath_)) {
            return nullptr;
        }
        // Needed on each run, because End takes the time source away again.
        ksim::d2xx::SimSetTimeSource(&ClockSeamNow, nullptr);
        ksim::KorvatDevice* device = ksim::d2xx::SimDevice(0);
        if (device != nullptr) {
            // What the scenario does not carry.
            ksim::FaultConfig& live = device->Faults();
            // Copied field by field: a new FaultConfig field has no effect here until it is added
            // to the scenario or to this list.
            live.versionReplyLength = f.versionReplyLength;
            live.replyDelayMicros = f.replyDelayMicros;
            live.withholdNextReplies = f.withholdNextReplies;
            live.unplugAfterRequests = f.unplugAfterRequests;
        }
        return device;
    }

    // Timer2Timer's work: find "Nembra", open and configure the chip.
    bool Connect() override
    {
        DetectUsbDevice();
        return UsbDeviceHandle != nullptr;
    }

    TByteLink& Link() override { return link_; }

    TDeviceSnapshot End() override
    {
        // The device is only read, not destroyed: tests still look at its Requests() after the
        // run. With no device the snapshot stays invalid.
        const ksim::KorvatDevice* device = ksim::d2xx::SimDevice(0);
        TDeviceSnapshot snapshot = device != nullptr ? SnapshotOf(*device) : TDeviceSnapshot{};
        ksim::d2xx::SimSetTimeSource(nullptr, nullptr);
        return snapshot;
    }

private:
    std::string scenarioPath_;
    TDeviceLink link_;
};

}  // namespace

// Sorts the dump's flat addresses into the snapshot's four arrays: EEPROM_IMAGE_ADDRESS + 0x80
// becomes eeprom[0x80]. Addresses outside the four ranges are skipped, and bytes the dump lacks
// keep their old value, 0x00 in a fresh snapshot. The violations count is not filled in.
bool ReadHexDump(const std::string& path, TDeviceSnapshot* snapshot)
{
    const std::optional<THexBytes> bytes = ReadHexBytes(path);
    if (!bytes) {
        return false;
    }
    for (const auto& [a, v] : *bytes) {
        if (a < ksim::PROGRAM_SIZE) {
            snapshot->program[a] = v;
        } else if (a >= ksim::EEPROM_IMAGE_ADDRESS && a < ksim::EEPROM_IMAGE_ADDRESS + ksim::EEPROM_SIZE) {
            snapshot->eeprom[a - ksim::EEPROM_IMAGE_ADDRESS] = v;
        } else if (a >= ksim::CONFIG_ADDRESS && a < ksim::CONFIG_ADDRESS + ksim::CONFIG_SIZE) {
            snapshot->config[a - ksim::CONFIG_ADDRESS] = v;
        } else if (a >= ksim::ID_ADDRESS && a < ksim::ID_ADDRESS + ksim::ID_SIZE) {
            snapshot->id[a - ksim::ID_ADDRESS] = v;
        }
    }
    return true;
}

namespace {

class TComTransport : public TTransport {
public:
    explicit TComTransport(TDevsimOptions options)
        : options_(std::move(options)), hexPath_(ScratchFile("korvat-devsim-hex"))
    {
    }
    ~TComTransport() override
    {
        Stop();
        std::remove(hexPath_.c_str());
    }

    ksim::KorvatDevice* Begin(const ksim::DeviceConfig& config) override
    {
        ResetLinkState();
        // A copy, so that one run's arguments do not pile up in options_ for the next.
        std::vector<std::string> arguments = options_.arguments;
        // Of the config, only the seed and acknowledgeMalformed are passed on; line faults have to
        // come in through options_.
        arguments.insert(arguments.end(), {"--seed", std::to_string(config.faults.seed), "--hex-out", hexPath_});
        if (config.acknowledgeMalformed) {
            arguments.push_back("--acknowledge-malformed");
        }
        // Without this, a simulator that died before writing its dump would be judged by the
        // previous run's memory.
        std::remove(hexPath_.c_str());
        devsim_ = std::make_unique<TDevsimProcess>(arguments);
        // Hooks get no device on this route, so one that calls c.device->Faults() cannot be used
        // here.
        return nullptr;
    }

    // ComboBox1Change's work on the port devsim opened, then the COM path.
    bool Connect() override
    {
        auto* window = dynamic_cast<TWindowState*>(WindowOps);
        if (window == nullptr || devsim_->Path().empty()) {
            return false;
        }
        window->comboItems = {devsim_->Path()};
        window->comboIndex = 0;
        SelectComPort();
        // ResetLinkState selects USB, so the serial path has to be chosen again for each run.
        UseUsbLink = 0;
        return ComPortHandle > 0;
    }

    TByteLink& Link() override { return link_; }

    TDeviceSnapshot End() override
    {
        // The process has to end before its dump is read.
        Stop();
        TDeviceSnapshot snapshot;
        snapshot.valid = ReadHexDump(hexPath_, &snapshot);
        return snapshot;
    }

private:
    void Stop()
    {
        // The host closes its port before the simulator goes away. A second call finds devsim_
        // empty, so the destructor may follow End.
        ResetLinkState();  // closes the port, selects USB again
        if (devsim_) {
            devsim_->Stop();
            devsim_.reset();
        }
    }

    TDevsimOptions options_;
    std::string hexPath_;
    std::unique_ptr<TDevsimProcess> devsim_;
    TDeviceLink link_;
};

}  // namespace

std::unique_ptr<TTransport> MakeD2xxTransport()
{
    // Null tells the caller that the simulated library is not the one loaded; the tests assert on
    // it.
    if (!ksim::d2xx::SimD2xxAvailable()) {
        return nullptr;
    }
    return std::make_unique<TD2xxTransport>();
}

std::unique_ptr<TTransport> MakeComTransport(TDevsimOptions options)
{
    return std::make_unique<TComTransport>(std::move(options));
}
