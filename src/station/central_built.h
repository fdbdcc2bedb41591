#pragma once
// Whether this build has the central record. One build switch
// (KORVAT_WITH_CENTRAL) builds either the record over libpq
// (station_central.cpp and its library) or station_central_none.cpp, which
// refuses; a front end asks here before it accepts what needs the record.

// True when the central record is built in. Constant for the program's
// life; asks nothing at run time.
bool CentralRecordBuilt();
