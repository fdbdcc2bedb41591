#pragma once
// Stands in for a header of the link.
