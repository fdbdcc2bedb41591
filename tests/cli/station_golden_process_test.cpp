// What scripts read from a station's --json, against a golden file
// (tests/cli/golden/station_lines.jsonl): one object per device, then the
// summary, with their field names, order, escapes and decimals. One device
// has a serial number in Latin-1 with an ESC in it, so the escape rule is
// pinned here as in the single upgrade's report.
//
// What differs from run to run is written as a token in the golden, its
// form kept: the image's digest, the durations (three decimals), the
// station's CPU and memory, the log's path. The device lines come in the
// order the devices finish, so they are compared sorted by slot.

#include "golden_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include "image/image_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string FLASH = KORVAT_FLASH_PATH;

std::string Tokened(std::string line, const std::string& log)
{
    const std::string digest = ImageDigest(false).sha256;
    for (std::size_t at = line.find(digest); at != std::string::npos; at = line.find(digest)) {
        line.replace(at, digest.size(), "<image sha256>");
    }
    for (std::size_t at = line.find(log); at != std::string::npos; at = line.find(log)) {
        line.replace(at, log.size(), "<log>");
    }
    static const std::regex seconds(R"re("(duration_s|station_cpu_s)": [0-9]+\.[0-9]{3})re");
    static const std::regex kilobytes(R"re("station_max_rss_kb": [0-9]+)re");
    line = std::regex_replace(line, seconds, "\"$1\": <s.mmm>");
    return std::regex_replace(line, kilobytes, "\"station_max_rss_kb\": <kB>");
}

TEST(StationGolden, JsonLinesOfAStationRun)
{
    const TTempDir folder("korvat-station-golden");
    const std::string scenario = folder.File("scenario.txt");
    std::ofstream(scenario) << "baud = 115200\n"
                               "device = Nembra, KV000001\n"
                               "device = Nembra, KV\xE9\x1B" "02\n";
    const std::string log = folder.File("station.sqlite");
    const TChildResult run = RunChild({FLASH, "--simulate", "--all", "--fast", "--json", "--log", log},
                                      {{"KORVAT_SIM_SCENARIO", scenario}}, std::chrono::seconds(120));
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> devices;
    std::string summary;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("{\"summary\"", 0) == 0) {
            summary = Tokened(line, log) + "\n";
        } else {
            devices.push_back(Tokened(line, log) + "\n");
        }
    }
    std::sort(devices.begin(), devices.end());
    std::string shown;
    for (const std::string& device : devices) {
        shown += device;
    }
    ExpectGolden("station_lines.jsonl", shown + summary);
}

}  // namespace
