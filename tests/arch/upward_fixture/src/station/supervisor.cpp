// The station's policy: run/, app/ and platform/ are below it; the CLI's table
// is above it, and the check must name the include.
#include "app/window_operations.h"
#include "platform/clock.h"
#include "run/stop_token.h"
#include "cli/station_display.h"
