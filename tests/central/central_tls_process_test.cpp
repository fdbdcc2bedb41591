// The central record over TLS as a site sets it up: a server whose
// certificate the test makes (openssl), on 127.0.0.1 over TCP taking TLS
// logins only, and korvat-flash with sslmode=verify-full and sslrootcert.
// The right authority and host name are taken; a wrong host name or an
// unknown authority stops a station before any device, exit 2, saying why.

#include "station/central_log.h"

#include "support/child_process.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using ::testing::HasSubstr;

const std::string FLASH = KORVAT_FLASH_PATH;
// Given to each child process separately, so a test that runs two children may take up to twice
// this long.
constexpr auto LIMIT = std::chrono::seconds(120);
// The name the server's certificate gives it, and one it does not.
const char* const SERVER_NAME = "localhost";
// The .invalid domain is reserved and resolves in no public DNS, yet the case that uses it expects
// a certificate mismatch, not a failed lookup.
const char* const OTHER_NAME = "record.korvat.invalid";

// A throwaway authority and the server's certificate it signed (for
// SERVER_NAME only), and a second authority that signed nothing here.
class TCertificates : public ::testing::Environment {
public:
    // A failure here is only recorded in made_; the fixture's SetUp turns it into a failure of
    // each test.
    void SetUp() override
    {
        const std::string at = folder_.Path().string();
        // A redirection covers one command of a && chain, so this is appended to each openssl
        // call.
        const std::string quiet = " >/dev/null 2>&1";
        // The steps are joined with &&, so the exit status is 0 only if all of them succeeded. The
        // host name goes in through server.ext when ca.key signs the request, and other-ca.key
        // signs only its own certificate.
        const std::string make =
            "cd '" + at + "' && " +
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=korvat-test-ca "
            "-keyout ca.key -out ca.crt" + quiet + " && " +
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=korvat-other-ca "
            "-keyout other-ca.key -out other-ca.crt" + quiet + " && " +
            "openssl req -newkey rsa:2048 -nodes -subj /CN=" + SERVER_NAME +
            " -keyout server.key -out server.csr" + quiet + " && " +
            "printf 'subjectAltName=DNS:" + SERVER_NAME + "\\n' > server.ext && " +
            "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile server.ext -out server.crt" + quiet;
        made_ = std::system(make.c_str()) == 0;
    }

    static std::string File(const std::string& name) { return Folder() + "/" + name; }
    static bool Made() { return made_; }

private:
    static std::string Folder() { return folder_.Path().string(); }
    // Must stay defined above the environments below: File() reads it while they are being
    // constructed, before main runs.
    static inline TTempDir folder_{"korvat-tls"};
    static inline bool made_ = false;
};

// GoogleTest sets environments up in the order they are registered and owns them, so this one must
// come before the server that uses its files.
const ::testing::Environment* const certificates =
    ::testing::AddGlobalTestEnvironment(new TCertificates);
// Only the paths are worked out here; openssl writes the files later, in the SetUp of
// TCertificates.
const ::testing::Environment* const server = ::testing::AddGlobalTestEnvironment(
    new TPostgresEnvironment({true, TCertificates::File("server.crt"),
                              TCertificates::File("server.key")}));

class CentralTlsProcess : public TFreshDatabaseTest {
protected:
    void SetUp() override
    {
        // Checked before the base SetUp: the assertion returns at once, and GoogleTest then skips
        // the test body.
        ASSERT_TRUE(TCertificates::Made()) << "openssl could not make the test's certificates";
        TFreshDatabaseTest::SetUp();
    }

    std::string Tls(const std::string& host, const std::string& authority)
    {
        // verify-full checks both the chain up to sslrootcert and the host name, so either
        // argument alone can make the connection fail.
        return Server().TcpConninfo(database_, "postgres", host) +
               " sslmode=verify-full sslrootcert='" + TCertificates::File(authority) + "'";
    }

    TChildResult All(const std::string& conninfo, const std::string& journal)
    {
        return RunChild({FLASH, "--all", "--simulate", "--fast", "--log", TestPath(journal),
                         "--central", conninfo, "--station-name", "bench-tls"},
                        {{"KORVAT_SIM_SCENARIO", Scenario()}}, LIMIT);
    }

    std::string Scenario()
    {
        const std::string path = TestPath("tls.scenario");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a child reads it.
        std::ofstream(path) << "baud = 3000000\nerase_service_us = 0\nwrite_service_us = 0\n"
                               "device = Nembra, KV700001\n";
        return path;
    }
};

TEST_F(CentralTlsProcess, TheRightAuthorityAndHostNameAreTakenAndTheRowArrives)
{
    const TChildResult all = All(Tls(SERVER_NAME, "ca.crt"), "right.sqlite");
    ASSERT_EQ(all.status, 0) << all.err;
    // A second process reads the row back from the central record, so the first one's exit status
    // isn't the only evidence.
    const TChildResult log =
        RunChild({FLASH, "log", "--central", Tls(SERVER_NAME, "ca.crt"), "--format", "csv"}, {},
                 LIMIT);
    ASSERT_EQ(log.status, 0) << log.err;
    EXPECT_THAT(log.out, HasSubstr("KV700001"));
    EXPECT_THAT(log.out, HasSubstr("bench-tls"));
}

TEST_F(CentralTlsProcess, AWrongHostNameOrAnUnknownAuthorityIsRefusedBeforeAnyDevice)
{
    // Each case breaks one thing and keeps the rest right, so its cause text shows which check
    // refused: libpq's name check, OpenSSL's chain check or the server's own login rules.
    const struct {
        const char* name;
        std::string conninfo;
        const char* cause;
    } cases[] = {
        {"a wrong host name", Tls(OTHER_NAME, "ca.crt"), "does not match host name"},
        {"an unknown authority", Tls(SERVER_NAME, "other-ca.crt"), "certificate verify failed"},
        {"no TLS asked of a server that takes only TLS",
         Server().TcpConninfo(database_, "postgres", SERVER_NAME) + " sslmode=disable",
         "no encryption"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable is a reference into the array, so the subtraction gives its index:
        // refused-0.sqlite to refused-2.sqlite, a fresh journal for each case.
        const TChildResult all =
            All(c.conninfo, "refused-" + std::to_string(&c - cases) + ".sqlite");
        EXPECT_EQ(all.status, 2) << all.err;
        EXPECT_THAT(all.err, HasSubstr("the central record cannot be used: "));
        EXPECT_THAT(all.err, HasSubstr(c.cause));
        EXPECT_THAT(all.err, HasSubstr("No device was touched."));
        // Reading the record must be refused for the same cause as flashing.
        const TChildResult log = RunChild({FLASH, "log", "--central", c.conninfo}, {}, LIMIT);
        EXPECT_EQ(log.status, 2) << log.err;
        EXPECT_THAT(log.err, HasSubstr(c.cause));
    }
}

}  // namespace
