#include "link/fast_link.h"

int UseFastLink = 0;
