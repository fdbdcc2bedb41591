#pragma once
// Stands in for the run's stop token, which the page, the station and the
// CLI may all include.
