// The korvat-flash executable itself, run as a child process: --simulate's
// re-execution with the simulated library, the serial route over a
// pseudo-terminal (with nobody behind it, and with korvat-devsim), and the
// exit statuses. Real time: every run here uses the fast link, and the
// simulated line runs at 115200 baud where the test does not measure it.

#include "json_check.h"
#include "support/child_process.h"
#include "support/file_text.h"
#include "support/hex_bytes.h"
#include "support/signed_release.h"
#include "support/temp_dir.h"

#include "image/embedded_image.h"
#include "image/image_table.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

const std::string FLASH = KORVAT_FLASH_PATH;
const std::string DEVSIM = KORVAT_DEVSIM_PATH;
// A small HEX file the signed-release tests sign (it loads on top of the
// embedded image).
const std::string SIGNED_HEX = KORVAT_SIGNATURES_DIR "/release.hex";

std::string WriteFile(const std::string& name, const std::string& text)
{
    const std::string path = TestPath(name);
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A pseudo-terminal with nobody behind it: what the program sends stays in
// the master side for the test to read.
class TSilentPort {
public:
    TSilentPort()
    {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            termios settings{};
            tcgetattr(slave, &settings);
            cfmakeraw(&settings);
            tcsetattr(slave, TCSANOW, &settings);
            // Keeping the slave open keeps the port alive between the
            // program's opens; the program opens it by path.
            slave_ = slave;
            path_ = name;
        }
    }
    ~TSilentPort()
    {
        if (master_ >= 0) {
            close(master_);
        }
        if (slave_ >= 0) {
            close(slave_);
        }
    }
    const std::string& Path() const { return path_; }
    // Everything sent so far.
    std::vector<std::uint8_t> Sent()
    {
        std::vector<std::uint8_t> bytes;
        pollfd fd{master_, POLLIN, 0};
        while (poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN) != 0) {
            std::uint8_t buffer[1024];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

TEST(FlashProcess, ExitStatuses)
{
    struct TCase {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* inOutput;
    };
    const std::string missing = TestPath("missing.hex");
    const std::string regular = WriteFile("not_a_port.txt", "text\n");
    const TCase cases[] = {
        {"help", {"--help"}, 0, "Usage: korvat-flash"},
        {"version", {"--version"}, 0, "korvat-flash 1.3.0"},
        {"unknown option", {"--bogus"}, 2, "bogus"},
        {"a file that cannot be opened", {"--hex", missing}, 2, "cannot open"},
        {"a port that does not exist", {"--port", "/dev/korvat-no-such-port"}, 3,
         "does not exist"},
        // A path that exists is never said not to exist.
        {"a regular file as the port", {"--port", regular}, 3, "It is not a serial port"},
        {"a folder as the port", {"--port", "/tmp"}, 3, "It is not a serial port"},
        {"a folder under /dev as the port", {"--port", "/dev/shm"}, 3,
         "It exists but cannot be set up as a serial port"},
        {"a character device that is no terminal", {"--port", "/dev/null"}, 3,
         "It exists but cannot be set up as a serial port"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {FLASH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const TChildResult result = RunChild(argv, {}, seconds(30));
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE((result.out + result.err).find(c.inOutput), std::string::npos)
            << result.out << result.err;
        if (std::string(c.inOutput) != "does not exist") {
            EXPECT_EQ(result.err.find("does not exist"), std::string::npos) << result.err;
        }
    }
}

// What --help offers, the manual page and the bash completion offer too.
TEST(FlashProcess, ManualPageAndCompletionKnowEveryOptionOfTheHelp)
{
    std::string man = FileText(std::string(KORVAT_SOURCE_DIR) + "/packaging/korvat-flash.1");
    ASSERT_FALSE(man.empty());
    // roff writes a hyphen in an option as "\-".
    for (std::size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at)) {
        man.erase(at, 1);
    }
    const std::string completion =
        FileText(std::string(KORVAT_SOURCE_DIR) + "/packaging/korvat-flash.bash-completion");
    ASSERT_FALSE(completion.empty());
    // The program's help and each command's.
    const std::vector<std::vector<std::string>> helps = {
        {"--help"}, {"list", "--help"}, {"info", "--help"}, {"station", "--help"},
        {"log", "--help"}};
    for (const std::vector<std::string>& asked : helps) {
        std::vector<std::string> argv = {FLASH};
        argv.insert(argv.end(), asked.begin(), asked.end());
        const TChildResult help = RunChild(argv, {}, seconds(30));
        SCOPED_TRACE(asked.front());
        ASSERT_EQ(help.status, 0);
        std::istringstream words(help.out);
        int options = 0;
        for (std::string word; words >> word;) {
            if (word.rfind("--", 0) != 0 || word.size() < 3) {
                continue;
            }
            // "--log," "--port=PATH" "--central:" name --log, --port, --central.
            word = word.substr(0, word.find_first_of(",=[:"));
            ++options;
            EXPECT_NE(man.find(word), std::string::npos) << word << " is not in the manual page";
            EXPECT_NE(completion.find(word), std::string::npos) << word << " is not completed";
        }
        if (asked.size() == 1) {
            EXPECT_GT(options, 10);
        }
    }
    EXPECT_NE(completion.find("\"auto "), std::string::npos) << "--port auto is completed";
    for (const char* status : {"129", "130", "143"}) {
        EXPECT_NE(man.find(status), std::string::npos) << status;
    }
    // The accepted forms of a date, and where the guides are installed.
    for (const char* text : {"YYYY-MM-DDTHH:MM:SSZ", "/usr/share/doc/korvat-firmware/",
                             "libkorvat-d2xx-ftdi1.so", "korvat-flash station ",
                             "korvat-flash log "}) {
        EXPECT_NE(man.find(text), std::string::npos) << text;
    }
}

// Without FTDI's library, the build tree's program finds the libftdi1
// provider through its run path, as the installed one does, with nothing
// on the library search path.
TEST(FlashProcess, WithoutFtdisLibraryTheProviderIsFoundByTheRunPath)
{
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's dlopen interceptor loads with its own library's
    // search path, not the program's, so the run path cannot be seen here.
    GTEST_SKIP() << "under AddressSanitizer, dlopen does not search the program's run path";
#endif
    if (void* real = dlopen("libftd2xx.so", RTLD_NOW); real != nullptr) {
        dlclose(real);
        GTEST_SKIP() << "a D2XX library is installed here; this test needs a machine without one";
    }
    const TChildResult list = RunChild({FLASH, "list"}, {{"LD_LIBRARY_PATH", ""}}, seconds(30));
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("FTDI devices (D2XX library: libftdi1):"), std::string::npos)
        << list.out;
    const TChildResult result = RunChild({FLASH}, {{"LD_LIBRARY_PATH", ""}}, seconds(30));
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("korvat-flash: no device found"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("could not be loaded"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(FlashProcess, VerboseShowsTheLinkDiagnostics)
{
    // A library without FT_GetDeviceInfoDetail: the device is never detected.
    const std::map<std::string, std::string> environment = {
        {"LD_LIBRARY_PATH", KORVAT_SIM_D2XX_NO_DETAIL_DIR}};
    const TChildResult quiet = RunChild({FLASH}, environment, seconds(30));
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.err.find("Error: Can't Find"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("lacks entry points"), std::string::npos) << quiet.err;

    const TChildResult verbose = RunChild({FLASH, "-v"}, environment, seconds(30));
    EXPECT_EQ(verbose.status, 3);
    EXPECT_NE(verbose.err.find("korvat-flash: link: Error: Can't Find FT_GetDeviceInfoDetail\n"),
              std::string::npos)
        << verbose.err;
    EXPECT_NE(verbose.err.find("FT_GetDeviceInfoDetail is not valid!"), std::string::npos)
        << verbose.err;
}

TEST(FlashProcess, SimulatedUpgradeThroughTheWholeProgram)
{
    const std::string scenario = WriteFile("scenario.txt", "baud = 115200\n");
    // No LD_LIBRARY_PATH here: --simulate finds the library beside the program.
    const TChildResult result = RunChild({FLASH, "--simulate", "--fast"},
                                         {{"KORVAT_SIM_SCENARIO", scenario}}, seconds(120));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Programming Succesfull\n");
    // Standard error is a pipe here: plain progress lines.
    for (const char* line : {"(simulated device), fast link", "phase: enter bootloader",
                             "phase: erase", "phase: program memory", "phase: EEPROM",
                             "progress: 100% (916/916 requests"}) {
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\n" << result.err;
    }
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
}

// The whole program as a script runs it: --json on standard output alone,
// parsed, and a trace whose header names the simulated device.
TEST(FlashProcess, SimulatedUpgradeWithJsonAndTrace)
{
    const std::string scenario = WriteFile("json_scenario.txt", "baud = 115200\n");
    const std::string trace = TestPath("json_trace.txt");
    const TChildResult result =
        RunChild({FLASH, "--simulate", "--fast", "--json", "--trace", trace},
                 {{"KORVAT_SIM_SCENARIO", scenario}}, seconds(120));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, TJsonValue> json;
    TJsonReader reader;
    ASSERT_TRUE(reader.Parse(result.out, &json)) << result.out;
    EXPECT_EQ(json["result"].text, "success");
    EXPECT_EQ(json["exit_code"].text, "0");
    EXPECT_EQ(json["port"].text, "USB (simulated device)");
    EXPECT_EQ(json["device_serial"].text, "KV000001");
    EXPECT_EQ(json["image_sha256"].text.size(), 64u);

    const std::vector<std::string> lines = Lines(trace);
    ASSERT_GT(lines.size(), 1000u);
    EXPECT_EQ(lines[2].rfind("# image sha256: " + json["image_sha256"].text + " (", 0), 0u)
        << lines[2];
    EXPECT_EQ(lines[3], "# port: USB (simulated device), serial number KV000001");
    EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1), "= Programming Succesfull");
}

// A single upgrade with a signed image reads the station log at its default
// place: a device it shows with a newer release is refused after
// connecting, nothing written, exit status 2; --allow-downgrade writes it.
// The releases are one HEX file signed with a key made here.
TEST(FlashProcess, ASingleUpgradeRefusesAnOlderSignedReleaseUnlessAllowed)
{
    const TReleaseSigner signer(TestPath("signed"));
    if (!signer.Missing().empty()) {
        GTEST_SKIP() << signer.Missing();
    }
    const std::string scenario =
        WriteFile("downgrade_scenario.txt",
                  "baud = 3000000\nerase_service_us = 0\nwrite_service_us = 0\n");
    const TTempDir state("korvat-downgrade-state");
    const std::map<std::string, std::string> environment = {
        {"KORVAT_SIM_SCENARIO", scenario}, {"XDG_STATE_HOME", state.Path()}};
    const auto signedAs = [&signer](const char* release) {
        const TSignedRelease file = signer.Sign(SIGNED_HEX, release);
        return std::vector<std::string>{FLASH,   "--simulate", "--fast",        "--json",
                                        "--hex", file.hex,     "--trusted-key", file.publicKey};
    };
    const std::string keyId = signer.Sign(SIGNED_HEX, "korvat-firmware 1V04").keyId;
    std::vector<std::string> newer = signedAs("korvat-firmware 1V10");
    newer.insert(newer.begin() + 1, "--all");
    const TChildResult written = RunChild(newer, environment, seconds(120));
    ASSERT_EQ(written.status, 0) << written.err;

    const TChildResult refused =
        RunChild(signedAs("korvat-firmware 1V04"), environment, seconds(120));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("korvat-flash: the device KV000001 is refused: it had "
                               "korvat-firmware 1V10, newer than this image's korvat-firmware "
                               "1V04; --allow-downgrade writes the older one. Nothing was "
                               "written.\n"),
              std::string::npos)
        << refused.err;
    std::map<std::string, TJsonValue> json;
    TJsonReader reader;
    ASSERT_TRUE(reader.Parse(refused.out, &json)) << refused.out;
    EXPECT_EQ(json["result"].text, "bad input");
    EXPECT_EQ(json["bytes_sent"].text, "0") << "nothing but detection reached the device";
    EXPECT_EQ(json["image_release"].text, "korvat-firmware 1V04");
    EXPECT_EQ(json["image_key_id"].text, keyId);

    std::vector<std::string> allowed = signedAs("korvat-firmware 1V04");
    allowed.push_back("--allow-downgrade");
    const TChildResult done = RunChild(allowed, environment, seconds(120));
    EXPECT_EQ(done.status, 0) << done.err;
    json.clear();
    ASSERT_TRUE(reader.Parse(done.out, &json)) << done.out;
    EXPECT_EQ(json["result"].text, "success");
    // A newer release, or an unsigned image, is never held back.
    EXPECT_EQ(RunChild(signedAs("korvat-firmware 1V11"), environment, seconds(120)).status, 0);
    EXPECT_EQ(RunChild({FLASH, "--simulate", "--fast", "-q"}, environment, seconds(120)).status, 0);
}

// A usage error under --json is still one JSON object on standard output.
TEST(FlashProcess, UsageErrorsUnderJsonAreOneJsonObject)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{FLASH, "--json", "--bogus"},
          std::vector<std::string>{FLASH, "--port", "", "--json"}}) {
        SCOPED_TRACE(args[1]);
        const TChildResult result = RunChild(args, {}, seconds(30));
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 2) << result.err;
        std::map<std::string, TJsonValue> json;
        TJsonReader reader;
        ASSERT_TRUE(reader.Parse(result.out, &json)) << result.out;
        EXPECT_EQ(json["result"].text, "bad input");
        EXPECT_EQ(json["exit_code"].text, "2");
        EXPECT_FALSE(result.err.empty()) << "the reason stays on standard error";
    }
}

