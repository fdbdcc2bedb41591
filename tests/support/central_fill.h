#pragma once
// A central record at a site's scale for the benches and the tests of its
// readers: N generated attempts written into `attempts` by the server
// itself (INSERT ... SELECT over generate_series, a million rows a
// statement), so ten million rows take minutes, not hours.
//
// The rows look like a busy site's year: `stations` stations on as many
// hosts, a few images (most rows the first), about one attempt in ten a
// failure, most of them started on the days before `today`, `todayCount`
// of them today. Serial numbers repeat (a device upgraded again); UUIDs
// never do. Everything but the UUIDs and received_utc follows from the
// options and the row's number, so the same fill gives the same rows.

#include <string>

struct pg_conn;

struct TCentralFillOptions {
    int stations = 50;
    long long todayCount = 0;  // of the N rows, started today
    int images = 3;
    // The first image's SHA-256, which most rows carry (a station's own
    // image, say); empty: a made-up one like the others.
    std::string firstImageSha256;
    // The day "today" is (YYYY-MM-DD); empty: the server's date in UTC.
    // Today's rows start between its midnight and now (the whole day when
    // it is another day), the older ones over the 365 days before it.
    std::string today;
    // One row in this many has a serial number an earlier row had.
    int repeatEvery = 5;
    std::string serialPrefix = "KF";
    // Where the numbering starts: a second fill into the same record gives
    // it past the first's rows so that their journal ids and serials
    // differ.
    long long firstRow = 1;
};

// The serial number of generated row `row` (from options.firstRow): what
// a test asks the record about.
std::string CentralFillSerial(const TCentralFillOptions& options, long long row);

// Adds `count` generated attempts to the table attempts, which must exist
// (TCentralLog::EnsureSchema), in statements of at most a million rows,
// each committed on its own. Blocks until the server has written them;
// false, with the server's message in *why, when a statement fails (the
// rows of earlier statements stay).
bool FillCentralAttempts(pg_conn* conn, long long count, const TCentralFillOptions& options,
                         std::string* why);
// The same over a connection of its own to `conninfo`.
bool FillCentralAttempts(const std::string& conninfo, long long count,
                         const TCentralFillOptions& options, std::string* why);
