// One upgrade run: app/ and the layers below it are allowed; the CLI that
// shows the run is above it, and the check must name the include.
#include "app/window_operations.h"
#include "link/byte_link.h"
#include "cli/station_display.h"
