#!/usr/bin/env bash
# Starts or stops a throw-away PostgreSQL and MariaDB server on 127.0.0.1 (free ports) with their
# data in one folder. Test fixtures call it; so can a person or a later test run:
#   tests/support/db-servers.sh start DIR   prints KEY=VALUE lines (ports, users, passwords, and
#                                           the authority that signed MariaDB's TLS certificate)
#   tests/support/db-servers.sh stop DIR
# and one PostgreSQL server of a given major version (Debian's 15, or a prebuilt server of the
# set-up's npm packages, tests/support/postgres-servers), with what the custom-query tests put
# beside it: a hot standby made by pg_basebackup (Debian's 15 only) and PgBouncer in transaction
# mode in front of it:
#   tests/support/db-servers.sh start-pg DIR VERSION [standby] [pooler]   prints KEY=VALUE lines
#   tests/support/db-servers.sh stop-pg DIR
# PostgreSQL refuses to run as root, so as root it runs as the `postgres` user.
set -Eeuo pipefail
# A start that fails says where, with the ends of the servers' logs, on standard error.
trap 'echo "db-servers.sh: line $LINENO failed (exit $?): $BASH_COMMAND" >&2; tail -n 15 "$dir"/pg/*.log "$dir"/maria/*.log >&2 2>/dev/null || true' ERR
cmd="${1:-}"; dir="${2:-}"
[[ -n "$cmd" && -n "$dir" ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
PG_BIN="${PG_BIN:-/usr/lib/postgresql/15/bin}"
here="$(cd "$(dirname "$0")" && pwd)"
# The server programs of a major version: Debian's for 15, the npm package's for the others.
pg_bin_of() {
  if [[ "$1" == 15 ]]; then echo /usr/lib/postgresql/15/bin; else echo "$here/postgres-servers/node_modules/pg$1/native/bin"; fi
}
PG_USER_NAME=kv_test
PG_PASSWORD=kv_test_pw
MY_USER_NAME=kv_test
MY_PASSWORD=kv_test_pw

as_pg() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }
# `seconds` times the run's factor, E2E_WAIT_SCALE (1 unless set, never less): how long a server
# may take to start or stop on this machine.
scaled() { awk -v s="${E2E_WAIT_SCALE:-1}" -v t="$1" 'BEGIN { if (s < 1) s = 1; printf "%d", t * s }'; }
# A port nobody listens on, below the kernel's range for outgoing connections: a port taken from
# that range can be handed to another test's client before the server binds it.
free_port() {
  python3 - <<'PY'
import random, socket
for _ in range(200):
    port = random.randint(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

# Locales the system has the sources of but need not have generated (the `locales` package): the
# money tests set a database's lc_monetary to a currency of three decimals (ar_KW) and of none
# (ja_JP). They are compiled into a folder the server finds through LOCPATH, once per build folder
# (KV_BUILD_DIR, as the tests run) or else once per server folder; never into the system's own.
TEST_LOCALES=(ar_KW ja_JP)
make_locales() {
  local want="$1" tmp l
  [[ -f "$want/ready" ]] && return 0
  tmp="$(mktemp -d "$want.XXXXXX")"
  for l in "${TEST_LOCALES[@]}"; do localedef -i "$l" -f UTF-8 "$tmp/$l.UTF-8" >/dev/null 2>&1 & done
  wait
  for l in "${TEST_LOCALES[@]}"; do [[ -d "$tmp/$l.UTF-8" ]] || { echo "db-servers.sh: localedef could not make $l.UTF-8" >&2; rm -rf "$tmp"; return 1; }; done
  touch "$tmp/ready"; chmod 755 "$tmp"
  # Another start may have made them meanwhile: the first folder in place stays.
  mv -T "$tmp" "$want" 2>/dev/null || rm -rf "$tmp"
}

start_pg() {
  local d="${1:-$dir/pg}" port started=0 locales
  mkdir -p "$d"
  [[ $(id -u) -eq 0 ]] && chown postgres "$d" "$dir"
  printf '%s\n' "$PG_PASSWORD" >"$d/.pw"; [[ $(id -u) -eq 0 ]] && chown postgres "$d/.pw"
  locales="${KV_BUILD_DIR:-$dir}/test-locales"
  make_locales "$locales" &
  local making=$!
  as_pg "$PG_BIN/initdb" -D "$d/data" -U "$PG_USER_NAME" --pwfile="$d/.pw" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$d/initdb.log" 2>&1
  wait "$making"
  # Another program can still take the port between the check and the server's bind: then again
  # on another port.
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    if as_pg env LOCPATH="$locales" "$PG_BIN/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t "$(scaled 60)" \
      -o "-p $port -k $d -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=50" start >/dev/null; then
      started=1; break
    fi
  done
  [[ $started -eq 1 ]] || { cat "$d/server.log" >&2; exit 1; }
  echo "KV_PG_HOST=127.0.0.1"; echo "KV_PG_PORT=$port"; echo "KV_PG_USER=$PG_USER_NAME"; echo "KV_PG_PASSWORD=$PG_PASSWORD"
  echo "KV_PG_DATABASE=postgres"; echo "KV_PG_SOCKET_DIR=$d"
  PG_PORT="$port"
}

# A hot standby of the server in $dir/pg (port $PG_PORT): a base backup that streams from it.
start_standby() {
  local d="$dir/standby" port
  mkdir -p "$d"; [[ $(id -u) -eq 0 ]] && chown postgres "$d"
  as_pg env PGPASSWORD="$PG_PASSWORD" "$PG_BIN/pg_basebackup" -h 127.0.0.1 -p "$PG_PORT" -U "$PG_USER_NAME" -D "$d/data" -R \
    -X stream >"$d/basebackup.log" 2>&1
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    if as_pg "$PG_BIN/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t "$(scaled 60)" \
      -o "-p $port -k $d -c listen_addresses=127.0.0.1 -c hot_standby=on" start >/dev/null; then
      echo "KV_PG_STANDBY_PORT=$port"; return 0
    fi
  done
  cat "$d/server.log" >&2; exit 1
}

# PgBouncer in transaction mode in front of the server in $dir/pg, its own users file naming the
# test user with the server's SCRAM secret.
start_pooler() {
  local d="$dir/pooler" port secret
  mkdir -p "$d"
  secret=$(PGPASSWORD="$PG_PASSWORD" psql -X -q -A -t -h 127.0.0.1 -p "$PG_PORT" -U "$PG_USER_NAME" -d postgres \
    -c "SELECT rolpassword FROM pg_authid WHERE rolname = current_user")
  printf '"%s" "%s"\n' "$PG_USER_NAME" "$secret" >"$d/users.txt"
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$d/pgbouncer.ini" <<INI
[databases]
* = host=127.0.0.1 port=$PG_PORT
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $d/users.txt
pool_mode = transaction
default_pool_size = 4
max_client_conn = 50
ignore_startup_parameters = extra_float_digits,application_name
logfile = $d/pgbouncer.log
pidfile = $d/pgbouncer.pid
INI
    [[ $(id -u) -eq 0 ]] && chown -R postgres "$d"
    if as_pg pgbouncer -d "$d/pgbouncer.ini" >/dev/null 2>&1; then
      local end=$((SECONDS + $(scaled 20)))
      until PGPASSWORD="$PG_PASSWORD" psql -X -q -A -t -h 127.0.0.1 -p "$port" -U "$PG_USER_NAME" -d postgres -c 'SELECT 1' \
        >/dev/null 2>&1 || ((SECONDS >= end)); do sleep 0.1; done
      echo "KV_PG_POOLER_PORT=$port"; return 0
    fi
  done
  cat "$d/pgbouncer.log" >&2; exit 1
}

# A certificate authority of the run's own and a server certificate for 127.0.0.1 and localhost
# signed by it, for servers that offer TLS.
make_tls() {
  local t="$1"
  mkdir -p "$t"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$t/ca.key" -out "$t/ca.crt" -days 7 \
    -subj /CN=kv-test-db-ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$t/server.key" -out "$t/server.csr" -subj /CN=127.0.0.1 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$t/san.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial -out "$t/server.crt" -days 7 \
    -extfile "$t/san.ext" 2>/dev/null
  chmod 600 "$t/server.key" "$t/ca.key"
}

start_maria() {
  local d="$dir/maria" port pid
  mkdir -p "$d"
  make_tls "$d/tls"
  local as_root=(); [[ $(id -u) -eq 0 ]] && as_root=(--user=root)
  # Each server keeps its temporary tables in a folder of its own: set-ups running at once in one
  # shared temporary folder remove each other's tables.
  mkdir -p "$d/tmp"
  export TMPDIR="$d/tmp"
  # The one folder the server may read and write files in (LOAD_FILE, INTO OUTFILE): tests keep
  # canary files there to see that no custom query reaches the server's files.
  mkdir -p "$d/files"
  mariadb-install-db --no-defaults --datadir="$d/data" --auth-root-authentication-method=socket "${as_root[@]}" \
    --skip-test-db >"$d/install.log" 2>&1
  # As for PostgreSQL: a server that could not bind its port has ended; it starts again on another.
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    mariadbd --no-defaults "${as_root[@]}" --datadir="$d/data" --port="$port" --bind-address=127.0.0.1 \
      --socket="$d/sock" --pid-file="$d/pid" --log-error="$d/server.log" --skip-log-bin --secure-file-priv="$d/files" \
      --ssl-ca="$d/tls/ca.crt" --ssl-cert="$d/tls/server.crt" --ssl-key="$d/tls/server.key" \
      --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 >/dev/null 2>&1 &
    pid=$!
    local end=$((SECONDS + $(scaled 60)))
    until [[ -S "$d/sock" ]] || ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= end)); do sleep 0.1; done
    [[ -S "$d/sock" ]] && break
  done
  [[ -S "$d/sock" ]] || { cat "$d/server.log" >&2; exit 1; }
  mariadb --no-defaults --socket="$d/sock" -uroot <<SQL
CREATE USER '$MY_USER_NAME'@'%' IDENTIFIED BY '$MY_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$MY_USER_NAME'@'%' WITH GRANT OPTION;
CREATE DATABASE kv_test;
SQL
  echo "KV_MY_HOST=127.0.0.1"; echo "KV_MY_PORT=$port"; echo "KV_MY_USER=$MY_USER_NAME"; echo "KV_MY_PASSWORD=$MY_PASSWORD"
  echo "KV_MY_DATABASE=kv_test"; echo "KV_MY_SOCKET=$d/sock"; echo "KV_MY_CA=$d/tls/ca.crt"; echo "KV_MY_FILES=$d/files"
}

case "$cmd" in
  start-pg)
    version="${3:-15}"
    PG_BIN="$(pg_bin_of "$version")"
    [[ -x "$PG_BIN/postgres" ]] || { echo "db-servers.sh: no PostgreSQL $version at $PG_BIN (scripts/setup.sh installs it)" >&2; exit 1; }
    mkdir -p "$dir"
    start_pg "$dir/pg"
    echo "KV_PG_VERSION=$version"
    for extra in "${@:4}"; do
      case "$extra" in
        standby) start_standby ;;
        pooler) start_pooler ;;
      esac
    done
    ;;
  stop-pg)
    PG_BIN="$(pg_bin_of "${3:-15}")"
    if [[ -f "$dir/pooler/pgbouncer.pid" ]]; then kill "$(cat "$dir/pooler/pgbouncer.pid")" 2>/dev/null || true; fi
    for d in standby pg; do
      if [[ -d "$dir/$d/data" ]]; then as_pg "$PG_BIN/pg_ctl" -D "$dir/$d/data" -m immediate -w stop >/dev/null 2>&1 || true; fi
    done
    ;;
  start)
    mkdir -p "$dir"
    start_pg
    start_maria
    ;;
  stop)
    if [[ -d "$dir/pg/data" ]]; then as_pg "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true; fi
    if [[ -f "$dir/maria/pid" ]]; then
      pid=$(cat "$dir/maria/pid"); kill "$pid" 2>/dev/null || true
      end=$((SECONDS + $(scaled 10)))
      while kill -0 "$pid" 2>/dev/null && ((SECONDS < end)); do sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
