// The serial line between the host and the simulated device: wire time at
// the configured baud rate, per-byte faults in each direction, noise toward
// the host, the host's receive buffer and unplugging. The line carries bytes;
// what they mean is the bootloader's business (bootloader.cpp).

#include <algorithm>

#include "device/frame_bytes.h"
#include "device/korvat_device.h"

namespace ksim {

namespace {

// splitmix64: small, fast and the same on every platform, so a seed always
// gives the same faults.
std::uint64_t NextRandom(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint8_t NonZeroMask(std::uint64_t& state)
{
    const auto mask = static_cast<std::uint8_t>(NextRandom(state) & 0xFF);
    return mask == 0 ? 0x01 : mask;
}

}  // namespace

KorvatDevice::KorvatDevice(DeviceConfig config)
    : config_(config),
      byteMicros_((std::uint64_t{BYTE_BITS} * 1'000'000 + std::max<std::uint32_t>(config.baud, 1) - 1) /
                  std::max<std::uint32_t>(config.baud, 1)),
      inBootloader_(config.startInBootloader),
      toDeviceRandom_(config.faults.seed ^ 0x1111'1111'1111'1111ULL),
      toHostRandom_(config.faults.seed ^ 0x2222'2222'2222'2222ULL),
      noiseRandom_(config.faults.seed ^ 0x3333'3333'3333'3333ULL),
      memory_(config.initialApplicationByte, config.initialEepromByte)
{
    noiseBase_ = config.faults.noiseFromMicros;
}

bool KorvatDevice::Chance(std::uint64_t& stream, double rate)
{
    if (rate <= 0.0) {
        return false;
    }
    const double draw = static_cast<double>(NextRandom(stream) >> 11) * 0x1.0p-53;
    return draw < rate;
}

// ---------------------------------------------------------------- host side

void KorvatDevice::HostWrite(const std::uint8_t* data, std::size_t count, std::uint64_t nowMicros)
{
    Reach(nowMicros);
    if (!plugged_ || data == nullptr) {
        return;
    }
    const LineFaults& faults = config_.faults.toDevice;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t arrival = std::max(latest_, toDeviceFree_) + byteMicros_;
        toDeviceFree_ = arrival;
        if (arrival >= unplugAt_) {
            continue;  // the device is gone by the time this byte would arrive
        }
        if (Chance(toDeviceRandom_, faults.dropRate)) {
            continue;
        }
        std::uint8_t value = data[i];
        if (Chance(toDeviceRandom_, faults.corruptRate)) {
            value ^= NonZeroMask(toDeviceRandom_);
        }
        Receive(value, arrival);
        if (Chance(toDeviceRandom_, faults.insertRate)) {
            Receive(static_cast<std::uint8_t>(NextRandom(toDeviceRandom_) & 0xFF), arrival);
        }
    }
}

std::size_t KorvatDevice::HostAvailable(std::uint64_t nowMicros)
{
    Reach(nowMicros);
    return arrived_.size();
}

std::size_t KorvatDevice::HostRead(std::uint8_t* out, std::size_t max, std::uint64_t nowMicros)
{
    Reach(nowMicros);
    std::size_t n = 0;
    while (n < max && !arrived_.empty() && out != nullptr) {
        out[n++] = arrived_.front();
        arrived_.pop_front();
    }
    return n;
}

std::uint64_t KorvatDevice::NextArrivalMicros()
{
    if (!plugged_) {
        return NEVER;
    }
    const std::uint64_t reply = inFlight_.empty() ? NEVER : inFlight_.front().arrival;
    const std::uint64_t next = std::min(reply, NextNoiseArrival());
    return next > unplugAt_ ? NEVER : next;
}

void KorvatDevice::Unplug()
{
    if (unplugAt_ > latest_) {
        unplugAt_ = latest_;
    }
    Reach(latest_);
}

std::uint64_t KorvatDevice::NextNoiseArrival() const
{
    const FaultConfig& f = config_.faults;
    if (!plugged_ || !f.noiseToHost) {
        return NEVER;
    }
    const std::uint64_t index = f.noiseFromMicros == noiseBase_ ? noiseIndex_ : 0;
    const std::uint64_t arrival = f.noiseFromMicros + (index + 1) * byteMicros_;
    return arrival >= f.noiseUntilMicros ? NEVER : arrival;
}

// Brings the device->host line up to `nowMicros`: moves every byte that has
// arrived by then to the host's side, noise merged in by arrival time, and
// carries out a scheduled unplug.
void KorvatDevice::Reach(std::uint64_t nowMicros)
{
    latest_ = std::max(latest_, nowMicros);
    if (!plugged_) {
        return;
    }
    FaultConfig& f = config_.faults;
    if (unplugAt_ == NEVER && handled_ >= f.unplugAfterRequests) {
        unplugAt_ = latest_;  // the limit was lowered below what is already done
    }
    if (f.noiseFromMicros != noiseBase_) {
        noiseBase_ = f.noiseFromMicros;
        noiseIndex_ = 0;
    }
    const std::uint64_t limit = std::min(latest_, unplugAt_);
    for (;;) {
        const std::uint64_t reply = inFlight_.empty() ? NEVER : inFlight_.front().arrival;
        const std::uint64_t noise = NextNoiseArrival();
        if (std::min(reply, noise) > limit) {
            break;
        }
        if (arrived_.size() >= HOST_BUFFER_LIMIT) {
            // Overrun: whatever is due by the limit is lost, noise skipped in one step.
            while (!inFlight_.empty() && inFlight_.front().arrival <= limit) {
                inFlight_.pop_front();
                ++overrun_;
            }
            if (noise <= limit) {
                const std::uint64_t last = std::min(limit, f.noiseUntilMicros - 1);
                const std::uint64_t due = (last - f.noiseFromMicros) / byteMicros_;
                overrun_ += due - noiseIndex_;
                noiseIndex_ = due;
            }
            break;
        }
        if (reply <= noise) {
            arrived_.push_back(inFlight_.front().value);
            inFlight_.pop_front();
        } else {
            auto value = static_cast<std::uint8_t>(NextRandom(noiseRandom_) & 0xFF);
            arrived_.push_back(value == frame::START ? std::uint8_t{0x0E} : value);
            ++noiseIndex_;
        }
    }
    if (latest_ >= unplugAt_) {
        Disconnect();
    }
}

void KorvatDevice::Disconnect()
{
    plugged_ = false;
    inFlight_.clear();
}

// ---------------------------------------------------------------- replies on the line

void KorvatDevice::PutOnLineToHost(std::uint8_t value, std::uint64_t& lineFree)
{
    const LineFaults& faults = config_.faults.toHost;
    lineFree += byteMicros_;
    if (Chance(toHostRandom_, faults.dropRate)) {
        return;
    }
    if (Chance(toHostRandom_, faults.corruptRate)) {
        value ^= NonZeroMask(toHostRandom_);
    }
    inFlight_.push_back({lineFree, value});
    if (Chance(toHostRandom_, faults.insertRate)) {
        lineFree += byteMicros_;
        inFlight_.push_back({lineFree, static_cast<std::uint8_t>(NextRandom(toHostRandom_) & 0xFF)});
    }
}

}  // namespace ksim
