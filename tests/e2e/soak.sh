#!/usr/bin/env bash
# The main road walked again and again in one real window under Xvfb for SOAK_MINUTES (15), for
# faults that take time to show. Not part of `make test`.
#   tests/e2e/soak.sh [build folder]        e.g. SOAK_MINUTES=15 tests/e2e/soak.sh build-asan
exec "$(dirname "$0")/run.sh" "${1:-build}" soak
