#pragma once
// Stands in for a link header that app/ wraps for the front ends.
