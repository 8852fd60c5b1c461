#!/usr/bin/env bash
# Installs what the project needs to build, run and test, skipping what is present.
# Safe to run again and again; `make run` and `make test` call it first.
#   scripts/setup.sh            what building, running and testing need
#   scripts/setup.sh bench      also what `make bench` compares against
#   scripts/setup.sh fuzz       also the compiler and runtime of `make fuzz`
set -euo pipefail

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev
  libpcre2-dev libicu-dev zlib1g-dev libminizip-dev libisal-dev libbrotli-dev brotli
  python3-xlwt python3-msoffcrypto-tool libpq-dev libpg-query-dev libmariadb-dev libsqlite3-dev freetds-dev
  libfmt-dev libcpp-httplib-dev miller freetds-bin sqlite3 minisign poppler-utils python3
  postgresql mariadb-server locales  # locales: the sources of the locales the money tests compile
  pgbouncer  # a pooler in transaction mode in front of the custom-query tests' PostgreSQL
  clang-format  # the C++ layout `make test` checks (.clang-format)
  xvfb xauth webkit2gtk-driver xdg-utils fonts-noto-color-emoji
  nodejs npm ca-certificates openssl
  fonts-dejavu-core fonts-dejavu-extra
)
# stress-ng keeps processors busy, to try `make test` on a crowded machine (tests/README.md).
BENCH_PACKAGES=(hyperfine xlsx2csv pigz linux-perf stress-ng)
# Debian 12's clang-16 and its libFuzzer runtime: Debian 12's default clang (14) cannot compile
# libstdc++'s std::expected; clang 16 is the first that does.
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)
for group in "$@"; do
  case "$group" in
    bench) DEB_PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    fuzz) DEB_PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "setup: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from elsewhere on the machine: a working node counts.
    if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then
      continue
    fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another install on the machine holds the package lock: wait for it rather than fail.
  apt_opts=(-o DPkg::Lock::Timeout=900)
  $SUDO apt-get "${apt_opts[@]}" update -qq
  $SUDO apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # Database servers are started by the tests on their own ports; keep the packaged ones quiet.
  for svc in postgresql mariadb pgbouncer; do
    if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
  done
fi

# Web app dependencies (installed only when package.json changed since the last install).
here="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -f "$here/web/package.json" ]]; then
  stamp="$here/web/node_modules/.setup-stamp"
  if [[ ! -f "$stamp" || "$here/web/package.json" -nt "$stamp" || ( -f "$here/web/package-lock.json" && "$here/web/package-lock.json" -nt "$stamp" ) ]]; then
    echo "setup: installing web packages"
    (cd "$here/web" && if [[ -f package-lock.json ]]; then npm ci --no-audit --no-fund --loglevel=error; else npm install --no-audit --no-fund --loglevel=error; fi)
    touch "$stamp"
  fi
fi
# PostgreSQL servers of every other supported major version (Debian's is 15), prebuilt, for the
# custom-query tests (tests/support/db-servers.sh start-pg); installed when their list changed.
servers="$here/tests/support/postgres-servers"
if [[ -f "$servers/package.json" ]]; then
  stamp="$servers/node_modules/.setup-stamp"
  if [[ ! -f "$stamp" || "$servers/package.json" -nt "$stamp" || "$servers/package-lock.json" -nt "$stamp" ]]; then
    echo "setup: installing the PostgreSQL servers of the version tests"
    (cd "$servers" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
fi
echo "setup: ready"
