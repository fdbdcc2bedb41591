// The serial route's rules that need no device: when korvat-flash goes on to
// it after D2XX, and what a failed open is taken for and what the user is
// told to do about it. (The udev search and the opens themselves are tested
// against umockdev in tests/udev.)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/serial_route.h"
#include "support/temp_dir.h"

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

// The advice names each platform's own remedy for a refused permission, and
// on Windows the COM numbers the serial layer opens.
#if defined(_WIN32)
constexpr const char* PERMISSION_REMEDY = "No permission";
constexpr const char* BAD_NAME_REMEDY = "Only COM1 to COM256";
#else
constexpr const char* PERMISSION_REMEDY = "70-korvat-ftdi.rules";
constexpr const char* BAD_NAME_REMEDY = "It is not a serial port";
#endif

TEST(SerialRoute, FailedOpenIsNamedByItsReasonAndAdvised)
{
    const struct {
        const char* name;
        TSerialOpenError error;
        TPortOpenProblem problem;
        const char* adviceMentions;
    } cases[] = {
        {"permission denied", TSerialOpenError::NO_PERMISSION, TPortOpenProblem::NO_PERMISSION,
         PERMISSION_REMEDY},
        {"no such file", TSerialOpenError::NOT_FOUND, TPortOpenProblem::MISSING, "plugged in"},
        {"not a port name", TSerialOpenError::BAD_NAME, TPortOpenProblem::NOT_A_PORT_NAME,
         BAD_NAME_REMEDY},
        {"held by another program", TSerialOpenError::IN_USE, TPortOpenProblem::BUSY,
         "Another program"},
        {"not a terminal", TSerialOpenError::NOT_A_TERMINAL, TPortOpenProblem::NOT_A_SERIAL_PORT,
         "serial port"},
        {"settings refused after the open", TSerialOpenError::NONE,
         TPortOpenProblem::NOT_A_SERIAL_PORT, "serial port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortOpenProblemOf(c.error), c.problem);
        EXPECT_NE(PortOpenAdvice(c.problem).find(c.adviceMentions), std::string::npos);
    }
    EXPECT_EQ(PortOpenAdvice(TPortOpenProblem::NONE), "");
    // A name that is no port's is not said not to exist, and the other way round.
    EXPECT_EQ(PortOpenAdvice(TPortOpenProblem::NOT_A_PORT_NAME).find("does not exist"),
              std::string::npos);
    EXPECT_EQ(PortOpenAdvice(TPortOpenProblem::MISSING).find("COM1 to COM"), std::string::npos);
}

#if !defined(_WIN32)
// The permission advice names the rule where it is installed (the package's
// /usr/lib/udev/rules.d), and the source tree's copy only when none is.
TEST(SerialRoute, PermissionAdviceNamesTheInstalledRule)
{
    const TTempDir made("korvat-rules");
    const std::string empty = made.File("etc");
    const std::string packaged = made.File("usr");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(packaged.c_str(), 0700), 0);
    const std::string rule = packaged + "/70-korvat-ftdi.rules";
    std::ofstream(rule) << "# rule\n";

    EXPECT_EQ(InstalledUdevRule({empty}), "");
    EXPECT_EQ(InstalledUdevRule({empty, packaged}), rule);

    const std::string installed = PermissionAdvice(rule);
    EXPECT_NE(installed.find("(" + rule + ")"), std::string::npos) << installed;
    EXPECT_NE(installed.find("udevadm control --reload"), std::string::npos) << installed;
    EXPECT_EQ(installed.find("packaging/"), std::string::npos) << installed;
    const std::string missing = PermissionAdvice("");
    EXPECT_NE(missing.find("sudo cp packaging/70-korvat-ftdi.rules /etc/udev/rules.d/"), std::string::npos);
    EXPECT_NE(missing.find("/usr/lib/udev/rules.d/70-korvat-ftdi.rules"), std::string::npos);
    for (const std::string& advice : {installed, missing}) {
        EXPECT_NE(advice.find("dialout"), std::string::npos) << advice;
    }
}
#endif

}  // namespace
