#pragma once
// Stands in for the shared memory map.
