/*
 * Defines the one shared instance of each link state object.
 */
#include "link/link_state.h"

TLinkState LinkState;
TLinkHooks LinkHooks;
TFtdiBinding FtdiBinding;
