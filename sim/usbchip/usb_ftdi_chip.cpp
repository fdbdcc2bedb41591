/*
 * Plays an FT232R to libusb by answering usbfs ioctls from memory. The constructor puts the device
 * in the testbed, and from then on Handle takes each ioctl under mutex_. A submitted control or
 * bulk OUT transfer is carried out at once and queued in done_, while a bulk IN transfer waits in
 * pendingIn_. A reap hands out the front of done_, and only when that is empty does it ask
 * CompleteIn whether the oldest IN transfer is due. The public getters copy the recorded state
 * under the same mutex.
 */
#include "usbchip/usb_ftdi_chip.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace ksim::usb {

namespace {

constexpr std::uint16_t VENDOR_ID = 0x0403;
constexpr std::uint16_t PRODUCT_ID = 0x6001;
// Bit 7 of an endpoint address gives the direction: set for IN (toward the host), clear for OUT.
constexpr std::uint8_t ENDPOINT_IN = 0x81;
constexpr std::uint8_t ENDPOINT_OUT = 0x02;
// The two status bytes that start every IN packet: modem status (CTS, DSR
// high) and line status (transmitter empty).
constexpr std::uint8_t MODEM_STATUS = 0x31;
constexpr std::uint8_t LINE_STATUS = 0x60;

// Standard requests.
constexpr std::uint8_t GET_STATUS = 0x00;
constexpr std::uint8_t GET_DESCRIPTOR = 0x06;
constexpr std::uint8_t GET_CONFIGURATION = 0x08;

// Device descriptor: USB 2.0, control packet 8, 0403:6001, release 6.00
// (an FT232R), strings 1 to 3, one configuration.
const std::vector<std::uint8_t> DEVICE_DESCRIPTOR = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x03, 0x04, 0x01, 0x60,
    0x00, 0x06, 0x01, 0x02, 0x03, 0x01};
// One configuration, one vendor-specific interface with a bulk IN and a
// bulk OUT endpoint of 64 bytes.
const std::vector<std::uint8_t> CONFIG_DESCRIPTOR = {
    0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xA0, 0x2D,
    0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x02,
    0x07, 0x05, ENDPOINT_IN, 0x02, 0x40, 0x00, 0x00,
    0x07, 0x05, ENDPOINT_OUT, 0x02, 0x40, 0x00, 0x00};

// Builds a USB string descriptor: total length, type 3, then the text as UTF-16LE. Each byte gets
// a zero high byte, so the text has to be plain ASCII or Latin-1. "FTDI" becomes 0A 03 46 00 54 00
// 44 00 49 00.
std::vector<std::uint8_t> StringDescriptor(const std::string& text)
{
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    // Two hex digits and the terminating NUL that snprintf writes.
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// Sets a finished URB's result in the client's copy (marked for writing back).
void SetResult(UMockdevIoctlData* urb, int status, int actual)
{
    // Field by field: the buffer pointer between them is umockdev's to map.
    umockdev_ioctl_data_update(urb, offsetof(usbdevfs_urb, status),
                               reinterpret_cast<guint8*>(&status), sizeof status);
    umockdev_ioctl_data_update(urb, offsetof(usbdevfs_urb, actual_length),
                               reinterpret_cast<guint8*>(&actual), sizeof actual);
}

}  // namespace

// A submitted transfer from submit to reap. A unique_ptr owns it, so moving it from pendingIn_ to
// done_ passes on both umockdev references without touching their counts, and the destructor drops
// them.
struct TUsbFtdiChip::TPendingUrb {
    UMockdevIoctlData* urb = nullptr;     // the client's struct usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its buffer
    // In the microseconds of now_; the latency time of an IN transfer counts from here.
    std::uint64_t submitted = 0;
    int status = 0;
    ~TPendingUrb()
    {
        if (buffer != nullptr) g_object_unref(buffer);
        if (urb != nullptr) g_object_unref(urb);
    }
};