TEST(FlashProcess, ListOfTheSimulatedLibrary)
{
    const std::string scenario =
        WriteFile("list_scenario.txt", "device = Other, FT0001\ndevice = Nembra, KV4242\n");
    const TChildResult result =
        RunChild({FLASH, "list", "--simulate"}, {{"KORVAT_SIM_SCENARIO", scenario}}, seconds(30));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("FTDI devices (D2XX library, simulated):"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  0      Other                             FT0001            no"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  1      Nembra                            KV4242            yes"),
              std::string::npos)
        << result.out;
}

TEST(FlashProcess, SerialPortWithNobodyAnsweringAndItsTrace)
{
    TSilentPort port;
    ASSERT_FALSE(port.Path().empty());
    const std::string trace = TestPath("trace.txt");
    const TChildResult result = RunChild(
        {FLASH, "--port", port.Path(), "--fast", "--trace", trace}, {}, seconds(60));
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(result.out, "Programming error\n");
    EXPECT_NE(result.err.find("korvat-flash: the device did not answer on " + port.Path() +
                              " (is it powered, on this port, running its application?): "
                              "nothing was written\n"),
              std::string::npos)
        << result.err;

    // On the serial route the enter-bootloader text goes out raw, ten times;
    // then the version request, four times, each answered by silence, with
    // the line drained quiet before each retry (nothing discarded); then the
    // failure. The first column (the time) is left out.
    const std::vector<std::string> lines = Lines(trace);
    ASSERT_EQ(lines.size(), 7u + 10u + 4u * 2u + 3u + 1u);
    EXPECT_EQ(lines[0], "# korvat-flash trace");
    EXPECT_EQ(lines[3], "# port: " + port.Path());
    EXPECT_EQ(lines[4], "# line: 9600,N,8,1, fast link");
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "> %-44s #%-2d | %s", "enter-bootloader text, unframed",
                      i, "23 4B 6F 72 76 61 74 46 4C 41 53 48 0D 0A");
        expected.push_back(line);
    }
    for (int i = 1; i <= 4; ++i) {
        char line[160];
        if (i > 1) {
            std::snprintf(line, sizeof line, "~ %-44s #%d", "drained 0 bytes", i);
            expected.push_back(line);
        }
        std::snprintf(line, sizeof line, "> %-44s #%-2d | 0F 0F 00 02 FE 04", "CMD_READ_VERSION", i);
        expected.push_back(line);
        std::snprintf(line, sizeof line, "! %-44s #%d", "no byte within the link's wait", i);
        expected.push_back(line);
    }
    expected.push_back("! Programming error at version: ERR_NO_ATTEMPTS_LEFT (-5)");
    std::vector<std::string> body;
    for (std::size_t i = 7; i < lines.size(); ++i) {
        body.push_back(lines[i].substr(lines[i].find(' ') + 1));
    }
    EXPECT_EQ(body, expected);
    // What reached the port is exactly that.
    const std::vector<std::uint8_t> sent = port.Sent();
    EXPECT_EQ(sent.size(), 10u * 14u + 4u * 6u);
}

