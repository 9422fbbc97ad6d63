# shellcheck shell=bash disable=SC2034
# Pieces the load scripts share: a throw-away PostgreSQL cluster, the service started against it
# with a configuration of its own, a seeded tenant, and wrk runs read into figures. Source it
# after scripts/lib.sh; every start registers its stop in bench_cleanup (call it from an EXIT trap).

BENCH_TMP="$(mktemp -d)"
BENCH_PIDS=()
# Each run's cluster, stand-ins and object store live in its own temporary directory, so that runs
# from one checkout against several builds (BENCH_SERVER) do not meet.
BENCH_PG_DIR="$BENCH_TMP/pg"
BENCH_STANDINS_DIR="$BENCH_TMP/standins"
BENCH_STOP_STANDINS=false
BENCH_STORE_DIR="$BENCH_TMP/objectstore"
BENCH_STOP_STORE=false

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${BENCH_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if $BENCH_STOP_STANDINS; then bash "$ROOT/scripts/standins" stop "$BENCH_STANDINS_DIR" || true; fi
  if $BENCH_STOP_STORE; then bash "$ROOT/scripts/objectstore" drop "$BENCH_STORE_DIR" || true; fi
  bash "$ROOT/scripts/pg" drop "$BENCH_PG_DIR" || true
  rm -rf "$BENCH_TMP"
}

# Starts the cluster (fresh each run) and creates database `bench`; sets BENCH_PG_PORT, BENCH_DSN
# and BENCH_PG_MASTER (the postmaster's pid).
bench_start_pg() {
  bash "$ROOT/scripts/pg" drop "$BENCH_PG_DIR"
  BENCH_PG_PORT="$(free_port $((55500 + RANDOM % 400)))"  # other runs may use the machine
  bash "$ROOT/scripts/pg" start "$BENCH_PG_DIR" "$BENCH_PG_PORT"
  bash "$ROOT/scripts/pg" createdb "$BENCH_PG_PORT" bench
  BENCH_DSN="$(bash "$ROOT/scripts/pg" dsn "$BENCH_PG_PORT" bench)"
  BENCH_PG_MASTER="$(head -n 1 "$(bash "$ROOT/scripts/pg" where "$BENCH_PG_DIR")/postmaster.pid")"
}

# Starts the identity and mail stand-ins; sets KEYCLOAK_URL and the rest (their env file).
bench_start_standins() {
  bash "$ROOT/scripts/standins" start "$BENCH_STANDINS_DIR"
  BENCH_STOP_STANDINS=true
  # shellcheck source=/dev/null
  source "$BENCH_STANDINS_DIR/env"
}

# Starts an object store keeping its objects in memory (fresh each run); sets BENCH_S3_ENDPOINT
# and BENCH_BUCKET and exports the store's keys for bench/presign.py (off command lines).
bench_start_store() {
  bash "$ROOT/scripts/objectstore" drop "$BENCH_STORE_DIR"
  BENCH_STOP_STORE=true
  bash "$ROOT/scripts/objectstore" start "$BENCH_STORE_DIR" memory
  # shellcheck source=/dev/null
  source "$BENCH_STORE_DIR/env"
  export S3_ENDPOINT S3_ACCESS_KEY S3_SECRET_KEY S3_LOCATION
  BENCH_S3_ENDPOINT="$S3_ENDPOINT"
  BENCH_BUCKET="$(sed -n 's/^bucket-name *= *"\(.*\)"/\1/p' "$ROOT/config/toml/config.toml" | head -n 1)"
}

# The builds a script loads: "service", BENCH_SERVER (default build/server), and with
# BENCH_BEFORE=<an older server binary> "before" beside it, loaded in the same interleaved rounds
# (before -> after in one run). bench_check_builds dies with a clear message when one is missing.
BENCH_SERVER="${BENCH_SERVER:-$ROOT/build/server}"
BENCH_BUILDS=(service)
[ -z "${BENCH_BEFORE:-}" ] || BENCH_BUILDS+=(before)
declare -A BENCH_BUILD_BIN=([service]="$BENCH_SERVER" [before]="${BENCH_BEFORE:-}")
declare -A BENCH_BUILD_URL=() BENCH_BUILD_PID=()

