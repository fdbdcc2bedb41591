/*
 * Defines the shared state; WindowOps aliases AppHooks.window, so assigning either changes both.
 */
#include "app/app_state.h"

TAppState AppState;
TAppHooks AppHooks;
TWindowOperations*& WindowOps = AppHooks.window;
