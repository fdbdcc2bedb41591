#pragma once
// The core's process-wide state, in one place: the records front ends read
// (app/programming_report.h), the serial route's detection
// (app/serial_route.h), the headless window, and the hooks front ends and
// tests install. ResetProcessState (app/process_state.h) puts each back with
// one assignment, so a new field cannot be forgotten by the reset. The
// operations that own a field are the only ones that touch it; everyone else
// goes through them.
//
// Everything here is touched on the core's one thread; nothing is locked.

#include <cstdint>
#include <string>
#include <vector>

#include "app/programming_report.h"
#include "app/serial_route.h"
#include "app/stand_in_guard.h"
#include "app/window_operations.h"

// The serial route's detection (app/serial_route.h); ResetSerialDetection
// puts it back alone, with the link's state.
struct TSerialRouteState {
    TPortOpenProblem lastPortOpenProblem = TPortOpenProblem::NONE;
    std::string heldSysPath;  // the tty whose port is held; empty when none
    TSerialRouteSetUp lastSetUp;
    // The failed open told of last (node and reason), and one not yet told.
    std::string toldFailure;
    std::string pendingNotice;
};

struct TAppState {
    TProgrammingFailure lastFailure;
    TConnectionOutcome connectionOutcome = TConnectionOutcome::NONE;
    std::vector<std::uint8_t> versionReply;
    TSerialRouteState serialRoute;
    // The window WindowOps holds until a real one installs itself, its
    // controls as at start.
    TWindowState headlessWindow;
};

extern TAppState AppState;

// The hooks: the window the core acts on (WindowOps, never null), the stage
// observer and the connected-device probe (nullptr: none).
struct TAppHooks {
    TWindowOperations* window = &AppState.headlessWindow;
    TProgrammingObserver* observer = nullptr;
    TConnectedDeviceProbe connectedDeviceProbe = nullptr;
};

extern TAppHooks AppHooks;
