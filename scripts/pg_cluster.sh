# A throwaway PostgreSQL 15 cluster for the tests, on 127.0.0.1 and a free
# port, with one role that logs in by scram-sha-256 password.
#
# Sourced by test.sh; a developer may source it by hand:
#   source scripts/pg_cluster.sh; pg_cluster_start build/test; ...; pg_cluster_stop
# pg_cluster_start exports TARVO_PG_HOST, TARVO_PG_PORT, TARVO_PG_USER and
# TARVO_PG_PASSWORD, which the SQL tests read. The server refuses to run as
# root, so initdb and pg_ctl run as "postgres" through runuser when the
# caller is root.

PG_BIN=/usr/lib/postgresql/15/bin

# Runs a command as the postgres user (directly when already not root).
_pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A port nobody listens on right now.
_pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# A new folder for the cluster under the parent, or under /tmp when the
# server's user cannot reach the parent (a home folder of mode 700) or the
# path would be too long for the server's socket name.
_pg_make_dir() {
  local parent="$1"
  mkdir -p "$parent"
  parent=$(cd "$parent" && pwd)  # the server resolves a relative socket folder against its data folder
  PG_CLUSTER_DIR=$(mktemp -d -p "$parent" pgcluster.XXXXXX)
  chmod 755 "$PG_CLUSTER_DIR"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$PG_CLUSTER_DIR"
    if [ ${#PG_CLUSTER_DIR} -gt 80 ] || ! runuser -u postgres -- test -w "$PG_CLUSTER_DIR"; then
      rm -rf "$PG_CLUSTER_DIR"
      PG_CLUSTER_DIR=$(mktemp -d -p /tmp pgcluster.XXXXXX)
      chmod 755 "$PG_CLUSTER_DIR"
    fi
  fi
}

# pg_cluster_start <parent folder>: makes a data folder under the parent,
# starts the server and exports the address, role and password.
pg_cluster_start() {
  _pg_make_dir "${1:-/tmp}"
  local password
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" >"$PG_CLUSTER_DIR/pw"
  chmod 600 "$PG_CLUSTER_DIR/pw"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres:postgres "$PG_CLUSTER_DIR"
  fi
  local port
  port=$(_pg_free_port)
  _pg_as_owner "$PG_BIN/initdb" -D "$PG_CLUSTER_DIR/data" -A scram-sha-256 \
    --pwfile="$PG_CLUSTER_DIR/pw" -U tarvo_test -E UTF8 --locale=C.UTF-8 >"$PG_CLUSTER_DIR/initdb.log" 2>&1 ||
    { cat "$PG_CLUSTER_DIR/initdb.log"; return 1; }
  _pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_CLUSTER_DIR/data" \
    -o "-k $PG_CLUSTER_DIR -p $port -c listen_addresses=127.0.0.1" \
    -l "$PG_CLUSTER_DIR/log" -w start >/dev/null ||
    { cat "$PG_CLUSTER_DIR/log"; return 1; }
  export TARVO_PG_HOST=127.0.0.1
  export TARVO_PG_PORT="$port"
  export TARVO_PG_USER=tarvo_test
  export TARVO_PG_PASSWORD="$password"
  echo "PostgreSQL test cluster on 127.0.0.1:$port ($PG_CLUSTER_DIR)"
}

# Stops the cluster started by pg_cluster_start and removes its folder.
# Safe to call twice and when nothing was started.
pg_cluster_stop() {
  [ -n "${PG_CLUSTER_DIR:-}" ] || return 0
  if [ -f "$PG_CLUSTER_DIR/data/postmaster.pid" ]; then
    _pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_CLUSTER_DIR/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$PG_CLUSTER_DIR"
  PG_CLUSTER_DIR=
  unset TARVO_PG_HOST TARVO_PG_PORT TARVO_PG_USER TARVO_PG_PASSWORD
}

# pg_cluster_start_kept <folder>: a cluster whose data outlives its stop
# (the sample's private server): made in <folder> at the first call (or,
# when the server's user cannot reach it or its name is too long for a
# socket, in a folder of /var/tmp named after it), started again with its
# data later, on a free port each time. Exports the same variables as
# pg_cluster_start; pg_cluster_stop_kept stops it and keeps the folder.
pg_cluster_start_kept() {
  local dir="$1"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$dir"
    chmod 755 "$dir"
    if [ ${#dir} -gt 80 ] || ! runuser -u postgres -- test -w "$dir"; then
      dir="/var/tmp/tarvo-pg-$(printf '%s' "$dir" | md5sum | cut -c1-12)"
      mkdir -p "$dir"
      chmod 755 "$dir"
      chown postgres:postgres "$dir"
    fi
  fi
  PG_CLUSTER_KEPT_DIR="$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    rm -rf "$dir/data"
    head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$dir/pw"
    chmod 600 "$dir/pw"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$dir/pw"
    _pg_as_owner "$PG_BIN/initdb" -D "$dir/data" -A scram-sha-256 --pwfile="$dir/pw" \
      -U tarvo_test -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log"; return 1; }
  fi
  local port
  port=$(_pg_free_port)
  _pg_as_owner "$PG_BIN/pg_ctl" -D "$dir/data" \
    -o "-k $dir -p $port -c listen_addresses=127.0.0.1" -l "$dir/log" -w start >/dev/null ||
    { tail -n 20 "$dir/log"; return 1; }
  export TARVO_PG_HOST=127.0.0.1
  export TARVO_PG_PORT="$port"
  export TARVO_PG_USER=tarvo_test
  TARVO_PG_PASSWORD=$(cat "$dir/pw")
  export TARVO_PG_PASSWORD
}

# Stops the cluster of pg_cluster_start_kept; its data stays. Safe to call
# twice.
pg_cluster_stop_kept() {
  [ -n "${PG_CLUSTER_KEPT_DIR:-}" ] || return 0
  if [ -f "$PG_CLUSTER_KEPT_DIR/data/postmaster.pid" ]; then
    _pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_CLUSTER_KEPT_DIR/data" -m fast -w stop >/dev/null 2>&1 ||
      true
  fi
  PG_CLUSTER_KEPT_DIR=
}
