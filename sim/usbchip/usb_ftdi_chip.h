#pragma once
// An FTDI FT232R at the usbfs level, for umockdev: a USB device in the
// testbed's sysfs (vendor 0403, product 6001, the description and serial
// number as strings) whose node /dev/bus/usb/BBB/DDD answers the ioctls
// libusb makes, through umockdev's custom ioctl handler. The simulated
// Korvat device sits behind the chip's UART.
//
// What the model covers:
// - control transfers: the standard descriptor requests, and the chip's
//   vendor requests (reset and purges, baud rate, line properties, latency
//   timer, bit mode, reading the pins, modem status), each recorded in order;
// - bulk OUT (endpoint 0x02) to the device, bulk IN (0x81) from it, in
//   64-byte packets that each start with the two modem-status bytes;
// - the latency timer: an IN transfer completes when 62 bytes are waiting or
//   when the latency time has passed since it was submitted, with what has
//   arrived by then (only the status bytes when nothing has);
// - the chip's EEPROM as an FT232R's internal one (64 words: ids, the
//   strings, the CBUS functions, the checksum), read word by word with the
//   read-EEPROM vendor request (wIndex the word address; addresses wrap at
//   64, as the chip's do); nothing writes it;
// - the kernel's ftdi_sio, detached and attached again through usbfs, and
//   unplugging (every request then fails with ENODEV).
//
// Time: `now` gives microseconds. On a virtual clock (`virtualTime`) time
// does not pass while the program waits for a transfer, so an IN transfer
// completes at once with what has arrived by its latency time.
//
// Thread-safety: umockdev runs the handler on its own thread; every public
// operation locks the model.

#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/korvat_device.h"

namespace ksim::usb {

// One control request as the chip received it (the setup packet).
struct TControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool operator==(const TControlRequest&) const = default;
};

// The chip's vendor requests.
inline constexpr std::uint8_t SIO_RESET = 0x00;
inline constexpr std::uint8_t SIO_SET_MODEM_CTRL = 0x01;
inline constexpr std::uint8_t SIO_SET_FLOW_CTRL = 0x02;
inline constexpr std::uint8_t SIO_SET_BAUD_RATE = 0x03;
inline constexpr std::uint8_t SIO_SET_DATA = 0x04;
inline constexpr std::uint8_t SIO_POLL_MODEM_STATUS = 0x05;
inline constexpr std::uint8_t SIO_SET_LATENCY_TIMER = 0x09;
inline constexpr std::uint8_t SIO_GET_LATENCY_TIMER = 0x0A;
inline constexpr std::uint8_t SIO_SET_BITMODE = 0x0B;
inline constexpr std::uint8_t SIO_READ_PINS = 0x0C;
inline constexpr std::uint8_t SIO_READ_EEPROM = 0x90;
inline constexpr std::uint8_t VENDOR_OUT = 0x40;
inline constexpr std::uint8_t VENDOR_IN = 0xC0;

inline constexpr std::size_t PACKET_SIZE = 64;
inline constexpr std::size_t PACKET_DATA = PACKET_SIZE - 2;

struct TChipSettings {
    std::string description = "Nembra";
    std::string serial = "KV000001";
    int bus = 1;
    int address = 2;
    std::uint8_t pins = 0x31;  // what a read of the pins answers
    DeviceConfig device;       // the Korvat device behind the chip
    // The EEPROM's function of each CBUS pin, CBUS0 to CBUS4, in the FT232R's
    // numbering (0x0A I/O mode, 0x02 RXLED, 0x05 SLEEP, ...): by default the
    // Korvat device's, the pins the set-up drives in I/O mode.
    std::vector<std::uint8_t> cbusFunctions = {0x0A, 0x02, 0x0A, 0x0A, 0x05};
    // Unplugged once this many bytes went toward the device (mid-run).
    std::size_t unplugAfterBytes = SIZE_MAX;
};

class TUsbFtdiChip {
public:
    // Adds the device to `testbed` and serves its node.
    TUsbFtdiChip(UMockdevTestbed* testbed, TChipSettings settings,
                 std::function<std::uint64_t()> now, bool virtualTime);
    ~TUsbFtdiChip();
    TUsbFtdiChip(const TUsbFtdiChip&) = delete;
    TUsbFtdiChip& operator=(const TUsbFtdiChip&) = delete;

    // The node libusb opens, "/dev/bus/usb/001/002".
    const std::string& Node() const { return node_; }
    // The USB device's sysfs path in the testbed, for children (a tty).
    const std::string& SysPath() const { return sysPath_; }
    // The Korvat device; lock with Lock() while using it from a test.
    KorvatDevice& Device() { return device_; }
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

    std::vector<TControlRequest> ControlRequests();
    // The vendor requests only, in order.
    std::vector<TControlRequest> VendorRequests();
    void ClearRecord();
    // "detach" and "attach" of ftdi_sio, in order.
    std::vector<std::string> DriverEvents();
    bool KernelDriverAttached();
    std::uint8_t LatencyMs();
    std::uint8_t BitMode();
    std::uint8_t BitMask();
    // Bytes the chip's UART sent toward the device.
    std::size_t BytesToDevice();
    // The bytes themselves, in order.
    std::vector<std::uint8_t> WrittenToDevice();
    // Bytes that reach the chip from its UART at once, ahead of the
    // device's, for tests of the host's reads with no device speaking.
    void SendToHost(const std::vector<std::uint8_t>& bytes);
    // Whether a program holds the chip's interface (claimed, not released).
    bool Claimed();
    // From now on the device is gone: every request fails with ENODEV.
    void Unplug();

    // The EEPROM's 128 bytes as the chip holds them: the settings' strings
    // and CBUS functions, with a valid checksum in the last word.
    static std::vector<std::uint8_t> EepromImage(const TChipSettings& settings);

    // When an IN transfer submitted at `submittedMicros` completes, given
    // when the bytes toward the host arrive (`arrivals`, in order) and the
    // latency timer: at the 62nd byte or at the latency time, whichever is
    // first.
    static std::uint64_t InReadyAt(std::uint64_t submittedMicros, std::uint8_t latencyMs,
                                   const std::vector<std::uint64_t>& arrivals);

private:
    struct TPendingUrb;
    static gboolean HandleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                                gpointer self);
    gboolean Handle(UMockdevIoctlClient* client);
    void Control(std::uint8_t* buffer, int length, int* actual);
    bool CompleteIn(TPendingUrb& urb, std::uint64_t now);

    TChipSettings settings_;
    std::function<std::uint64_t()> now_;
    bool virtualTime_;
    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::string node_;
    std::string sysPath_;
    std::mutex mutex_;
    KorvatDevice device_;
    std::vector<TControlRequest> controls_;
    std::vector<std::string> driverEvents_;
    std::deque<std::unique_ptr<TPendingUrb>> pendingIn_;
    std::deque<std::unique_ptr<TPendingUrb>> done_;
    bool driverAttached_ = true;
    bool plugged_ = true;
    std::uint8_t latencyMs_ = 16;
    std::uint8_t bitMode_ = 0;
    std::uint8_t bitMask_ = 0;
    std::size_t bytesToDevice_ = 0;
    std::vector<std::uint8_t> written_;
    std::deque<std::uint8_t> toHost_;
    bool claimed_ = false;
    std::vector<std::uint8_t> eeprom_;
};

}  // namespace ksim::usb
