// korvat-flash central init as a site's owner runs it, and the guide's
// "Several stations" set-up pasted as it stands, block by block, against
// the test's own PostgreSQL: then a station uploads and a reader reads
// with the logins the guide made.

#include "station/central_log.h"

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::seconds;

const ::testing::Environment* const server =
    ::testing::AddGlobalTestEnvironment(new TPostgresEnvironment);

const std::string FLASH = KORVAT_FLASH_PATH;
constexpr auto LIMIT = seconds(120);
// The host the guide names, and the one psql the guide's blocks run.
const char* const GUIDE_HOST = "host=db.example.org";
const char* const PSQL = "/usr/bin/psql";

class CentralInitProcess : public TFreshDatabaseTest {
protected:
    TChildResult Init(const std::string& conninfo)
    {
        return RunChild({FLASH, "central", "init", conninfo}, {}, LIMIT);
    }
};

TEST_F(CentralInitProcess, MakesTheTablesThenFindsThemUpToDateAndMigratesAnOlderSchema)
{
    const TChildResult made = Init(Conninfo());
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_THAT(made.out, HasSubstr(": made the tables schema_version and attempts (schema "
                                    "version " +
                                    std::to_string(CENTRAL_SCHEMA_VERSION) + ")\n"));
    const TChildResult again = Init(Conninfo());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("the tables are up to date (schema version " +
                                     std::to_string(CENTRAL_SCHEMA_VERSION) + ")"));
    // The schema as the first version left it.
    Sql("ALTER TABLE attempts DROP COLUMN received_utc, DROP COLUMN image_release,"
        " DROP COLUMN image_key_id, DROP COLUMN downgraded_from;"
        "DROP INDEX attempts_station;"
        "DELETE FROM schema_version WHERE version > 1");
    const TChildResult migrated = Init(Conninfo());
    ASSERT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_THAT(migrated.out, HasSubstr("migrated the tables from schema version 1 to " +
                                        std::to_string(CENTRAL_SCHEMA_VERSION)));
    Sql("SELECT received_utc, image_release, image_key_id, downgraded_from FROM attempts");
}

