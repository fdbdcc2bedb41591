CREATE TABLE attempts ( id INTEGER PRIMARY KEY AUTOINCREMENT, started_utc TEXT NOT NULL, ended_utc TEXT, host TEXT, program_version TEXT, image_name TEXT, image_sha256 TEXT, slot_label TEXT, place TEXT, serial TEXT, port TEXT, route TEXT, result TEXT NOT NULL, exit_status INTEGER, failed_step TEXT, failed_address INTEGER, result_code INTEGER, attempts INTEGER, duration_s REAL, bytes_sent INTEGER, bytes_received INTEGER, signal INTEGER, station_pid INTEGER, uuid TEXT, station_name TEXT, revision INTEGER NOT NULL DEFAULT 1, confirmed_revision INTEGER, image_release TEXT, image_key_id TEXT, downgraded_from TEXT);
CREATE INDEX attempts_serial ON attempts(serial, image_sha256, result);
CREATE INDEX attempts_started ON attempts(started_utc);
CREATE INDEX attempts_waiting ON attempts(id) WHERE confirmed_revision IS NOT revision;
CREATE TABLE sqlite_sequence(name,seq);