TEST(FlashProcess, BadHexFileSendsNothing)
{
    TSilentPort port;
    ASSERT_FALSE(port.Path().empty());
    const std::string bad = WriteFile("bad.hex", ":0400000001020304F2\n\n:00000001FF\n");
    const TChildResult result =
        RunChild({FLASH, "--port", port.Path(), "--hex", bad}, {}, seconds(30));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(bad + ":2: line does not begin with ':'"), std::string::npos)
        << result.err;
    EXPECT_TRUE(port.Sent().empty());
}

// A record at 0x1000100 would go out as 0x000100, into the bootloader's
// area: the file is refused before the simulated device is opened, however
// it is read. Neither the trace nor the capture, which the run opens with
// the device, is made, and the report counts no byte.
TEST(FlashProcess, RecordAboveTheRequestAddressesReachesNoDevice)
{
    const std::string high =
        WriteFile("high.hex", ":020000040100F9\n:04010000DEADBEEFC3\n:00000001FF\n");
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "--lenient-hex" : "strict");
        const std::string trace = TestPath(lenient ? "high_trace_l.txt" : "high_trace.txt");
        const std::string capture = TestPath(lenient ? "high_l.capture" : "high.capture");
        std::vector<std::string> args = {FLASH,     "--simulate", "--fast",    "--json",
                                         "--trace", trace,        "--capture", capture};
        if (lenient) {
            args.push_back("--lenient-hex");
        }
        args.insert(args.end(), {"--hex", high});
        const TChildResult result = RunChild(args, {}, seconds(30));
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(high + ":2: data record at 0x01000100 (4 bytes) reaches past "
                                         "0xFFFFF8, the last address an 8-byte write can start "
                                         "at within a request's 24-bit addresses: cut to 24 "
                                         "bits, its write would reach 0x000100\n"),
                  std::string::npos)
            << result.err;
        std::map<std::string, TJsonValue> json;
        TJsonReader reader;
        ASSERT_TRUE(reader.Parse(result.out, &json)) << result.out;
        EXPECT_EQ(json["result"].text, "bad input");
        EXPECT_EQ(json["bytes_sent"].text, "0");
        EXPECT_FALSE(std::filesystem::exists(trace));
        EXPECT_FALSE(std::filesystem::exists(capture));
    }
}