// The argument is moved into settings_ first, so device_ and eeprom_ must be built from settings_,
// not from the emptied argument. That holds because the header declares settings_ ahead of both,
// and members are built in declaration order.
TUsbFtdiChip::TUsbFtdiChip(UMockdevTestbed* testbed, TChipSettings settings,
                           std::function<std::uint64_t()> now, bool virtualTime)
    : settings_(std::move(settings)),
      now_(std::move(now)),
      virtualTime_(virtualTime),
      testbed_(testbed),
      device_(settings_.device),
      eeprom_(EepromImage(settings_))
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", settings_.bus, settings_.address);
    node_ = node;
    handler_ = umockdev_ioctl_base_new();
    // The handler gets a plain pointer to this object, which therefore must stay at its address
    // (copying is deleted) until the destructor has detached the node.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&TUsbFtdiChip::HandleIoctl), this);
    // The handler first: libusb may open the node as soon as it appears.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &error)) {
        std::fprintf(stderr, "usb chip: cannot serve %s: %s\n", node_.c_str(),
                     error != nullptr ? error->message : "?");
        // Also sets error back to nullptr, which GLib requires before the same variable goes to
        // the next call. Construction goes on after a failure; the message on standard error is
        // the only sign of it.
        g_clear_error(&error);
    }
    // The sysfs descriptors file holds the device descriptor followed directly by the
    // configuration, so the two are joined in that order. They are the same tables Control answers
    // from, which keeps sysfs and the control requests in agreement.
    std::vector<std::uint8_t> descriptors = DEVICE_DESCRIPTOR;
    descriptors.insert(descriptors.end(), CONFIG_DESCRIPTOR.begin(), CONFIG_DESCRIPTOR.end());
    // Sysfs names are not padded, unlike the node's: bus 1 and address 2 give "1-2" here but
    // "001/002" in the node path.
    const std::string name = std::to_string(settings_.bus) + "-" + std::to_string(settings_.address);
    sysPath_ = "/sys/devices/pci0000:00/usb" + std::to_string(settings_.bus) + "/" + name;
    char bus[8];
    char address[8];
    std::snprintf(bus, sizeof bus, "%03d", settings_.bus);
    std::snprintf(address, sizeof address, "%03d", settings_.address);
    // The device in umockdev's text format: P the path without its leading "/sys" (hence
    // substr(4)), N the node, E udev properties, A text attributes and H a binary attribute in
    // hex. The doubled backslash leaves a literal \n in an attribute line, which umockdev turns
    // into the newline sysfs values end with.
    const std::string description =
        "P: " + sysPath_.substr(4) + "\n" +
        "N: bus/usb/" + bus + "/" + address + "\n" +
        "E: SUBSYSTEM=usb\n"
        "E: DEVTYPE=usb_device\n"
        "E: DRIVER=usb\n"
        "E: BUSNUM=" + bus + "\n" +
        "E: DEVNUM=" + address + "\n" +
        "E: DEVNAME=" + node_ + "\n" +
        "E: ID_VENDOR_ID=0403\n"
        "E: ID_MODEL_ID=6001\n"
        "A: idVendor=0403\\n\n"
        "A: idProduct=6001\\n\n"
        "A: manufacturer=FTDI\\n\n"
        "A: product=" + settings_.description + "\\n\n" +
        "A: serial=" + settings_.serial + "\\n\n" +
        "A: busnum=" + std::to_string(settings_.bus) + "\\n\n" +
        "A: devnum=" + std::to_string(settings_.address) + "\\n\n" +
        "A: bConfigurationValue=1\\n\n"
        "A: speed=12\\n\n"
        "H: descriptors=" + Hex(descriptors) + "\n";
    if (!umockdev_testbed_add_from_string(testbed_, description.c_str(), &error)) {
        std::fprintf(stderr, "usb chip: cannot add %s: %s\n", sysPath_.c_str(),
                     error != nullptr ? error->message : "?");
        g_clear_error(&error);
    }
}

