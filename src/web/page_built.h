#pragma once
// Whether this build has the station's page. One build switch
// (KORVAT_WITH_WEB) builds either the page over cpp-httplib
// (station_web.cpp and its library) or station_web_none.cpp, which
// refuses; a front end asks here before it accepts what serves a page.

// True when the page is built in. Constant for the program's life; asks
// nothing at run time.
bool StationPageBuilt();
