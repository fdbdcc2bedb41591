// Fills a central record with N generated attempts for the benches
// (tests/support/central_fill.h): creates the schema when it is missing,
// then adds the rows and says how long it took.
// Usage: korvat_central_fill CONNINFO N [--today K] [--stations S] [--image SHA256]

#include "station/central_log.h"
#include "support/central_fill.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: korvat_central_fill CONNINFO N [--today K] [--stations S] "
                         "[--image SHA256]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return Usage();
    }
    const std::string conninfo = argv[1];
    const long long count = std::atoll(argv[2]);
    TCentralFillOptions options;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--today") {
            options.todayCount = std::atoll(value.c_str());
        } else if (name == "--stations") {
            options.stations = std::atoi(value.c_str());
        } else if (name == "--image") {
            options.firstImageSha256 = value;
        } else {
            return Usage();
        }
    }
    if ((argc - 3) % 2 != 0 || count < 0) {
        return Usage();
    }
    TCentralLog log;
    TDone schema = log.Connect(conninfo);
    if (schema) {
        schema = log.EnsureSchema();
    }
    if (!schema) {
        std::fprintf(stderr, "korvat_central_fill: %s\n", CentralText(schema).c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    if (!FillCentralAttempts(conninfo, count, options, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("central fill: %lld attempts (%lld today) in %.1f s\n", count,
                options.todayCount, seconds);
    return 0;
}
