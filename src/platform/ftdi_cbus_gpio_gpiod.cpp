/*
 * Sets the four CBUS lines in two passes over the chip found in sysfs. The first pass reads each
 * line as an input and lets it go; the levels read, combined with the caller's masks, decide how
 * the second pass requests each line. Only full success stores the chip in heldChip, which keeps
 * the lines requested until the next set-up closes it.
 */
#include "platform/ftdi_cbus_gpio.h"

#include <gpiod.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr unsigned int CBUS_LINES = 4;
const char* const CONSUMER = "korvat-firmware";
// The chip whose lines this process holds; a new set-up lets them go first.
gpiod_chip* heldChip = nullptr;

// The gpiochip device the driver made below the tty's USB serial port.
std::string CbusChipOf(const std::string& ttyName)
{
    std::error_code error;
    const fs::path port = fs::path("/sys/class/tty") / ttyName / "device";
    // With the error code, a port folder that cannot be opened gives an empty loop, not an
    // exception.
    for (const auto& entry : fs::directory_iterator(port, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("gpiochip", 0) == 0) {
            return name;
        }
    }
    return {};
}

}  // namespace

bool SetFtdiCbusPins(const std::string& ttyName, std::uint8_t maskSet, std::uint8_t maskKept,
                     std::string* problem)
{
    const std::string chipName = CbusChipOf(ttyName);
    if (chipName.empty()) {
        *problem = "the driver offers no GPIO lines for the CBUS pins (the chip's EEPROM does "
                   "not configure them for I/O, or the kernel lacks CONFIG_GPIOLIB)";
        return false;
    }
    // Lines still requested through the old chip would refuse a new request, so it is closed
    // first.
    if (heldChip != nullptr) {
        gpiod_chip_close(heldChip);
        heldChip = nullptr;
    }
    gpiod_chip* chip = gpiod_chip_open_by_name(chipName.c_str());
    if (chip == nullptr) {
        *problem = "cannot open " + chipName + " (no permission on /dev/" + chipName + "?)";
        return false;
    }
    std::uint8_t m = 0;
    for (unsigned int i = 0; i < CBUS_LINES; ++i) {
        gpiod_line* line = gpiod_chip_get_line(chip, i);
        if (line != nullptr && gpiod_line_request_input(line, CONSUMER) == 0) {
            if (gpiod_line_get_value(line) == 1) m = static_cast<std::uint8_t>(m | (1u << i));
            gpiod_line_release(line);
        }
    }
    const std::uint8_t mask = static_cast<std::uint8_t>(maskSet | (m & maskKept));
    for (unsigned int i = 0; i < CBUS_LINES; ++i) {
        gpiod_line* line = gpiod_chip_get_line(chip, i);
        const bool output = (mask & (0x10u << i)) != 0;
        const int level = (mask >> i) & 1;
        const int result = line == nullptr ? -1
                           : output        ? gpiod_line_request_output(line, CONSUMER, level)
                                           : gpiod_line_request_input(line, CONSUMER);
        if (result != 0) {
            *problem = chipName + ": line " + std::to_string(i) + " cannot be requested";
            // Closing the chip also releases the lines this loop has already requested.
            gpiod_chip_close(chip);
            return false;
        }
    }
    heldChip = chip;
    return true;
}
