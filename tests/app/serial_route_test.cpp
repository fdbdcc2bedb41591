// The serial route's rules that need no device: when korvat-flash goes on to
// it after D2XX, and what a failed open is taken for and what the user is
// told to do about it. (The udev search and the opens themselves are tested
// against umockdev in tests/udev.)

#include <gtest/gtest.h>

#include <cerrno>

#include "app/serial_route.h"

namespace {

TEST(SerialRoute, KorvatFlashGoesOnWheneverD2xxDidNotConnect)
{
    if (!SerialDeviceSearchAvailable()) {
        GTEST_SKIP() << "no udev in this build: the route is never taken";
    }
    const struct {
        const char* name;
        TConnectionOutcome outcome;
        bool serialRoute;
    } cases[] = {
        {"library missing", TConnectionOutcome::LIBRARY_MISSING, true},
        {"entry point missing", TConnectionOutcome::ENTRY_POINT_MISSING, true},
        {"no FTDI device", TConnectionOutcome::NO_FTDI_DEVICE, true},
        {"no target", TConnectionOutcome::NO_TARGET_DEVICE, true},
        {"target held by ftdi_sio", TConnectionOutcome::OPEN_FAILED, true},
        {"connected over USB", TConnectionOutcome::CONNECTED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SerialRouteAfterUsb(c.outcome), c.serialRoute);
    }
}

TEST(SerialRoute, FailedOpenIsNamedByItsErrorAndAdvised)
{
    const struct {
        const char* name;
        std::uint32_t error;
        TPortOpenProblem problem;
        const char* adviceMentions;
    } cases[] = {
        {"permission denied", EACCES, TPortOpenProblem::NO_PERMISSION, "70-korvat-ftdi.rules"},
        {"operation not permitted", EPERM, TPortOpenProblem::NO_PERMISSION, "dialout"},
        {"no such file", ENOENT, TPortOpenProblem::MISSING, "plugged in"},
        {"device gone", ENODEV, TPortOpenProblem::MISSING, "plugged in"},
        {"held by another program", EBUSY, TPortOpenProblem::BUSY, "Another program"},
        {"exclusive lock taken", EWOULDBLOCK, TPortOpenProblem::BUSY, "Another program"},
        {"not a terminal", ENOTTY, TPortOpenProblem::NOT_A_SERIAL_PORT, "serial port"},
        {"no error recorded", 0, TPortOpenProblem::NOT_A_SERIAL_PORT, "serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortOpenProblemOf(c.error), c.problem);
        EXPECT_NE(PortOpenAdvice(c.problem).find(c.adviceMentions), std::string::npos);
    }
    EXPECT_EQ(PortOpenAdvice(TPortOpenProblem::NONE), "");
}

}  // namespace
