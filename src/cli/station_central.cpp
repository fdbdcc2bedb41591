#include "cli/station_central.h"

bool TStationCentral::Built() { return true; }