bench_check_builds() {
  [ -x "$BENCH_SERVER" ] ||
    die "no server at $BENCH_SERVER: build it (scripts/build server) or set BENCH_SERVER=<path to a server binary>"
  [ -z "${BENCH_BEFORE:-}" ] || [ -x "$BENCH_BEFORE" ] || die "BENCH_BEFORE is no server binary: $BENCH_BEFORE"
}

# Starts every build of BENCH_BUILDS with bench_start_service; $1 (optional) names the instance
# (e.g. "cold"), $2 one more sed expression for its configuration. Sets BENCH_BUILD_URL[build$1]
# and BENCH_BUILD_PID[build$1] (e.g. BENCH_BUILD_URL[service], BENCH_BUILD_URL[beforecold]).
bench_start_builds() {
  local build
  for build in "${BENCH_BUILDS[@]}"; do
    BENCH_SERVER="${BENCH_BUILD_BIN[$build]}" bench_start_service "$build${1:-}" "${2:-}"
    BENCH_BUILD_URL[$build${1:-}]="$BENCH_SERVICE_URL"
    BENCH_BUILD_PID[$build${1:-}]="$BENCH_SERVICE_PID"
  done
}

# Starts $BENCH_SERVER -migrate against the bench database (BENCH_DSN) on a free port, with the
# project's configuration but its own port, database, identity server (KEYCLOAK_URL) and object
# store (BENCH_S3_ENDPOINT); waits until it answers and its tables exist. Sets BENCH_SERVICE_PID
# and BENCH_SERVICE_URL. Optional: $1 names the instance (its own directory and log), $2 is one
# more sed expression for its configuration (e.g. 's/^cache = true/cache = false/').
bench_start_service() {
  local app="$BENCH_TMP/app${1:+-$1}" log="$BENCH_TMP/service${1:+-$1}.log" port
  port="$(free_port 18900)"
  mkdir -p "$app/config/toml"
  ln -sfn "$ROOT/docs" "$app/docs"
  sed -e "s|^port = \":8800\"|port = \"127.0.0.1:$port\"|" \
      -e "s|^dsn = .*|dsn = \"$BENCH_DSN\"|" \
      -e "s|^level = \"debug\"|level = \"info\"|" \
      -e "s|^endpoint = \"http.*|endpoint = \"${KEYCLOAK_URL:-http://127.0.0.1:1}\"|" \
      -e "s|^endpoint = \"127.0.0.1:17470\"|endpoint = \"${BENCH_S3_ENDPOINT:-127.0.0.1:1}\"|" \
      ${2:+-e "$2"} "$ROOT/config/toml/config.toml" >"$app/config/toml/config.toml"
  APP_ROOT="$app" SMTP_CA_FILE="${SMTP_CA_FILE:-}" "$BENCH_SERVER" -migrate >"$log" 2>&1 &
  BENCH_SERVICE_PID=$!
  BENCH_PIDS+=("$BENCH_SERVICE_PID")
  BENCH_SERVICE_URL="http://127.0.0.1:$port"
  for _ in $(seq 300); do
    if curl -s -o /dev/null "$BENCH_SERVICE_URL/swagger/doc.json" &&
      [ "$(psql -qtA "$BENCH_DSN" -c "SELECT to_regclass('public.users') IS NOT NULL" 2>/dev/null)" = t ]; then
      return
    fi
    kill -0 "$BENCH_SERVICE_PID" 2>/dev/null || { tail -n 20 "$log" >&2; die "$BENCH_SERVER exited (its log above)"; }
    sleep 0.1
  done
  die "$BENCH_SERVER did not answer within 30 s (log: $log)"
}

