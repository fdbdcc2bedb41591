#pragma once
// Temporary stand-in for ksim::KorvatDevice until sim/device lands: a peer
// that swallows what it is sent and never answers.
#include <array>
#include <cstddef>
#include <cstdint>
namespace ksim {
struct DeviceConfig {
    std::uint32_t baud = 9600;
    std::uint64_t eraseServiceMicros = 2000;
    std::uint64_t writeServiceMicros = 1000;
    std::array<std::uint8_t, 4> version = {1, 3, 0, 0};
    bool rawEnterText = false;
};
class KorvatDevice {
public:
    explicit KorvatDevice(DeviceConfig = {}) {}
    void HostWrite(const std::uint8_t*, std::size_t, std::uint64_t) {}
    std::size_t HostAvailable(std::uint64_t) { return 0; }
    std::size_t HostRead(std::uint8_t*, std::size_t, std::uint64_t) { return 0; }
    void Unplug() { plugged_ = false; }
    bool Plugged() const { return plugged_; }
private:
    bool plugged_ = true;
};
}  // namespace ksim
