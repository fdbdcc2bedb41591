#pragma once
// What korvat-flash asks of the route to the device (run/route_choice.h
// chooses it) and says of it.

#include "cli/flash_options.h"
#include "platform/serial_device_finder.h"
#include "run/route_choice.h"

#include <ostream>
#include <string>

// The route the options ask for: --port's path, --port auto, --serial; with
// a `simulatedFolder`, D2XX alone.
TRouteRequest RouteRequestOf(const TFlashOptions& options, const std::string& simulatedFolder);

// --simulate: loads the D2XX library and checks that it is the simulated
// one in `simulatedFolder`; says why not on `err`. Call before the route is
// chosen: nothing is touched when it is not.
bool SimulatedLibraryLoaded(const std::string& simulatedFolder, std::ostream& err);

// "using the serial port ..." for the tty the search chose (nothing when
// `quiet`).
void SayFoundPort(const TSerialDeviceInfo& device, bool quiet, std::ostream& err);

// What the route choice came to, on `err`: what the serial route could not
// set up on a device opened; why none was, with the candidates to choose
// from. `serial` is the serial number asked for.
void SayRouteChoice(const TRouteChoice& choice, const std::string& serial, std::ostream& err);