# Migrates the database of DSN $1 with $BENCH_SERVER (its -migrate at start-up) and stops it.
bench_migrate() {
  local kept="${BENCH_DSN:-}"
  BENCH_DSN="$1"
  bench_start_service "migrate-$(date +%s%N)"
  BENCH_DSN="$kept"
  kill -TERM "$BENCH_SERVICE_PID"
  wait "$BENCH_SERVICE_PID" || true
}

# A tenant with two levels and 40 users (the identity server knows none of them until
# bench_bearer gives one an account); sets BENCH_CLIENT_KEY and BENCH_USER_ID (its first user, of
# the lower level: signed in, no rank).
bench_seed() {
  BENCH_CLIENT_KEY="$(psql -qtA "$BENCH_DSN" -v ON_ERROR_STOP=1 <<'SQL' | head -n 1
INSERT INTO clients (id, name, created_by_id, is_active) VALUES (gen_random_uuid(), 'Bench tenant', 0, true) RETURNING id;
SQL
)"
  psql -q "$BENCH_DSN" -v ON_ERROR_STOP=1 -v key="$BENCH_CLIENT_KEY" >/dev/null <<'SQL'
INSERT INTO user_levels (name, alias_name, level_number, parent_level_id, province_id, "group", client_id, is_active)
VALUES ('Editors', 'editors', 1, 0, 0, 'staff', :'key', true), ('Writers', 'writers', 2, 0, 0, 'staff', :'key', true);
INSERT INTO users (username, email, fullname, address, phone_number, work_type, gender_type, identity_type,
                   identity_group, identity_group_number, identity_number, date_of_birth, last_education,
                   user_role_id, user_level_id, keycloak_id, created_by_id, profile_picture_path, temp_password,
                   client_id)
SELECT 'user' || n, 'user' || n || '@bench.test', 'Bench User ' || n, 'Street ' || n, '0800' || n, 'staff',
       'x', 'card', 'g', 'gn', 'id' || n, '1990-01-01', 'none', 1,
       (SELECT min(id) + n % 2 FROM user_levels WHERE client_id = :'key'), 'kc-' || n, 0, '', '', :'key'
FROM generate_series(1, 40) AS n;
SQL
  BENCH_USER_ID="$(psql -qtA "$BENCH_DSN" -v key="$BENCH_CLIENT_KEY" \
    <<<"SELECT min(id) FROM users WHERE client_id = :'key' AND username = 'user1'")"
}

