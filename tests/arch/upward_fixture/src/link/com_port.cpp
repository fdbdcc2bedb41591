// A link file that reaches up into app/: the check must name it.
#include "link/byte_link.h"
#include "app/window_operations.h"
