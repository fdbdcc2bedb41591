#pragma once
// The JSON shapes of the page's API, written once: /api/slots, /api/attempts,
// /api/summary and the events of /events all come from these.
//
// - A slot: {"slot", "place", "serial", "phase", "progress", "left_s",
//   "result", "reason", "already_upgraded"}; serial, left_s, result and
//   reason are null when unknown or not yet there.
// - An attempt: the log export's columns, null where a value is unknown;
//   on the whole site's page also "station_name" and "uuid", as
//   korvat-flash log --central gives them.
// - The summary: {"station", "image_name", "image_sha256", "since_start",
//   "today", "devices_per_hour", "failures"}; each counter set is
//   {"succeeded", "failed", "yield_pct", "devices_per_hour"}. The whole
//   site's adds "site" (true) and "notice" (what the page warns of, or null).
// - A station of the whole site: {"station_name", "host", "last_seen_utc",
//   "image_name", "image_sha256", "today", "running"}, today a counter set.

#include "web/web_model.h"

#include <nlohmann/json.hpp>

#include <vector>

nlohmann::json WebJson(const TWebStation& station);
nlohmann::json WebJson(const TWebSlot& slot);
nlohmann::json WebJson(const TWebAttempt& attempt);
nlohmann::json WebJson(const TWebStation& station, const TWebSummary& summary);
nlohmann::json WebJson(const std::vector<TWebSlot>& slots);
nlohmann::json WebJson(const std::vector<TWebAttempt>& attempts);
nlohmann::json WebJson(const TWebStationRow& row);
nlohmann::json WebJson(const std::vector<TWebStationRow>& rows);
