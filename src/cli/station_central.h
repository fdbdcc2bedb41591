#pragma once
// The station's link to the central record (station/central_log.h): what
// --central adds to --all, station, log and dashboard.
//
// On Windows the central record is not built (libpq is not cross-built):
// --central is refused when the options are read.

class TStationCentral {
public:
    // Whether this build has the central record.
    static bool Built();
};