# GET $1 with the tenant key, signed in as users.id $2 when given (not empty); further arguments
# go to curl. Prints the body.
bench_curl() {
  local url=$1 token=""
  [ -z "${2:-}" ] || token="$(bench_bearer "$2")"
  shift $(($# < 2 ? $# : 2))
  curl -s --max-time 30 -H @<(printf 'X-Client-Key: %s\n' "$BENCH_CLIENT_KEY"
    [ -z "$token" ] || printf 'Authorization: Bearer %s\n' "$token") "$@" "$url"
}

# The files the viewer and upload loads use, made through the service at $1 as BENCH_USER_ID: a
# magazine of the seeded tenant with a 100 KB image uploaded to it, and a 1 MB file to upload.
# Sets BENCH_MAGAZINE, BENCH_KEPT_FILE (the image's stored name), BENCH_VIEWER (its viewer's
# path), BENCH_STORE_GET and BENCH_STORE_PUT (presigned URLs of the store: the image, and a
# 1 MB object), exports BENCH_UPLOAD_FILE (upload.lua sends it); the image is $BENCH_TMP/image.png.
bench_viewer_files() {
  local code object_key
  BENCH_MAGAZINE="$(psql -qtA "$BENCH_DSN" -v ON_ERROR_STOP=1 -v key="$BENCH_CLIENT_KEY" <<'SQL' | head -n 1
INSERT INTO magazines (title, description, status_id, client_id, is_active)
VALUES ('Bench issue', 'd', 2, :'key', true) RETURNING id;
SQL
)"
  { printf '\x89PNG\r\n\x1a\n'; head -c $((100 * 1024 - 8)) /dev/urandom; } >"$BENCH_TMP/image.png"
  head -c $((1024 * 1024)) /dev/urandom >"$BENCH_TMP/upload.bin"
  export BENCH_UPLOAD_FILE="$BENCH_TMP/upload.bin"
  code="$(curl -s -o "$BENCH_TMP/upload-answer" -w '%{http_code}' -H @<(printf 'X-Client-Key: %s\nAuthorization: Bearer %s\n' \
    "$BENCH_CLIENT_KEY" "$(bench_bearer "$BENCH_USER_ID")") -F "files=@$BENCH_TMP/image.png" "$1/magazine-files/$BENCH_MAGAZINE")"
  [ "$code" = 200 ] || die "the magazine file upload answered HTTP $code: $(head -c 300 "$BENCH_TMP/upload-answer")"
  read -r BENCH_KEPT_FILE object_key < <(psql -qtAF ' ' "$BENCH_DSN" -v id="$BENCH_MAGAZINE" \
    <<<"SELECT file_name, file_path FROM magazine_files WHERE magazine_id = :id ORDER BY id LIMIT 1")
  BENCH_VIEWER="/magazine-files/viewer/$BENCH_KEPT_FILE"
  BENCH_STORE_GET="$("$ROOT/bench/presign.py" GET "$BENCH_BUCKET" "$object_key")"
  BENCH_STORE_PUT="$("$ROOT/bench/presign.py" PUT "$BENCH_BUCKET" "bench/direct-put.bin")"
  cmp -s "$BENCH_TMP/image.png" <(curl -s "$BENCH_STORE_GET") || die "the store's presigned GET does not answer the image"
  code="$(curl -s -o /dev/null -w '%{http_code}' -T "$BENCH_TMP/upload.bin" "$BENCH_STORE_PUT")"
  [ "$code" = 200 ] || die "the store answers a presigned PUT with HTTP $code"
}

# Runs after every load of bench_rounds: an upload load's files are deleted (rows and objects),
# so the store's memory holds every round.
bench_after_load() {
  [ "$1" = upload ] && [ "$2" != store ] || return 0
  psql -qtA "$BENCH_DSN" -v id="$BENCH_MAGAZINE" -v kept="$BENCH_KEPT_FILE" \
    <<<"DELETE FROM magazine_files WHERE magazine_id = :id AND file_name <> :'kept' RETURNING file_path" |
    "$ROOT/bench/presign.py" DELETE "$BENCH_BUCKET" -
}

# Prints a bearer token of the user whose users.id is $1 (in the database $3, default BENCH_DSN),
# valid for at least $2 seconds (default 60) from now. The first call for a user makes it an
# account at the identity server (its admin API, KEYCLOAK_* of the stand-ins' env file) and points
# users.keycloak_id at it; every call signs in afresh (password grant), so each load gets a token
# that outlives it. The identity stand-in's tokens live 5 minutes and it has no setting for that:
# a load longer than a token lives stops here with a message instead of turning into 401s midway.
# Tokens and passwords stay in variables and files of BENCH_TMP, never on a command line.
bench_bearer() {
  local user_id=$1 seconds=${2:-60} dsn=${3:-$BENCH_DSN} account answer token lifetime
  : "${KEYCLOAK_URL:?no identity server: start the stand-ins first (bench_start_standins)}"
  mkdir -p "$BENCH_TMP/accounts"
  account="$BENCH_TMP/accounts/$(printf '%s' "$dsn" | md5sum | cut -c1-12)-$user_id"
  if [ ! -s "$account" ]; then
    local name password admin location kc_id
    name="bench-$user_id-$(date +%s%N)"
    password="$(head -c 18 /dev/urandom | base64 | tr -d '/+=')"
    admin="$(BENCH_FORM_USER="$KEYCLOAK_ADMIN_USERNAME" BENCH_FORM_PASSWORD="$KEYCLOAK_ADMIN_PASSWORD" bench_token_grant |
      bench_json access_token)" || die "the identity server at $KEYCLOAK_URL refused its administrator's sign-in"
    location="$(BENCH_NAME="$name" BENCH_PASSWORD="$password" /usr/bin/python3 -c '
import json, os
print(json.dumps({"username": os.environ["BENCH_NAME"], "email": os.environ["BENCH_NAME"] + "@bench.test",
                  "enabled": True, "emailVerified": True,
                  "credentials": [{"type": "password", "value": os.environ["BENCH_PASSWORD"], "temporary": False}]}))' |
      curl -s -D - -o /dev/null --max-time 10 -X POST "$KEYCLOAK_URL/admin/realms/${KEYCLOAK_REALM:-publishing}/users" \
        -H @<(printf 'Authorization: Bearer %s\n' "$admin") -H 'Content-Type: application/json' --data @- |
      tr -d '\r' | awk 'tolower($1) == "location:" {print $2}')"
    kc_id="${location##*/}"
    [ -n "$kc_id" ] || die "the identity server did not create an account for users.id $user_id"
    [ "$(psql -qtA "$dsn" -v kc="$kc_id" -v id="$user_id" \
      <<<"UPDATE users SET keycloak_id = :'kc' WHERE id = :id RETURNING 1")" = 1 ] ||
      die "no users row with id $user_id to sign in as"
    (umask 077 && printf '%s\n%s\n' "$name" "$password" >"$account")
  fi
  answer="$({ read -r BENCH_FORM_USER && read -r BENCH_FORM_PASSWORD &&
    BENCH_FORM_USER="$BENCH_FORM_USER" BENCH_FORM_PASSWORD="$BENCH_FORM_PASSWORD" bench_token_grant; } <"$account")"
  token="$(bench_json access_token <<<"$answer")" || die "the identity server refused the sign-in of users.id $user_id"
  lifetime="$(bench_json expires_in <<<"$answer")" || lifetime=0
  ((lifetime >= seconds + 15)) ||
    die "the identity server's tokens live ${lifetime} s, too short for a load of ${seconds} s: shorten BENCH_DURATION"
  printf '%s\n' "$token"
}