// The node and the device leave the testbed before the state behind them goes. The queues are
// emptied under the lock Handle takes, which releases the references to transfers the client did
// not reap.
TUsbFtdiChip::~TUsbFtdiChip()
{
    umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr);
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingIn_.clear();
        done_.clear();
    }
    g_object_unref(handler_);
}

// Bridges the C signal to the member function; self is the pointer given at connect time. The
// result tells umockdev whether the ioctl was handled.
gboolean TUsbFtdiChip::HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    return static_cast<TUsbFtdiChip*>(self)->Handle(client);
}

// Runs one control transfer in place. The buffer starts with the 8-byte setup packet, which must
// be there, and the data stage follows it. An IN request the model does not know still succeeds,
// with no data, instead of stalling.
void TUsbFtdiChip::Control(std::uint8_t* buffer, int length, int* actual)
{
    TControlRequest setup;
    setup.requestType = buffer[0];
    setup.request = buffer[1];
    // The setup packet's 16-bit fields are little-endian, low byte first.
    setup.value = static_cast<std::uint16_t>(buffer[2] | (buffer[3] << 8));
    setup.index = static_cast<std::uint16_t>(buffer[4] | (buffer[5] << 8));
    setup.length = static_cast<std::uint16_t>(buffer[6] | (buffer[7] << 8));
    // Recorded before the request is looked at, so requests the model ignores show up in the
    // record too.
    controls_.push_back(setup);
    std::uint8_t* data = buffer + 8;
    // An answer is cut to what the host asked for and to what its buffer holds. Hosts rely on
    // this: asking for 9 bytes of the configuration gives just its header, whose total length of
    // 32 tells how much to ask for next.
    const int room = std::min<int>(setup.length, length - 8);
    std::vector<std::uint8_t> answer;
    if (setup.requestType == 0x80 && setup.request == GET_DESCRIPTOR) {
        // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 2, the description.
        const int type = setup.value >> 8;
        const int index = setup.value & 0xFF;
        if (type == 1) {
            answer = DEVICE_DESCRIPTOR;
        } else if (type == 2) {
            answer = CONFIG_DESCRIPTOR;
        } else if (type == 3) {
            switch (index) {
            case 0: answer = {0x04, 0x03, 0x09, 0x04}; break;  // English (US)
            case 1: answer = StringDescriptor("FTDI"); break;
            case 2: answer = StringDescriptor(settings_.description); break;
            case 3: answer = StringDescriptor(settings_.serial); break;
            default: break;
            }
        }
    } else if (setup.requestType == 0x80 && setup.request == GET_CONFIGURATION) {
        answer = {1};
    } else if (setup.requestType == 0x80 && setup.request == GET_STATUS) {
        answer = {0, 0};
    } else if (setup.requestType == VENDOR_OUT) {
        switch (setup.request) {
        case SIO_RESET:
            // 0 resets the chip; 1 and 2 clear one of its buffers.
            if (setup.value == 0 || setup.value == 1) {
                std::uint8_t drop[256];
                while (device_.HostRead(drop, sizeof drop, now_()) > 0) {
                }
                toHost_.clear();
            }
            break;
        case SIO_SET_LATENCY_TIMER:
            latencyMs_ = static_cast<std::uint8_t>(setup.value & 0xFF);
            break;
        case SIO_SET_BITMODE:
            // One value carries both settings, the pin mask low and the mode high: 0x20F3 gives
            // mask 0xF3 and mode 0x20.
            bitMask_ = static_cast<std::uint8_t>(setup.value & 0xFF);
            bitMode_ = static_cast<std::uint8_t>(setup.value >> 8);
            break;
        default:
            break;
        }
    } else if (setup.requestType == VENDOR_IN) {
        switch (setup.request) {
        case SIO_READ_PINS: answer = {settings_.pins}; break;
        case SIO_GET_LATENCY_TIMER: answer = {latencyMs_}; break;
        case SIO_POLL_MODEM_STATUS: answer = {MODEM_STATUS, LINE_STATUS}; break;
        case SIO_READ_EEPROM: {
            // The index counts 16-bit words, so the 128-byte image wraps at 64: index 66 reads
            // word 2, bytes 4 and 5, which hold the product id.
            const std::size_t word = setup.index % (eeprom_.size() / 2);
            answer = {eeprom_[2 * word], eeprom_[2 * word + 1]};
            break;
        }
        default: break;
        }
    }
    // An IN request reports the bytes answered; an OUT request reports its whole data stage as
    // taken. Neither count includes the setup packet, as usbfs counts it.
    const int count = std::min<int>(room, static_cast<int>(answer.size()));
    if (count > 0) std::memcpy(data, answer.data(), static_cast<std::size_t>(count));
    *actual = (setup.requestType & 0x80) != 0 ? count : std::max(0, length - 8);
}

