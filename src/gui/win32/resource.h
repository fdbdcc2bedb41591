#pragma once
// Resource identifiers shared by korvat-firmware.rc and the window.
#define IDI_KORVAT 1
