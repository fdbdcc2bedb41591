#pragma once
// Stands in for the station's supervisor, which the run must not reach.