// Files without end, or of random bytes, are refused within the deadline
// (once they ended in std::bad_alloc, or grew to gigabytes): the read stops
// at the first line past the HEX line's bound.
TEST(FlashProcess, AnEndlessHexFileIsRefusedAtItsFirstLongLine)
{
    const struct {
        std::vector<std::string> args;
        const char* inErr;
    } cases[] = {
        {{FLASH, "info", "--hex", "/dev/zero"}, "/dev/zero:1: line longer than 1024 characters"},
        {{FLASH, "--simulate", "--fast", "--hex", "/dev/zero"},
         "/dev/zero:1: line longer than 1024 characters"},
        {{FLASH, "info", "--lenient-hex", "--hex", "/dev/urandom"}, "line longer than 1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const TChildResult result = RunChild(c.args, {}, seconds(30));
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find(c.inErr), std::string::npos) << result.err;
    }
}

TEST(FlashProcess, UpgradeOverAPseudoTerminalAgainstDevsim)
{
    const std::string hexOut = TestPath("devsim_out.hex");
    TBackgroundChild devsim({DEVSIM, "--baud", "115200", "--hex-out", hexOut}, {});
    const std::string port = devsim.FirstLine(seconds(10));
    ASSERT_FALSE(port.empty());
    ASSERT_EQ(port.rfind("/dev/", 0), 0u) << port;

    const TChildResult result =
        RunChild({FLASH, "--port", port, "--fast", "-q"}, {}, seconds(120));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Programming Succesfull\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(devsim.Stop(seconds(10)), 0);

    // The device's memory against the embedded image where the passes write.
    const std::optional<THexBytes> dump = ReadHexBytes(hexOut);
    ASSERT_TRUE(dump.has_value());
    const THexBytes& memory = *dump;
    ASSERT_FALSE(memory.empty());
    imageCount = 0;
    ASSERT_EQ(LoadEmbeddedImage(EmbeddedFirmwareLines()), 0);
    int compared = 0;
    for (std::int32_t i = 0; i < imageCount; ++i) {
        const std::uint32_t address = ImageTable[i].address;
        const bool written = (address >= 0x200 && address < 0x2000) ||
                             (address >= 0xF00080 && address <= 0xF000FF);
        if (!written) {
            continue;
        }
        const auto found = memory.find(address);
        ASSERT_NE(found, memory.end()) << std::hex << address;
        ASSERT_EQ(found->second, ImageTable[i].value & 0xFF) << std::hex << address;
        ++compared;
    }
    EXPECT_EQ(compared, 0x2000 - 0x200 + 128);
}