// Builds the image in layout order: fixed header, strings with their pointers, CBUS functions, and
// last the checksum, which covers all the rest and so must be computed after every other byte is
// set.
std::vector<std::uint8_t> TUsbFtdiChip::EepromImage(const TChipSettings& settings)
{
    constexpr std::size_t SIZE = 128;
    constexpr std::size_t STRINGS = 0x18;  // where an FT232R keeps its string descriptors
    std::vector<std::uint8_t> image(SIZE, 0x00);
    const std::uint8_t header[] = {0x00, 0x40,        // VCP driver, 64-byte endpoints
                                   0x03, 0x04,        // vendor 0403
                                   0x01, 0x60,        // product 6001
                                   0x00, 0x06,        // release 6.00: FT232R
                                   0xA0, 0x2D,        // bus powered, 90 mA
                                   0x08, 0x00,        // serial number on, nothing inverted
                                   0x00, 0x02};       // USB 2.00
    std::copy(std::begin(header), std::end(header), image.begin());
    // Each string as its USB string descriptor, pointed at by an offset
    // (with bit 7 set) and a length at 0x0E, 0x10 and 0x12.
    std::size_t at = STRINGS;
    const std::string* strings[] = {nullptr, &settings.description, &settings.serial};
    const std::string manufacturer = "FTDI";
    for (std::size_t k = 0; k < 3; ++k) {
        const std::string& text = strings[k] != nullptr ? *strings[k] : manufacturer;
        // Room stays for the checksum word.
        const std::size_t room = (SIZE - 2 - at - 2) / 2;
        const std::size_t chars = std::min(text.size(), room);
        const std::size_t length = 2 + 2 * chars;
        // With the default settings the manufacturer lies at 0x18 with length 10, so its pointer
        // pair is 98 0A; the description follows at 0x22 with length 14 (A2 0E), and the serial
        // number at 0x30 with length 18 (B0 12).
        image[0x0E + 2 * k] = static_cast<std::uint8_t>(0x80 | at);
        image[0x0F + 2 * k] = static_cast<std::uint8_t>(length);
        image[at] = static_cast<std::uint8_t>(length);
        image[at + 1] = 0x03;
        for (std::size_t c = 0; c < chars; ++c) {
            image[at + 2 + 2 * c] = static_cast<std::uint8_t>(text[c]);
        }
        at += length;
    }
    // Each function takes four bits, the lower-numbered pin in the low half, and a pin missing
    // from the settings counts as 0. The defaults 0A 02 0A 0A 05 are stored as 2A AA 05.
    const auto function = [&](std::size_t pin) -> std::uint8_t {
        return pin < settings.cbusFunctions.size() ? settings.cbusFunctions[pin] & 0x0F : 0x00;
    };
    image[0x14] = static_cast<std::uint8_t>(function(0) | (function(1) << 4));
    image[0x15] = static_cast<std::uint8_t>(function(2) | (function(3) << 4));
    image[0x16] = function(4);
    // The chip's checksum: from 0xAAAA, each word XORed in, then rotated
    // left by one, over every word but the last.
    std::uint16_t checksum = 0xAAAA;
    for (std::size_t word = 0; word < SIZE / 2 - 1; ++word) {
        // For the first word, 0x4000: 0xAAAA XOR 0x4000 is 0xEAAA, and rotating it left by one
        // gives 0xD555, the value the next word is XORed into.
        checksum ^= static_cast<std::uint16_t>(image[2 * word] | (image[2 * word + 1] << 8));
        checksum = static_cast<std::uint16_t>((checksum << 1) | (checksum >> 15));
    }
    image[SIZE - 2] = static_cast<std::uint8_t>(checksum & 0xFF);
    image[SIZE - 1] = static_cast<std::uint8_t>((checksum >> 8) & 0xFF);
    return image;
}

