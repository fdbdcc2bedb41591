// The station's page: the station and a run are below it; the CLI that
// serves it is above it, and the check must name the include.
#include "station/supervisor.h"
#include "run/stop_token.h"
#include "cli/station_display.h"