# The identity server's token endpoint with the password grant for BENCH_FORM_USER and
# BENCH_FORM_PASSWORD (from the environment: the form goes through standard input).
bench_token_grant() {
  /usr/bin/python3 -c '
import os, urllib.parse
print(urllib.parse.urlencode({"grant_type": "password", "client_id": os.environ["KEYCLOAK_CLIENT_ID"],
                              "client_secret": os.environ["KEYCLOAK_CLIENT_SECRET"],
                              "username": os.environ["BENCH_FORM_USER"], "password": os.environ["BENCH_FORM_PASSWORD"]}), end="")' |
    curl -s --max-time 10 -X POST "$KEYCLOAK_URL/realms/${KEYCLOAK_REALM:-publishing}/protocol/openid-connect/token" \
      -H 'Content-Type: application/x-www-form-urlencoded' --data-binary @-
}

# Prints the top-level field $1 of the JSON object on standard input; fails when it is missing.
bench_json() {
  /usr/bin/python3 -c '
import json, sys
try:
    print(json.load(sys.stdin)[sys.argv[1]])
except Exception:
    sys.exit(1)' "$1"
}

# An awk function for the figures of several rounds: median("3 1 2") is 2. Put it before a
# program: awk "$BENCH_AWK_MEDIAN"'{ ... median(list) ... }'.
BENCH_AWK_MEDIAN='
function median(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}'

