#!/usr/bin/env bash
# End-to-end test of the real window under its own Xvfb, driven through WebKitWebDriver.
#   tests/e2e/run.sh [build folder] [test name]   (screenshots go to <build>/e2e/*.png)
# With a test name (window, signin, settings, datasets, templates, sources, telemetry, localrun,
# export, groupexport, firststeps, engines, decrypt_safety, exportdialog, editors, diagnostics,
# lifecycle, accessibility, road, walk, columns, newcomer, update) only that test runs.
# window.e2e.cjs checks the page, the command bridge, events and storage; signin.e2e.cjs signs in
# against the user-pool stand-in (tests/support/user_pool) and photographs every page;
# settings.e2e.cjs covers the settings dialog and the diagnostic pages.
# datasets.e2e.cjs builds a data set with a group of CSV sources and saves a PostgreSQL connection
# tested against a throw-away server (tests/support/db-servers.sh, unless KV_PG_PORT names one).
# templates.e2e.cjs saves and loads shared templates through a folder, saves the data set report
# PDF (checked with pdftotext, page 1 rendered with pdftoppm) and shows the CSV import page.
# sources.e2e.cjs drives the CSV, Excel and database source editors and the database wizard
# against the same server.
# telemetry.e2e.cjs fails a database preview against that server and checks that the failure text
# stays in app.log and out of the telemetry batches shipped to a loopback endpoint.
# localrun.e2e.cjs runs `make run`'s start-up path without a deployment and exports the sample data,
# then starts it again: the page's sign-in is kept and signing in again is the same user.
# export.e2e.cjs exports a data set, uploads its archive to the backend stand-in with a pause and a
# resume, and decrypts the export on the decrypt page.
# groupexport.e2e.cjs groups a protected, filtered CSV source and compares the group's export with
# the source's own export cell for cell, then exports a group whose members each hold a different
# column as a constant beside a source holding the same rows, and compares those and schema.json;
# last, the export dialog lists the group with its members and says what its file holds when one
# member is unticked.
# firststeps.e2e.cjs signs in by keyboard, opens the data set list and a data set page, and checks
# the dates the pages show and accept.
# engines.e2e.cjs checks the connection form's fields per database engine, fails the test of a
# CSV file chosen as a SQLite database, and saves a SQLite connection to a file chosen with the
# file picker.
# exportdialog.e2e.cjs drives the export dialog's edges: closing, source descriptions, an empty
# export, the keyboard, a full disk (a small tmpfs), Pause during an upload, and Retry Upload after
# a part failed every attempt (one upload, nothing left to resume).
# editors.e2e.cjs drives the source editors' file picker, Back with unsaved changes, the column
# table at 1024x768, a column's cleaning steps dialog, the period filter's date range, and the CSV
# editor's preview of files that are not CSV text.
# diagnostics.e2e.cjs checks the connection test's sign-in service, an invalid proxy address, the
# CSV import page (reached from the home page's menu; an import into the SQL Server stand-in
# `tds_stand_in` with a self-signed certificate), "Debug MFA Status" and the ways back.
# decrypt_safety.e2e.cjs chooses an export archive on the decrypt page, decrypts the CSV inside it,
# and checks that a wrong password fails and keeps the earlier decrypted file.
# accessibility.e2e.cjs runs axe-core (web/node_modules/axe-core) in the window on every main page
# and fails on a serious or critical finding, a page without its title or headings out of order.
# soak.cjs (run only as `run.sh build soak`, or tests/e2e/soak.sh) walks the main road for
# SOAK_MINUTES (15) in one window.
# lifecycle.e2e.cjs checks late answers, painting without a GL compositor, the page reloaded after
# its web process is killed, and closing the window during an export (question, stop, next start).
# road.e2e.cjs walks the main road's hand-overs through the export dialog: progress that keeps up
# with a large export; closing while the export hands over to the archive step, early in an export
# and during a decryption (the question, what stays, the next start's notice); Start export while
# an upload is paused; the folder an upload lands in; an upload whose last part is on its way
# completes during the close, and the next start says so (listed as completed, not resumable).
# walk.e2e.cjs walks the road as a new analyst: a quick-create name replaced by typing, the export
# progress counting the ticked sources, the decrypt page's dates, a group keeping identifiers as text,
# and at 1366x768 CSV files of uneven shape and with spaced header names offered and exported with every
# field under the header the file wrote.
# columns.e2e.cjs takes CSV files with an empty header cell and a nameless index column through the
# column editor, the preview, the row filter, a save and reopening, and the export: every column is
# listed, offered and written, each under its "Column{n}"; and a row filter stored on another letter
# case of a name or on a blank header's empty name previews the rows the export writes.
# newcomer.e2e.cjs walks what a newcomer stumbled over: a save over protected columns without a
# pattern, the focus after a deletion, after "Edit Details" and after "Create group", the report's
# button while it works, the progress of a CSV file whose quoted notes hold line breaks and the
# export's word on a field past the header, the create panel's buttons readable while their colours
# change, a CSV file
# of blanks and integers with a blank imported into the SQL Server stand-in, templates without a
# folder, a template's connection asking for its user name and password, a source without its
# password for this run (a wrong one refused in place, a password changed on the server asked for
# again after the export's failure said so in words), a custom query refused with its line and a
# caret under the query, the per-column lists of a very wide file, a source file moved away, and axe
# with every impact on the views those steps show.
# sizes.e2e.cjs checks, at 1366x768 and at 1920x1080, the column editor's unimported columns, a refused
# custom query brought into view, and the focus rings of the dialogs' close buttons and the version
# badge, with axe of every impact on each view.
# update.e2e.cjs walks the self-update at 1366x768 against the backend stand-in's feed folder, with
# packages signed at test time: the confirmation at the next start, a refused package, the download's
# progress, "Update now" during an export (wait for it, or stop it and restart), the restarted version.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
only="${2:-}"
wanted() { [[ -z "$only" || "$only" == "$1" ]]; }
# E2E_WAIT_SCALE scales every wait of the tests (tests/e2e/driver.cjs), the waits here and the time
# each test file may run in all. `make test` chooses it once for the whole run; run alone, this
# script chooses it the same way (scripts/wait_scale.py), unless it is set.
if [[ -z "${E2E_WAIT_SCALE:-}" ]]; then
  E2E_WAIT_SCALE="$(python3 "$here/scripts/wait_scale.py")" || exit 2
