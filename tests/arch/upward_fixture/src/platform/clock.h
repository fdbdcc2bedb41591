#pragma once
// Stands in for the clock seam, a header the front ends may include.
