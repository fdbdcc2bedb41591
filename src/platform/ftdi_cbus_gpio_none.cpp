/*
 * Always fails with a reason, so callers need no build-time check.
 */
#include "platform/ftdi_cbus_gpio.h"

bool SetFtdiCbusPins(const std::string&, std::uint8_t, std::uint8_t, std::string* problem)
{
    *problem = "this build has no libgpiod";
    return false;
}