fi
export E2E_WAIT_SCALE
limit() { awk -v s="$E2E_WAIT_SCALE" -v t="$1" 'BEGIN { if (s < 1) s = 1; printf "%d", t * s }'; }
# Runs the command after `seconds` until it succeeds, for at most that many seconds (scaled).
wait_until() {
  local end=$((SECONDS + $(limit "$1")))
  shift
  until "$@"; do
    ((SECONDS >= end)) && return 1
    sleep 0.05
  done
}
tmp="$(mktemp -d)"
pids=()
dbdir=""
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
  if [[ -n "$dbdir" ]]; then "$here/tests/support/db-servers.sh" stop "$dbdir"; rm -rf "$dbdir"; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Whether process $1 holds a socket bound to path $2.
owns_socket() {
  local inode
  for inode in $(awk -v path="$2" '$8 == path { print $7 }' /proc/net/unix); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
  done
  return 1
}

# An X server of this run's own. Xvfb's own choice of a free display (-displayfd) trusts the lock
# files in /tmp, which a shared machine may have lost: two runs then share display 0, and
# connections fail at random ("cannot open the display"). So a display number is drawn from a
# high range; it must be unused (no socket, lock or abstract socket), and the server started on it
# must be the one listening there (another run may have drawn the same number at the same moment:
# then another is drawn). It never resets: an X server resets when its last client leaves, and a
# program starting meanwhile (the next test's, slow under load) cannot open the display.
display=""
for _ in $(seq 30); do
  n=$((RANDOM % 30000 + 200))
  [[ -e "/tmp/.X11-unix/X$n" || -e "/tmp/.X$n-lock" ]] && continue
  grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
  xvfb=$!
  server_up() { ! kill -0 "$xvfb" 2>/dev/null || [[ -S "/tmp/.X11-unix/X$n" ]]; }
  wait_until 30 server_up
  if kill -0 "$xvfb" 2>/dev/null && owns_socket "$xvfb" "/tmp/.X11-unix/X$n" && owns_socket "$xvfb" "@/tmp/.X11-unix/X$n"; then
    pids+=("$xvfb")
    display=":$n"
    break
  fi
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
done
[[ -n "$display" ]] || { echo "e2e: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }

# The program's folders live in the temporary folder, not in the user's profile.
export DISPLAY="$display" HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Nothing the program starts may reach a proxy off this machine.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export GSETTINGS_BACKEND=memory
# E2E_DRIVER_LOG=FILE keeps what the driver and the program print (sanitizer reports) after the run.
driver_log="${E2E_DRIVER_LOG:-$tmp/driver.log}"
# WebKitWebDriver on a port free a moment ago: another run may take it meanwhile, and the driver
# then ends at once ("Unable to listen"); it is started again on another port. A port that answers
# while this run's driver still runs is this driver's.
port=""
for _ in $(seq 10); do
  candidate="$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
  WebKitWebDriver --host=127.0.0.1 --port="$candidate" >"$driver_log" 2>&1 &
  driver=$!
  driver_up() { ! kill -0 "$driver" 2>/dev/null || (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; }
  wait_until 30 driver_up
  if kill -0 "$driver" 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    pids+=("$driver")
    port="$candidate"
    break
  fi
  kill "$driver" 2>/dev/null
  wait "$driver" 2>/dev/null
done
[[ -n "$port" ]] || { echo "e2e: WebKitWebDriver did not start"; cat "$driver_log"; exit 1; }

# Screenshots go to <build>/e2e, or to E2E_OUT: two runs of one build side by side each name
# their own (each run empties its folder first).
out="${E2E_OUT:-$build/e2e}"
rm -rf "$out"
status=0
if wanted window; then timeout "$(limit 240)" node "$here/tests/e2e/window.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted signin; then timeout "$(limit 600)" node "$here/tests/e2e/signin.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted settings; then timeout "$(limit 600)" node "$here/tests/e2e/settings.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi

# A PostgreSQL server for the connection test (its own folder: PostgreSQL runs as another user).
if { wanted datasets || wanted sources || wanted telemetry || wanted newcomer; } && [[ -z "${KV_PG_PORT:-}" ]]; then
  dbdir="$(mktemp -d)"
  if servers="$(KV_BUILD_DIR="$build" "$here/tests/support/db-servers.sh" start "$dbdir" 2>"$dbdir.log")"; then
    while IFS='=' read -r key value; do [[ $key == KV_* ]] && export "$key=$value"; done <<<"$servers"
  else
    echo "e2e: the database servers did not start"; cat "$dbdir.log"
  fi
  rm -f "$dbdir.log"
fi
if wanted datasets; then timeout "$(limit 600)" node "$here/tests/e2e/datasets.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted sources; then timeout "$(limit 600)" node "$here/tests/e2e/sources.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted telemetry; then timeout "$(limit 600)" node "$here/tests/e2e/telemetry.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted localrun; then timeout "$(limit 600)" node "$here/tests/e2e/localrun.e2e.cjs" "$port" "$build" "$out" || status=1; fi
if wanted export; then timeout "$(limit 800)" node "$here/tests/e2e/export.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted groupexport; then timeout "$(limit 600)" node "$here/tests/e2e/groupexport.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted firststeps; then timeout "$(limit 600)" node "$here/tests/e2e/firststeps.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted engines; then timeout "$(limit 600)" node "$here/tests/e2e/engines.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted decrypt_safety; then timeout "$(limit 600)" node "$here/tests/e2e/decrypt_safety.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted templates; then timeout "$(limit 600)" node "$here/tests/e2e/templates.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted diagnostics; then timeout "$(limit 600)" node "$here/tests/e2e/diagnostics.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted editors; then timeout "$(limit 600)" node "$here/tests/e2e/editors.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted exportdialog; then timeout "$(limit 800)" node "$here/tests/e2e/exportdialog.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted accessibility; then timeout "$(limit 800)" node "$here/tests/e2e/accessibility.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted lifecycle; then timeout "$(limit 800)" node "$here/tests/e2e/lifecycle.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted road; then timeout "$(limit 1200)" node "$here/tests/e2e/road.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted walk; then timeout "$(limit 600)" node "$here/tests/e2e/walk.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted columns; then timeout "$(limit 600)" node "$here/tests/e2e/columns.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted newcomer; then timeout "$(limit 900)" node "$here/tests/e2e/newcomer.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted sizes; then timeout "$(limit 600)" node "$here/tests/e2e/sizes.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
if wanted update; then timeout "$(limit 1800)" node "$here/tests/e2e/update.e2e.cjs" "$port" "$build/tabulo" "$out" || status=1; fi
# The soak (tests/e2e/soak.sh) runs only when named.
if [[ "$only" == soak ]]; then
  timeout "$(( ${SOAK_MINUTES:-15} * 60 + $(limit 900) ))" node "$here/tests/e2e/soak.cjs" "$port" "$build/tabulo" "$out" || status=1
fi

# Closing the window ends the run with its exit record.
log="$XDG_DATA_HOME/com.kestrowvantel.tabulo/logs/app.log"
wait_until 15 grep -q ' app_exit ' "$log" 2>/dev/null
if grep -q ' app_start ' "$log" 2>/dev/null && grep -q ' app_exit ' "$log" 2>/dev/null; then
  echo "ok   app.log records app_start and app_exit"
else
  echo "FAIL app.log records app_start and app_exit"; cat "$log" 2>/dev/null | tail -5; status=1
fi
if [[ $status -ne 0 ]]; then
  echo "--- driver log"; tail -n 30 "$driver_log"
fi
exit $status