# The CPU time (clock ticks, user + system) of each process tree named, on one line in the order
# given: the process and its children, the children that exited included (a parent that reaps a
# child adds its time to its own cutime and cstime): a server's threads, nginx's workers,
# PostgreSQL's backends. A pid of 0 counts 0.
tree_ticks() {
  local root pid stats=() owner=""
  for root in "$@"; do
    # The children from /proc (pgrep scans every process: half a second on a busy machine).
    for pid in "$root" $(cat /proc/"$root"/task/*/children 2>/dev/null); do
      stats+=("/proc/$pid/stat") owner+="$pid:$root "
    done
  done
  # Bounded: reading a process's stat can wait on that process (seen with a backend being
  # started), and a figure a little short beats a run that hangs. A child gone meanwhile is
  # skipped (its time is its parent's now).
  { local rc=0
    timeout -k 1 3 cat "${stats[@]}" 2>/dev/null || rc=$?
    ((rc < 124)) || say "warning: the CPU time of $* was read only in part"
  } | awk -v owner="$owner" -v roots="$*" '
    BEGIN { n = split(owner, o, " "); for (i = 1; i <= n; i++) { split(o[i], kv, ":"); of[kv[1]] = kv[2] } }
    { pid = $1; sub(/^.*\) /, ""); t[of[pid]] += $12 + $13 + $14 + $15 }
    END { n = split(roots, r, " "); for (i = 1; i <= n; i++) printf "%d%s", t[r[i]], i < n ? " " : "\n" }'
}

# Starts nginx on a free port with the server's location lines $1 (e.g.
# 'location = /ping { return 200 "x"; }'); sets BENCH_NGINX_URL and BENCH_NGINX_PID.
bench_start_nginx() {
  local port user_line=""
  command -v nginx >/dev/null || die "nginx is missing: run scripts/setup"
  port="$(free_port 18980)"
  [ "$(id -u)" != 0 ] || user_line="user root;"
  cat >"$BENCH_TMP/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes auto;
pid $BENCH_TMP/nginx.pid;
error_log $BENCH_TMP/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $BENCH_TMP/body;
  proxy_temp_path $BENCH_TMP/proxy;
  fastcgi_temp_path $BENCH_TMP/fastcgi;
  uwsgi_temp_path $BENCH_TMP/uwsgi;
  scgi_temp_path $BENCH_TMP/scgi;
  server {
    listen 127.0.0.1:$port;
    $1
  }
}
CONF
  nginx -p "$BENCH_TMP" -e "$BENCH_TMP/nginx-error.log" -c "$BENCH_TMP/nginx.conf" &
  BENCH_NGINX_PID=$!
  BENCH_PIDS+=("$BENCH_NGINX_PID")
  BENCH_NGINX_URL="http://127.0.0.1:$port"
  for _ in $(seq 50); do port_busy "$port" && return; sleep 0.1; done
  die "nginx did not start: $(tail -n 3 "$BENCH_TMP/nginx-error.log")"
}

# Builds and starts the Go peer (PEER_DIR, default ../shared/peer) on the bench database; sets
# BENCH_PEER_URL and BENCH_PEER_PID.
bench_start_peer() {
  local dir="${PEER_DIR:-$ROOT/../shared/peer}" port
  [ -x "$dir/build" ] || die "no peer at $dir (set PEER_DIR)"
  say "peer: building from $dir"
  bash "$dir/build" "$BENCH_TMP/peer" >/dev/null
  port="$(free_port 18950)"
  PEER_DSN="$BENCH_DSN" PEER_ADDR="127.0.0.1:$port" "$BENCH_TMP/peer" >"$BENCH_TMP/peer.log" 2>&1 &
  BENCH_PEER_PID=$!
  BENCH_PIDS+=("$BENCH_PEER_PID")
  BENCH_PEER_URL="http://127.0.0.1:$port"
  for _ in $(seq 100); do port_busy "$port" && return; sleep 0.1; done
  die "the peer did not start: $(tail -n 3 "$BENCH_TMP/peer.log")"
}

# The first line of a result: when, which commit, which builds, the machine and its load.
bench_header() {
  printf 'date %s  commit %s  host %s (%s cores)  load %s\n' "$(date -u +%FT%TZ)" \
    "$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo none)" "$(hostname)" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'service: %s%s\n' "$BENCH_SERVER" "${BENCH_BEFORE:+  before: $BENCH_BEFORE}"
}

# One wrk run of $1 seconds on URL $2 (with the wrk script $3, default ping.lua: a GET with the
# tenant key), signed in as users.id $4 when given (a token fresh for this load, bench_bearer);
# prints "requests/s p50_ms p99_ms non2xx errors timeouts requests" (errors: connect, read and
# write errors; timeouts: requests unanswered after wrk's 5 s).
wrk_run() {
  local bearer=""
  [ -z "${4:-}" ] || bearer="$(bench_bearer "$4" "$1")" || return 1
  BENCH_BEARER="$bearer" wrk -t"${BENCH_THREADS:-2}" -c"${BENCH_CONNECTIONS:-32}" -d"${1}s" --timeout 5s --latency \
    -s "${3:-$ROOT/bench/ping.lua}" "$2" |
    awk 'function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
         /^Requests\/sec:/ {rps = $2}
         / requests in / {total = $1}
         /^ +50%/ {p50 = ms($2)}
         /^ +99%/ {p99 = ms($2)}
         /Non-2xx or 3xx responses:/ {bad = $NF}
         /Socket errors:/ {err = $4 + $6 + $8; late = $10}
         END {printf "%s %.2f %.2f %d %d %d %d\n", rps, p50, p99, bad, err, late, total}'
}

# The loads of a script, interleaved: every entry of the array named $1 once, in order, then
# again, $2 rounds of $3 seconds each (after a 1 s warm-up of each entry). An entry is
#   "measure|target|url|script|connections|pid|user|seconds|tenant key"
# script: a file of bench/ (default ping.lua; "upload-raw" is upload.lua's raw PUT), connections
# default BENCH_CONNECTIONS, pid: the process tree whose CPU is counted (none: not counted), user:
# the users.id to sign in as (none: anonymous), seconds: at most this long, tenant key: default
# BENCH_CLIENT_KEY. Each load
# appends to BENCH_RECORDS "measure target req/s p50 p99 non2xx errors timeouts own_cpu_us pg_cpu_us
# load1 requests" (CPU per request in microseconds, the 1-minute load average after the load).
# bench_after_load runs after each load.
BENCH_RECORDS="$BENCH_TMP/records"
bench_rounds() {
  local -n plan_entries=$1
  local rounds=$2 duration=$3 r entry hz
  hz="$(getconf CLK_TCK)"
  say "warm-up: 1 s per load"
  for entry in "${plan_entries[@]}"; do bench_load_once "$entry" 1 >/dev/null; done
  for r in $(seq "$rounds"); do
    for entry in "${plan_entries[@]}"; do
      say "round $r/$rounds: $(cut -d'|' -f1-2 <<<"$entry" | tr '|' ' ')"
      bench_load_once "$entry" "$duration" "$hz" >>"$BENCH_RECORDS"
    done
  done
}

# One load of a plan entry (see bench_rounds) for $2 seconds; prints its record.
bench_load_once() {
  local measure target url script conns pid user seconds key raw=0 own0 own1 pg0 pg1 figures
  IFS='|' read -r measure target url script conns pid user seconds key <<<"$1"
  seconds="${seconds:-$2}"
  ((seconds <= $2)) || seconds=$2
  [ "$script" != upload-raw ] || { script=upload.lua raw=1; }
  read -r own0 pg0 <<<"$(tree_ticks "${pid:-0}" "$BENCH_PG_MASTER")"
  figures="$(BENCH_CLIENT_KEY="${key:-$BENCH_CLIENT_KEY}" BENCH_UPLOAD_RAW=$raw BENCH_CONNECTIONS="${conns:-${BENCH_CONNECTIONS:-32}}" \
    wrk_run "$seconds" "$url" "$ROOT/bench/${script:-ping.lua}" "$user")"
  read -r own1 pg1 <<<"$(tree_ticks "${pid:-0}" "$BENCH_PG_MASTER")"
  bench_after_load "$measure" "$target" >&2
  read -r rps p50 p99 bad err late total <<<"$figures"
  [ -n "${total:-}" ] && ((total > 0)) || die "no answers from $target for $measure ($url): is it running? (wrk printed: $figures)"
  awk -v m="$measure" -v t="$target" -v f="$rps $p50 $p99 $bad $err $late" -v own=$((own1 - own0)) -v pg=$((pg1 - pg0)) \
    -v n="$total" -v hz="${3:-100}" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN {printf "%s %s %s %.1f %.1f %s %d\n", m, t, f, own / hz * 1e6 / n, pg / hz * 1e6 / n, load, n}'
}

# Prints every round of BENCH_RECORDS and then, per measure and target, the medians: req/s, p50,
# p99, CPU per request of the target's processes and of PostgreSQL, the failures summed over the
# rounds (non-2xx, errors, time-outs) and the load averages seen. The awk program $1 (optional)
# runs after that with R[m, t] (median req/s), P99[m, t] and CPU[m, t] (own + PostgreSQL, us) and
# the functions ratio(m1, t1, m2, t2, label) (req/s of the first over the second) and
# cpu_ratio(m1, t1, m2, t2, label, own_only) to print the ratios a script reports.
bench_report() {
  printf 'every round:\n'
  awk '{printf "  %-22s %-8s %9s req/s  p50 %8s  p99 %8s ms  non-2xx %s  errors %s  time-outs %s  cpu %s + pg %s us/req  load %s\n",
               $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11}' "$BENCH_RECORDS"
  echo
  awk "$BENCH_AWK_MEDIAN"'
    { k = $1 SUBSEP $2; rps[k] = rps[k] " " $3; p50[k] = p50[k] " " $4; p99[k] = p99[k] " " $5
      own[k] = own[k] " " $9; pg[k] = pg[k] " " $10; bad[k] += $6; err[k] += $7; late[k] += $8
      if (!(k in seen)) { seen[k] = 1; order[++n] = k; lo[k] = $11; hi[k] = $11 }
      if ($11 + 0 < lo[k] + 0) lo[k] = $11; if ($11 + 0 > hi[k] + 0) hi[k] = $11 }
    function ratio(m1, t1, m2, t2, label) {
      if (!((m1 SUBSEP t1) in R) || !((m2 SUBSEP t2) in R) || R[m2 SUBSEP t2] <= 0) return
      printf "  %-66s %6.2fx\n", label, R[m1 SUBSEP t1] / R[m2 SUBSEP t2]
    }
    function cpu_ratio(m1, t1, m2, t2, label, own_only,   a, b) {
      if (!((m1 SUBSEP t1) in R) || !((m2 SUBSEP t2) in R)) return
      a = own_only ? OWN[m1 SUBSEP t1] : CPU[m1 SUBSEP t1]; b = own_only ? OWN[m2 SUBSEP t2] : CPU[m2 SUBSEP t2]
      if (b > 0) printf "  %-66s %6.2fx\n", label, a / b
    }
    END {
      printf "%-22s %-8s %9s %8s %8s %8s %8s %8s %7s %6s %9s  %s\n", "measure", "server", "req/s", "p50 ms", "p99 ms",
        "cpu us", "pg us", "sum us", "non-2xx", "errors", "time-outs", "load avg"
      for (i = 1; i <= n; i++) {
        k = order[i]; split(k, mt, SUBSEP)
        R[k] = median(rps[k]); P99[k] = median(p99[k]); OWN[k] = median(own[k]); CPU[k] = OWN[k] + median(pg[k])
        printf "%-22s %-8s %9.0f %8.2f %8.2f %8.1f %8.1f %8.1f %7d %6d %9d  %s-%s\n", mt[1], mt[2], R[k], median(p50[k]),
          P99[k], OWN[k], median(pg[k]), CPU[k], bad[k], err[k], late[k], lo[k], hi[k]
      }
      print ""
      '"${1:-}"'
    }' "$BENCH_RECORDS"
}
