#pragma once
// Marks a function as one of the library's entry points; everything else
// stays hidden (and exports.map keeps only FT_* and KorvatSim*).
#define KORVAT_SIM_EXPORT extern "C" __attribute__((visibility("default")))