TEST(FlashProcess, PortHeldByAnotherProgramIsSaidSo)
{
    TSilentPort port;
    ASSERT_FALSE(port.Path().empty());
    // Another program holding the port as korvat-flash holds its own.
    const int holder = open(port.Path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const TChildResult result = RunChild({FLASH, "--port", port.Path()}, {}, seconds(30));
    close(holder);
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_NE(result.err.find("Another program holds it"), std::string::npos) << result.err;
    EXPECT_TRUE(port.Sent().empty());
}

// The bytes a trace says were sent, in order: the bytes column of every
// line whose direction is '>' (the header's '#' lines have none).
std::vector<std::uint8_t> TracedBytesSent(const std::vector<std::string>& lines)
{
    std::vector<std::uint8_t> bytes;
    for (const std::string& line : lines) {
        const std::size_t bar = line.find(" | ");
        if (line.empty() || line[0] == '#' || line.find(" > ") != line.find(' ') ||
            bar == std::string::npos) {
            continue;
        }
        std::istringstream hex(line.substr(bar + 3));
        for (std::string byte; hex >> byte;) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
        }
    }
    return bytes;
}

TEST(FlashProcess, SignalDuringTheEnterPhaseLeavesATraceCompleteToTheLastByte)
{
    TSilentPort port;
    ASSERT_FALSE(port.Path().empty());
    const std::string trace = TestPath("interrupted_trace.txt");
    const TChildResult result =
        RunChildAndSignal({FLASH, "--port", port.Path(), "--trace", trace},
                          {}, "phase: enter bootloader", std::chrono::milliseconds(1000), SIGTERM,
                          seconds(60));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    EXPECT_NE(result.err.find("korvat-flash: stopped by SIGTERM during the enter-bootloader phase ("),
              std::string::npos)
        << result.err;
    // Whether the device took the enter text is not known before its version reply.
    EXPECT_NE(result.err.find("nothing was erased or written; the device may be in its "
                              "bootloader or still running its application\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("still in its bootloader"), std::string::npos) << result.err;
    // Every byte that reached the port is in the trace, and nothing more.
    const std::vector<std::uint8_t> sent = port.Sent();
    EXPECT_GT(sent.size(), 0u);
    EXPECT_LT(sent.size(), 10u * 14u) << "stopped before the phase ended";
    EXPECT_EQ(TracedBytesSent(Lines(trace)), sent);
}

TEST(FlashProcess, SignalsEndAnUpgradeMidEraseCleanly)
{
    struct TCase {
        const char* name;
        int signal;
        int status;
    };
    const TCase cases[] = {
        {"SIGINT", SIGINT, 130},
        {"SIGTERM", SIGTERM, 143},
        {"SIGHUP", SIGHUP, 129},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 9600 baud: the erase pass lasts about 2 s on the fast link.
        TBackgroundChild devsim({DEVSIM}, {});
        const std::string port = devsim.FirstLine(seconds(10));
        ASSERT_EQ(port.rfind("/dev/", 0), 0u) << port;
        const std::string trace = TestPath(std::string("signal_trace_") + c.name + ".txt");
        const TChildResult result = RunChildAndSignal(
            {FLASH, "--port", port, "--fast", "--trace", trace}, {}, "phase: erase",
            std::chrono::milliseconds(300), c.signal, seconds(60));
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "Programming error\n");
        const std::string stopped =
            std::string("korvat-flash: stopped by ") + c.name + " during the erase, at the block at 0x";
        EXPECT_NE(result.err.find(stopped), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("the bootloader (0x0000-0x01FF) is intact"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("korvat-flash: the device is still in its bootloader: run the "
                                  "upgrade again\n"),
                  std::string::npos)
            << result.err;
        // The trace ends with a whole line; the port was given back: it opens again.
        const std::string text = FileText(trace);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        const int again = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(again, 0);
        if (again >= 0) {
            EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "nobody holds the port";
            close(again);
        }
    }
}

}  // namespace
