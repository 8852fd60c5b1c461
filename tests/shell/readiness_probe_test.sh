#!/usr/bin/env bash
# The readiness-probe switch ends the program at once with 0, touching nothing; anything that
# merely resembles it starts the program normally (which, without a display, fails with 101).
set -u
program="$1"
fail=0
run() {  # expected-code args...
  local want="$1"; shift
  local home; home="$(mktemp -d)"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" "$program" "$@" >/dev/null 2>&1
  local got=$?
  local files; files="$(find "$home" -mindepth 1 | head -3)"
  if [[ $got -ne $want ]]; then echo "FAIL [$*]: exit $got, expected $want"; fail=1; fi
  if [[ $want -eq 0 && -n "$files" ]]; then echo "FAIL [$*]: created $files"; fail=1; fi
  rm -rf "$home"
}
run 0 --update-readiness-probe
run 0 first --update-readiness-probe last
run 101 --update-readiness-probe=1
run 101 --UPDATE-READINESS-PROBE
run 101
[[ $fail -eq 0 ]] && echo "readiness probe: all cases passed"
exit $fail
