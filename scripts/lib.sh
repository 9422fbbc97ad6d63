# shellcheck shell=bash disable=SC2034
# Helpers shared by the scripts in this folder; source it, don't run it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Something answers on 127.0.0.1:PORT (a refused connection fails at once).
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A port some TCP socket of this machine holds: listening, or as the local end of a connection.
# A port in the ephemeral range may be an outgoing connection's (a client of PostgreSQL, a
# load test's), which no one answers on but no server can bind either.
port_taken() {
  port_busy "$1" && return 0
  grep -Eq "^ *[0-9]+: [0-9A-F]+:$(printf '%04X' "$1") " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The first port from $1 upwards that no socket holds.
free_port() {
  local port=$1
  while port_taken "$port"; do port=$((port + 1)); done
  echo "$port"
}

# Throw-away outside services for a run of tests: a PostgreSQL cluster in $THROWAWAY_PG (fresh,
# on a free port from $1), the stand-ins in $THROWAWAY_STANDINS and an object store keeping its
# objects in memory in $THROWAWAY_STORE. Exports TEST_PG_DSN, TEST_PG_DIR, TEST_PG_PORT and what
# the stand-ins' and the store's env files hold. Call stop_throwaway_services from an EXIT trap
# set before this.
start_throwaway_services() {
  local port
  bash "$ROOT/scripts/pg" drop "$THROWAWAY_PG"   # fresh each run; left in place afterwards for its log
  port="$(free_port "$1")"
  bash "$ROOT/scripts/pg" start "$THROWAWAY_PG" "$port"
  TEST_PG_DSN="$(bash "$ROOT/scripts/pg" dsn "$port")"
  TEST_PG_DIR="$THROWAWAY_PG" TEST_PG_PORT="$port"
  export TEST_PG_DSN TEST_PG_DIR TEST_PG_PORT
  bash "$ROOT/scripts/standins" start "$THROWAWAY_STANDINS"
  # shellcheck source=/dev/null
  source "$THROWAWAY_STANDINS/env"
  bash "$ROOT/scripts/objectstore" drop "$THROWAWAY_STORE"
  bash "$ROOT/scripts/objectstore" start "$THROWAWAY_STORE" memory
  # shellcheck source=/dev/null
  source "$THROWAWAY_STORE/env"
}

stop_throwaway_services() {
  bash "$ROOT/scripts/objectstore" drop "$THROWAWAY_STORE"
  bash "$ROOT/scripts/standins" stop "$THROWAWAY_STANDINS"
  bash "$ROOT/scripts/pg" stop "$THROWAWAY_PG"
}
