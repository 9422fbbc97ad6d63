# shellcheck shell=bash
# Pieces the load scripts share: a throw-away PostgreSQL cluster, the service started against it
# with a configuration of its own, a seeded tenant, and wrk runs read into figures. Source it
# after scripts/lib.sh; every start registers its stop in bench_cleanup (call it from an EXIT trap).

BENCH_TMP="$(mktemp -d)"
BENCH_PIDS=()
BENCH_PG_DIR="$ROOT/build/bench-pg"
BENCH_STANDINS_DIR="$ROOT/build/bench-standins"
BENCH_STOP_STANDINS=false

bench_cleanup() {
  local pid
  for pid in "${BENCH_PIDS[@]}"; do
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${BENCH_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if $BENCH_STOP_STANDINS; then bash "$ROOT/scripts/standins" stop "$BENCH_STANDINS_DIR" || true; fi
  bash "$ROOT/scripts/pg" stop "$BENCH_PG_DIR" || true
  rm -rf "$BENCH_TMP"
}

# Starts the cluster (fresh each run) and creates database `bench`; sets BENCH_PG_PORT, BENCH_DSN.
bench_start_pg() {
  bash "$ROOT/scripts/pg" drop "$BENCH_PG_DIR"
  BENCH_PG_PORT="$(free_port $((55500 + RANDOM % 400)))"  # other runs may use the machine
  bash "$ROOT/scripts/pg" start "$BENCH_PG_DIR" "$BENCH_PG_PORT"
  bash "$ROOT/scripts/pg" createdb "$BENCH_PG_PORT" bench
  BENCH_DSN="$(bash "$ROOT/scripts/pg" dsn "$BENCH_PG_PORT" bench)"
}

# Starts the identity and mail stand-ins; sets KEYCLOAK_URL and the rest (their env file).
bench_start_standins() {
  bash "$ROOT/scripts/standins" start "$BENCH_STANDINS_DIR"
  BENCH_STOP_STANDINS=true
  # shellcheck source=/dev/null
  source "$BENCH_STANDINS_DIR/env"
}

# Starts build/server (or $BENCH_SERVER, e.g. an older build to compare) -migrate against the bench database on a free port, with the project's
# configuration but its own port, database, identity server and object store (BENCH_S3_ENDPOINT); waits until it answers and its
# tables exist. Sets BENCH_SERVICE_PID and BENCH_SERVICE_URL. Optional: $1 names a further instance (its own directory and
# log), $2 is one more sed expression for its configuration (e.g. 's/^cache = true/cache = false/').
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
  APP_ROOT="$app" SMTP_CA_FILE="${SMTP_CA_FILE:-}" "${BENCH_SERVER:-$ROOT/build/server}" -migrate >"$log" 2>&1 &
  BENCH_SERVICE_PID=$!
  BENCH_PIDS+=("$BENCH_SERVICE_PID")
  BENCH_SERVICE_URL="http://127.0.0.1:$port"
  for _ in $(seq 300); do
    if curl -s -o /dev/null "$BENCH_SERVICE_URL/swagger/doc.json" &&
      [ "$(psql -qtA "$BENCH_DSN" -c "SELECT to_regclass('public.users') IS NOT NULL" 2>/dev/null)" = t ]; then
      return
    fi
    kill -0 "$BENCH_SERVICE_PID" 2>/dev/null || { tail -n 20 "$log" >&2; die "the service exited"; }
    sleep 0.1
  done
  die "the service did not start"
}

# A tenant with two levels and 40 users (the identity server knows none of them); sets
# BENCH_CLIENT_KEY.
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
}

# An awk function for the figures of several rounds: median("3 1 2") is 2. Put it before a
# program: awk "$BENCH_AWK_MEDIAN"'{ ... median(list) ... }'.
BENCH_AWK_MEDIAN='
function median(list,   n, a, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}'

# Sums utime+stime (clock ticks) of the given pids, from /proc.
cpu_ticks() {
  local total=0 pid fields
  for pid in "$@"; do
    fields="$(cat "/proc/$pid/stat" 2>/dev/null)" || continue
    fields="${fields##*) }"  # the name may hold spaces; what follows ") " is fixed
    read -r -a f <<<"$fields"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}

# The postmaster and every process it started.
pg_pids() {
  local master
  master="$(head -n 1 "$(bash "$ROOT/scripts/pg" where "$BENCH_PG_DIR")/postmaster.pid")"
  echo "$master" $(pgrep -P "$master")
}

# A process and its children (nginx's workers).
tree_pids() { echo "$1" $(pgrep -P "$1"); }

# One wrk run of $1 seconds on URL $2 (with the wrk script $3, default ping.lua: a GET with the
# tenant key); prints "requests/s p99_ms non2xx errors requests".
wrk_run() {
  wrk -t"${BENCH_THREADS:-2}" -c"${BENCH_CONNECTIONS:-32}" -d"${1}s" --timeout 5s --latency \
    -s "${3:-$ROOT/bench/ping.lua}" "$2" |
    awk 'function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
         /^Requests\/sec:/ {rps = $2}
         / requests in / {total = $1}
         /^ +99%/ {p99 = ms($2)}
         /Non-2xx or 3xx responses:/ {bad = $NF}
         /Socket errors:/ {err = $4 + $6 + $8 + $10}
         END {printf "%s %.2f %d %d %d\n", rps, p99, bad, err, total}'
}
