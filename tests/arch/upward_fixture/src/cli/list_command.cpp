// A front end: app/ and a named header are allowed; a link header the
// README does not name is reaching past app/, and the check must name it.
#include "app/window_operations.h"
#include "platform/clock.h"
#include "link/usb_connection.h"