TEST_F(CentralInitProcess, WhatCannotMakeTheTablesExitsTwoWithoutThePassword)
{
    const std::string station = "station_" + database_;
    Sql("CREATE ROLE " + station + " LOGIN");
    const struct {
        const char* what;
        std::string conninfo;
        const char* says;
    } cases[] = {
        {"a login that may not create tables",
         Server().Conninfo(database_, station) + " password=Tr0ub4dor", "permission denied"},
        {"a string that cannot be read", Conninfo() + " password='Tr0ub4dor", "cannot be read"},
        {"no server", "host=" + Server().Folder() + "/nowhere dbname=korvat password=Tr0ub4dor",
         "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TChildResult refused = Init(c.conninfo);
        EXPECT_EQ(refused.status, 2) << refused.err;
        EXPECT_THAT(refused.err, HasSubstr("korvat-flash: central init: "));
        EXPECT_THAT(refused.err, HasSubstr(c.says));
        EXPECT_THAT(refused.out + refused.err, Not(HasSubstr("Tr0ub4dor")));
    }
}

// The indented blocks of docs/station.md's set-up, from "The server, once"
// on: the superuser's SQL, central init, the owner's grants.
std::vector<std::string> GuideBlocks()
{
    std::istringstream guide(FileText(std::string(KORVAT_SOURCE_DIR) + "/docs/station.md"));
    std::vector<std::string> blocks;
    bool started = false;
    bool inBlock = false;
    for (std::string line; std::getline(guide, line);) {
        started = started || line.rfind("The server, once", 0) == 0;
        const bool code = line.rfind("    ", 0) == 0 && line.rfind("     ", 0) != 0;
        if (!started || (!code && !line.empty())) {
            inBlock = false;
            continue;
        }
        if (code) {
            if (!inBlock) {
                blocks.emplace_back();
            }
            blocks.back() += line.substr(4) + "\n";
            inBlock = true;
        }
    }
    return blocks;
}

class GuideSetUp : public TFreshDatabaseTest {
protected:
    void TearDown() override
    {
        if (TPostgresEnvironment::Shared() != nullptr && Server().Running()) {
            // The guide's roles are the whole server's: none stays for another test.
            for (const char* sql :
                 {"DROP DATABASE IF EXISTS korvat WITH (FORCE)",
                  "DROP ROLE IF EXISTS korvat_owner, korvat_station, korvat_reader"}) {
                std::string why;
                EXPECT_TRUE(Server().Execute("postgres", sql, &why)) << why;
            }
        }
        TFreshDatabaseTest::TearDown();
    }

    // The guide's conninfo for this server: its socket for the host.
    std::string Here(std::string text) const
    {
        const std::string host =
            "host=" + TPostgresEnvironment::Shared()->Folder() + " port=5432";
        for (std::size_t at = text.find(GUIDE_HOST); at != std::string::npos;
             at = text.find(GUIDE_HOST, at + host.size())) {
            text.replace(at, std::string(GUIDE_HOST).size(), host);
        }
        return text;
    }

    // A block pasted into a shell, with korvat-flash on the PATH; what psql
    // reports goes to standard error, which must hold no error.
    TChildResult Paste(const std::string& block)
    {
        const std::string folder = FLASH.substr(0, FLASH.rfind('/'));
        const char* path = std::getenv("PATH");
        return RunChild({"/bin/sh", "-e", "-c", Here(block)},
                        {{"PATH", folder + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                         {"PSQLRC", "/dev/null"},
                         {"PGPASSWORD", ""},
                         {"KORVAT_CENTRAL", ""}},
                        LIMIT);
    }
};

TEST_F(GuideSetUp, TheSeveralStationsSetUpWorksPastedInOrder)
{
    if (access(PSQL, X_OK) != 0) {
        GTEST_SKIP() << PSQL << " is missing (postgresql-client)";
    }
    const std::vector<std::string> blocks = GuideBlocks();
    ASSERT_GE(blocks.size(), 3u);
    // As the superuser, in psql.
    const std::string& roles = blocks[0];
    ASSERT_THAT(roles, HasSubstr("CREATE DATABASE korvat"));
    // Read as typed into psql: statement by statement.
    const std::string typed = TestPath("roles.sql");
    std::ofstream(typed) << roles;
    const TChildResult superuser = RunChild(
        {PSQL, "-X", "-v", "ON_ERROR_STOP=1", Server().Conninfo("postgres"), "-f", typed}, {},
        LIMIT);
    ASSERT_EQ(superuser.status, 0) << superuser.err;
    // central init, then the grants, each as the guide writes it.
    for (std::size_t k = 1; k < 3; ++k) {
        SCOPED_TRACE(blocks[k]);
        const TChildResult pasted = Paste(blocks[k]);
        EXPECT_EQ(pasted.status, 0) << pasted.out << pasted.err;
        EXPECT_THAT(pasted.err, Not(HasSubstr("ERROR")));
    }
    EXPECT_THAT(blocks[1], HasSubstr("korvat-flash central init"));
    EXPECT_THAT(blocks[2], HasSubstr("GRANT"));

    // A station with the guide's login uploads, and a reader reads.
    const std::string stationLogin =
        Here(std::string(GUIDE_HOST) + " dbname=korvat user=korvat_station");
    const std::string readerLogin =
        Here(std::string(GUIDE_HOST) + " dbname=korvat user=korvat_reader");
    const std::string scenario = TestPath("guide.scenario");
    std::ofstream(scenario) << "baud = 3000000\nerase_service_us = 0\nwrite_service_us = 0\n"
                               "device = Nembra, KV900001\n";
    const TChildResult station =
        RunChild({FLASH, "--all", "--simulate", "--fast", "--log", TestPath("guide.sqlite"),
                  "--central", stationLogin, "--station-name", "bench-g"},
                 {{"KORVAT_SIM_SCENARIO", scenario}}, LIMIT);
    ASSERT_EQ(station.status, 0) << station.err;
    EXPECT_THAT(station.err, Not(HasSubstr("wait for the central record")));
    const TChildResult read =
        RunChild({FLASH, "log", "--central", readerLogin, "--format", "csv"}, {}, LIMIT);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_THAT(read.out, HasSubstr("KV900001"));
    EXPECT_THAT(read.out, HasSubstr("bench-g"));
    // The reader only reads.
    TCentralLog reader;
    ASSERT_TRUE(reader.Connect(readerLogin));
    EXPECT_EQ(CentralFault(reader.Upsert(reader.Read({}).Value())),
              TCentralFault::CONFIGURATION);
}

}  // namespace
