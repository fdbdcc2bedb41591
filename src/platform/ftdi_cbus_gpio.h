#pragma once
// The CBUS pins of an FTDI chip held by the kernel's ftdi_sio, as GPIO lines:
// the driver offers them (a gpiochip labelled "ftdi-cbus" below the tty's
// USB serial port) when the chip's EEPROM configures them for I/O.

#include <cstdint>
#include <string>

// Reads the lines of the gpiochip below tty `ttyName` ("ttyUSB0") into m
// (line i to bit i), then requests each line i as an output at level bit i
// of `mask` when bit 4+i of it is set, as an input otherwise, with mask =
// `maskSet` OR (m AND `maskKept`). The lines stay requested until the
// process ends, as the chip keeps a bit mode until it is changed. Returns
// false with the reason in *problem when there is no such chip, no libgpiod
// in this build, or a request fails.
bool SetFtdiCbusPins(const std::string& ttyName, std::uint8_t maskSet, std::uint8_t maskKept,
                     std::string* problem);
