// One upgrade run: a station's workers call it, so the station is above it,
// and the check must name the include.
#include "app/window_operations.h"
#include "station/supervisor.h"
