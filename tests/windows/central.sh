#!/usr/bin/env bash
# korvat-flash.exe and the central record under Wine: a PostgreSQL on the
# Linux side (korvat-test-postgres, on 127.0.0.1 over TCP, started here),
# reached through the same libpq, OpenSSL and code as on Linux.
#   site:    two Windows stations (--all --simulate --central) and one Linux
#            station write into one record at once; `log --central` from
#            Windows and from Linux gives the same bytes (jsonl and csv).
#   outage:  a Windows station whose server is stopped mid-run: the devices
#            finish, the rows wait (the station says so), and once the
#            server is back they arrive once each.
#   tls:     sslmode=verify-full with the test's own authority (openssl):
#            accepted with the right authority and host name; a wrong host
#            name is refused before any device, exit 2, saying why.
#   pgpass:  a login with a password from %APPDATA%\postgresql\pgpass.conf,
#            and from the file PGPASSFILE names; without one, exit 2 naming
#            where the password belongs.
# Exits 77 (skipped) when PostgreSQL's server is not installed.
# Usage: central.sh site|outage|tls|pgpass WINE-RUN FLASH.EXE LINUX-FLASH TEST-POSTGRES
set -euo pipefail
mode=$1 winerun=$2 exe=$3 linux=$4 postgres=$5
scratch=$(mktemp -d)
pids=()
server_pid=""
pgpass=""
cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # The end of its input stops the server and removes its folder.
  if [ -n "$server_pid" ]; then
    exec {to_server}>&- || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [ -z "$pgpass" ] || rm -rf "$pgpass"
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "central.sh $mode: $*" >&2
  # Every output so far, each under its name.
  tail -n +1 "$scratch"/*.out "$scratch"/*.err >&2 2>/dev/null || true
  exit 1
}

# serve [--tls CERT KEY]: the server, its commands through to_server, its
# answers from from_server; its port in $port.
serve() {
  mkfifo "$scratch/to-server" "$scratch/from-server"
  "$postgres" "$@" <"$scratch/to-server" >"$scratch/from-server" 2>"$scratch/server.err" &
  server_pid=$!
  exec {to_server}>"$scratch/to-server" {from_server}<"$scratch/from-server"
  local answer=""
  read -r -u "$from_server" answer || true
  if [ -z "$answer" ]; then
    wait "$server_pid" && status=0 || status=$?
    server_pid=""
    [ "$status" -eq 77 ] && { cat "$scratch/server.err" >&2; exit 77; }
    fail "the server did not start: $(cat "$scratch/server.err")"
  fi
  port=${answer#port }
}

# server COMMAND...: one command, its answer checked.
server() {
  echo "$*" >&"$to_server"
  local answer=""
  read -r -u "$from_server" answer || true
  case "$answer" in
  ok|stopped|started) ;;
  *) fail "server $1: $answer" ;;
  esac
}

# run NAME EXPECTED-STATUS PROGRAM ARGS...: its output in NAME.out (raw) and
# NAME.err.
run() {
  local name=$1 expected=$2
  shift 2
  status=0
  "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, not $expected"
}

# count NAME PATTERN: how many lines of NAME.out hold PATTERN.
count() { grep -c -- "$2" "$scratch/$1.out" || true; }

# until_true SECONDS COMMAND...: COMMAND (a function, so that what it looks
# at is read anew each time) until it succeeds, at most SECONDS.
until_true() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

scenario() {
  local name=$1
  shift
  printf 'baud = 3000000\nerase_service_us = 0\nwrite_service_us = 0\n' >"$scratch/$name.scenario"
  for serial in "$@"; do
    echo "device = Nembra, $serial" >>"$scratch/$name.scenario"
  done
}

# Rows in the record, as the Linux korvat-flash reads them.
central_rows() {
  "$linux" log --central "$record" --format jsonl 2>/dev/null | grep -c '' || true
}

case "$mode" in
site)
  serve
  record="host=127.0.0.1 port=$port dbname=korvat user=postgres"
  scenario a KV810001 KV810002
  scenario b KV820001
  scenario c KV830001 KV830002
  KORVAT_SIM_SCENARIO=Z:$scratch/a.scenario "$winerun" "$exe" --all --simulate --fast \
    --log "Z:$scratch/a.sqlite" --central "$record" --station-name win-a \
    >"$scratch/a.out" 2>"$scratch/a.err" &
  pids+=($!)
  KORVAT_SIM_SCENARIO=Z:$scratch/b.scenario KORVAT_CENTRAL=$record "$winerun" "$exe" --all \
    --simulate --fast --log "Z:$scratch/b.sqlite" --station-name win-b \
    >"$scratch/b.out" 2>"$scratch/b.err" &
  pids+=($!)
  KORVAT_SIM_SCENARIO=$scratch/c.scenario "$linux" --all --simulate --fast \
    --log "$scratch/c.sqlite" --central "$record" --station-name linux-c \
    >"$scratch/c.out" 2>"$scratch/c.err" &
  pids+=($!)
  for n in 0 1 2; do
    wait "${pids[$n]}" || fail "station $n: exit status $?"
  done
  pids=()
  for format in jsonl csv; do
    run "windows-$format" 0 "$winerun" "$exe" log --central "$record" --format $format
    run "linux-$format" 0 "$linux" log --central "$record" --format $format
    cmp "$scratch/windows-$format.out" "$scratch/linux-$format.out" ||
      fail "log --central --format $format: other bytes from Windows than from Linux"
  done
  [ "$(count linux-jsonl '"result": "success"')" -eq 5 ] || fail "not 5 upgrades in the record"
  for station in win-a win-b linux-c; do
    [ "$(count linux-jsonl "\"station_name\": \"$station\"")" -ge 1 ] || fail "no row of $station"
  done
  echo "central.sh site: 5 upgrades from 3 stations, log --central the same bytes on both"
  ;;
outage)
  serve
  record="host=127.0.0.1 port=$port dbname=korvat user=postgres connect_timeout=2"
  # Slow enough devices that the server can go while they run.
  printf 'baud = 115200\n' >"$scratch/o.scenario"
  for serial in KV840001 KV840002 KV840003; do
    echo "device = Nembra, $serial" >>"$scratch/o.scenario"
  done
  KORVAT_SIM_SCENARIO=Z:$scratch/o.scenario "$winerun" "$exe" station --simulate --fast \
    --settle 1 --json --log "Z:$scratch/o.sqlite" --central "$record" --station-name win-o \
    >"$scratch/o.out" 2>"$scratch/o.err" &
  pids+=($!)
  # The start rows reach the server; then it goes while the devices run.
  started() { [ "$(central_rows)" -eq 3 ]; }
  until_true 120 started || fail "the start rows did not arrive"
  server stop
  ended() { [ "$(count o '"result": "success"')" -eq 3 ]; }
  until_true 180 ended || fail "the upgrades did not end"
  waiting() { tr -d '\r' <"$scratch/o.out" | grep '"central"' | tail -n 1 | grep -q "$1"; }
  until_true 60 waiting '"waiting": [1-9][0-9]*, "connected": false' ||
    fail "the station did not say its rows wait"
  server start
  finished() {
    "$linux" log --central "$record" --format jsonl >"$scratch/rows.out" 2>/dev/null &&
      [ "$(count rows '"result": "success"')" -eq 3 ] && [ "$(grep -c '' "$scratch/rows.out")" -eq 3 ]
  }
  until_true 120 finished || fail "the rows did not arrive once each"
  until_true 60 waiting '"waiting": 0, "connected": true' ||
    fail "the station did not say it is up to date"
  kill -INT "${pids[0]}"
  wait "${pids[0]}" || fail "the station ended with $?"
  pids=()
  [ "$(central_rows)" -eq 3 ] || fail "a row twice"
  echo "central.sh outage: 3 rows waited while the server was down, then arrived once each"
  ;;
tls)
  (cd "$scratch" &&
   openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=korvat-test-ca \
     -keyout ca.key -out ca.crt &&
   openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr &&
   printf 'subjectAltName=DNS:localhost\n' >server.ext &&
   openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
     -extfile server.ext -out server.crt) >"$scratch/openssl.log" 2>&1 ||
    fail "openssl: $(cat "$scratch/openssl.log")"
  serve --tls "$scratch/server.crt" "$scratch/server.key"
  tls="hostaddr=127.0.0.1 port=$port dbname=korvat user=postgres sslmode=verify-full"
  tls="$tls sslrootcert=Z:$scratch/ca.crt"
  scenario t KV850001
  export KORVAT_SIM_SCENARIO=Z:$scratch/t.scenario
  run right 0 "$winerun" "$exe" --all --simulate --fast --log "Z:$scratch/t.sqlite" \
    --central "host=localhost $tls" --station-name win-t
  run read 0 "$winerun" "$exe" log --central "host=localhost $tls" --format csv
  grep -q KV850001 "$scratch/read.out" || fail "the upgrade is not in the record"
  run wrong 2 "$winerun" "$exe" --all --simulate --fast --log "Z:$scratch/w.sqlite" \
    --central "host=record.korvat.invalid $tls" --station-name win-t
  grep -q "does not match host name" "$scratch/wrong.err" || fail "wrong host: no cause given"
  grep -q "No device was touched." "$scratch/wrong.err" || fail "wrong host: a device touched"
  echo "central.sh tls: verify-full taken with the right authority, a wrong host refused"
  ;;
pgpass)
  serve
  password="Pgp4ss-$$"
  server sql "CREATE ROLE korvat_pgpass LOGIN PASSWORD '$password' IN ROLE korvat_password_login"
  record="host=127.0.0.1 port=$port dbname=korvat user=korvat_pgpass"
  # The record's tables, made by a Linux station's upload, for the role to read.
  scenario p KV860001
  KORVAT_SIM_SCENARIO=$scratch/p.scenario run upload 0 "$linux" --all --simulate --fast \
    --log "$scratch/p.sqlite" --central "host=127.0.0.1 port=$port dbname=korvat user=postgres"
  server sql "GRANT SELECT ON schema_version, attempts TO korvat_pgpass"
  # Where libpq looks on Windows: %APPDATA%\postgresql\pgpass.conf.
  appdata=$("$winerun" cmd /c echo %APPDATA% | tr -d '\r')
  appdata=$(WINEPREFIX=${KORVAT_WINEPREFIX:-} "$winerun" winepath.exe -u "$appdata" 2>/dev/null |
            tr -d '\r')
  [ -d "$appdata" ] || fail "no %APPDATA% folder ($appdata)"
  pgpass=$appdata/postgresql
  [ ! -e "$pgpass" ] || { pgpass=""; fail "$appdata/postgresql is there already"; }
  run none 2 "$winerun" "$exe" log --central "$record"
  grep -qF '%APPDATA%\postgresql\pgpass.conf' "$scratch/none.err" ||
    fail "no password: the message does not say where it belongs"
  mkdir -p "$pgpass"
  printf '127.0.0.1:%s:korvat:korvat_pgpass:%s\r\n' "$port" "$password" >"$pgpass/pgpass.conf"
  run appdata 0 "$winerun" "$exe" log --central "$record"
  rm -rf "$pgpass"
  printf '*:*:*:korvat_pgpass:%s\n' "$password" >"$scratch/passwords"
  PGPASSFILE=Z:$scratch/passwords run named 0 "$winerun" "$exe" log --central "$record"
  ! grep -q "$password" "$scratch"/*.err || fail "the password shown"
  echo "central.sh pgpass: pgpass.conf in %APPDATA% and PGPASSFILE both give the password"
  ;;
*)
  fail "no mode '$mode'"
  ;;
esac