// The timing rule as a pure function of given arrival times; CompleteIn applies the same rule to
// the bytes waiting at the moment. Submitted at 1000 with a latency of 16 ms, a transfer is due at
// 17000 at the latest.
std::uint64_t TUsbFtdiChip::InReadyAt(std::uint64_t submittedMicros, std::uint8_t latencyMs,
                                      const std::vector<std::uint64_t>& arrivals)
{
    const std::uint64_t latencyAt = submittedMicros + static_cast<std::uint64_t>(latencyMs) * 1000;
    if (arrivals.size() >= PACKET_DATA) {
        // If the 62nd byte comes at 5000, the transfer completes at 5000. If it came at 500,
        // before the submit, the transfer completes at 1000, since it cannot finish before it was
        // submitted.
        return std::max(submittedMicros, std::min(latencyAt, arrivals[PACKET_DATA - 1]));
    }
    return latencyAt;
}

// Fills `urb`'s buffer when it is due: 64-byte packets, each the two status
// bytes and up to 62 data bytes, ending with the first packet that is not
// full. False while it is not due yet.
bool TUsbFtdiChip::CompleteIn(TPendingUrb& urb, std::uint64_t now)
{
    const std::uint64_t latencyAt = urb.submitted + static_cast<std::uint64_t>(latencyMs_) * 1000;
    std::uint64_t at = now;
    if (virtualTime_) {
        // Time stands still while the program waits: take what has come by
        // the latency time.
        at = std::max(now, latencyAt);
    } else if (now < latencyAt && toHost_.size() + device_.HostAvailable(now) < PACKET_DATA) {
        return false;
    }
    std::vector<std::uint8_t> packets(static_cast<std::size_t>(urb.buffer->data_len));
    std::uint8_t* out = packets.data();
    const int room = urb.buffer->data_len;
    int used = 0;
    // A packet needs room for at least its two status bytes. With a 128-byte buffer and 70 bytes
    // waiting, the first packet carries 62 and the second 8, so 74 bytes are used. With exactly 62
    // waiting, a second packet of status bytes alone follows, 66 in all.
    while (room - used >= 2) {
        out[used] = MODEM_STATUS;
        out[used + 1] = LINE_STATUS;
        const std::size_t space = std::min<std::size_t>(PACKET_DATA, static_cast<std::size_t>(room - used - 2));
        std::size_t got = 0;
        // Injected bytes go first; the device then fills only the space they leave.
        for (; got < space && !toHost_.empty(); ++got) {
            out[used + 2 + got] = toHost_.front();
            toHost_.pop_front();
        }
        got += device_.HostRead(out + used + 2 + got, space - got, at);
        used += static_cast<int>(2 + got);
        if (got < PACKET_DATA) break;
    }
    if (used > 0) umockdev_ioctl_data_update(urb.buffer, 0, out, used);
    SetResult(urb.urb, 0, used);
    return true;
}

