/*
 * Defines the process-wide switch for early-ending waits, initially off.
 */
#include "link/fast_link.h"

bool UseFastLink = false;
