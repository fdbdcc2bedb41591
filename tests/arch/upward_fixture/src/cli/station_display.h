#pragma once
// Stands in for the CLI's live table, which observes the station.