// Answers one ioctl, with the mutex held throughout. now_ is called under it as well, so the clock
// must not call this class's locking operations. Except in the default case, each path completes
// the client exactly once and returns TRUE.
gboolean TUsbFtdiChip::Handle(UMockdevIoctlClient* client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // A discard is let through even after unplugging, so that a client can still cancel what it
    // has pending.
    if (!plugged_ && request != USBDEVFS_DISCARDURB) {
        // Pending transfers come back failed before the node reports gone.
        if ((request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) && !pendingIn_.empty()) {
            // Each reap fails one pending transfer and falls through to the switch, which hands
            // out the front of done_. Transfers that finished before the unplugging thus come back
            // first with their real results, and ENODEV is the answer once both queues are empty.
            done_.push_back(std::move(pendingIn_.front()));
            pendingIn_.pop_front();
            SetResult(done_.back()->urb, -ENODEV, 0);
        } else if (!((request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) &&
                     !done_.empty())) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        // REAP_AFTER_DISCONNECT tells libusb that transfers can still be reaped once the device is
        // gone, which the unplugged branch above relies on.
        const std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_GETDRIVER: {
        if (!driverAttached_) {
            // ENODATA is how usbfs says that no kernel driver is bound to the interface.
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        }
        UMockdevIoctlData* info = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        auto* driver = reinterpret_cast<usbdevfs_getdriver*>(info->data);
        std::snprintf(driver->driver, sizeof driver->driver, "ftdi_sio");
        g_object_unref(info);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* info = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        // This ioctl wraps another one meant for the interface's driver. Only disconnect and
        // connect change the model; other codes succeed without effect.
        const int code = reinterpret_cast<usbdevfs_ioctl*>(info->data)->ioctl_code;
        g_object_unref(info);
        if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (!driverAttached_) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return TRUE;
            }
            driverAttached_ = false;
            driverEvents_.push_back("detach");
        } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
            driverAttached_ = true;
            driverEvents_.push_back("attach");
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        // Not offered (no capability); libusb falls back to GETDRIVER and
        // USBDEVFS_IOCTL, which the model records.
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    // Both always succeed, and the interface number is not looked at, as the chip has only one.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
        claimed_ = request == USBDEVFS_CLAIMINTERFACE;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    // Accepted without touching the model: even a USB reset keeps the latency timer, the bit mode
    // and the queued bytes.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    // The ioctl's own result only says that the transfer was accepted. Its outcome goes into the
    // URB, which the client gets back from a later reap.
    case USBDEVFS_SUBMITURB: {
        auto pending = std::make_unique<TPendingUrb>();
        pending->urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(pending->urb->data);
        pending->buffer = umockdev_ioctl_data_resolve(
            pending->urb, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
        pending->submitted = now_();
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            int actual = 0;
            // Control works on a copy, so an IN answer has to be written back to the client's
            // buffer, from byte 8 on, behind the setup packet.
            std::vector<std::uint8_t> transfer(pending->buffer->data,
                                               pending->buffer->data + urb->buffer_length);
            Control(transfer.data(), urb->buffer_length, &actual);
            if ((transfer[0] & 0x80) != 0 && actual > 0) {
                umockdev_ioctl_data_update(pending->buffer, 8, transfer.data() + 8, actual);
            }
            SetResult(pending->urb, 0, actual);
            done_.push_back(std::move(pending));
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == ENDPOINT_OUT) {
            device_.HostWrite(pending->buffer->data, static_cast<std::size_t>(urb->buffer_length),
                              pending->submitted);
            bytesToDevice_ += static_cast<std::size_t>(urb->buffer_length);
            written_.insert(written_.end(), pending->buffer->data,
                            pending->buffer->data + urb->buffer_length);
            // Checked after the write, so the transfer that reaches the limit still counts in full
            // and succeeds. With a limit of 100 and writes of 64 bytes, the second one brings the
            // total to 128 and unplugs the device.
            if (bytesToDevice_ >= settings_.unplugAfterBytes) {
                plugged_ = false;
                device_.Unplug();
            }
            SetResult(pending->urb, 0, urb->buffer_length);
            done_.push_back(std::move(pending));
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == ENDPOINT_IN) {
            // Left without a result: a later reap completes it when it is due, a discard cancels
            // it, or unplugging fails it.
            pendingIn_.push_back(std::move(pending));
        } else {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // Finished transfers go out before a new IN transfer is looked at, and only the oldest IN
        // transfer is tried, so IN data reaches the client in submit order.
        if (done_.empty() && !pendingIn_.empty() && CompleteIn(*pendingIn_.front(), now_())) {
            done_.push_back(std::move(pendingIn_.front()));
            pendingIn_.pop_front();
        }
        if (done_.empty()) {
            // Both forms of the reap answer at once when nothing is finished; the client has to
            // ask again.
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        // Kept until the client has been answered; leaving the scope then drops its URB and buffer
        // references.
        std::unique_ptr<TPendingUrb> finished = std::move(done_.front());
        done_.pop_front();
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        umockdev_ioctl_data_set_ptr(slot, 0, finished->urb);
        g_object_unref(slot);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_DISCARDURB: {
        const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
        for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
            // The client names a transfer by the address of its own URB, so that address is
            // compared, not the local copy's.
            if ((*it)->urb->client_addr == address) {
                // A cancelled transfer is not dropped but finished with ENOENT, because the client
                // still expects to reap it. One that is already in done_ is not found here and
                // gets EINVAL, as it is no longer pending.
                SetResult((*it)->urb, -ENOENT, 0);
                done_.push_back(std::move(*it));
                pendingIn_.erase(it);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return TRUE;
    }
    default:
        // Leaves an ioctl the model does not know to umockdev's own handling.
        return FALSE;
    }
}

// Returns a copy, so the caller can go through it while the handler thread records more. Like the
// other locking operations, it must not be called by a thread that holds Lock(), because the mutex
// is not recursive.
std::vector<TControlRequest> TUsbFtdiChip::ControlRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
}

std::vector<TControlRequest> TUsbFtdiChip::VendorRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TControlRequest> vendor;
    for (const TControlRequest& request : controls_) {
        // Bits 5 and 6 of the request type give its class, and 0x40 is vendor. Masking out the
        // direction bit lets both 0x40 (OUT) and 0xC0 (IN) match, while a standard 0x80 gives 0.
        if ((request.requestType & 0x60) == 0x40) vendor.push_back(request);
    }
    return vendor;
}

// Clears only the control and driver records. The written bytes and their count stay, so the count
// toward unplugAfterBytes goes on unchanged.
void TUsbFtdiChip::ClearRecord()
{
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.clear();
    driverEvents_.clear();
}

std::vector<std::string> TUsbFtdiChip::DriverEvents()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driverEvents_;
}

bool TUsbFtdiChip::KernelDriverAttached()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return driverAttached_;
}

std::uint8_t TUsbFtdiChip::LatencyMs()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return latencyMs_;
}

std::uint8_t TUsbFtdiChip::BitMode()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bitMode_;
}

std::uint8_t TUsbFtdiChip::BitMask()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bitMask_;
}

std::size_t TUsbFtdiChip::BytesToDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytesToDevice_;
}

std::vector<std::uint8_t> TUsbFtdiChip::WrittenToDevice()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

// The bytes count as arrived at once, but fewer than 62 of them still wait for the latency time on
// a real clock. A reset or purge with value 0 or 1 drops those not yet read.
void TUsbFtdiChip::SendToHost(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    toHost_.insert(toHost_.end(), bytes.begin(), bytes.end());
}

bool TUsbFtdiChip::Claimed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return claimed_;
}

// Nothing here plugs the device in again. IN transfers still pending stay queued and fail one by
// one as the client reaps them.
void TUsbFtdiChip::Unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = false;
    device_.Unplug();
}

}  // namespace ksim::usb
