#pragma once
// Stands in for the host's frame code, which sim/ must not share.
