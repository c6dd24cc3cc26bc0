#!/usr/bin/env bash
# Starts Velmora as scripts/run does, on a real X display, waits for its main window, closes
# it as a window manager's close button does and checks that the program ends cleanly: exit
# code 0 and no process of it left behind.
#
#   start-and-close.sh PROGRAM WMCLOSE
#
# PROGRAM is the program to start (build/bin/velmora, or an installed copy), WMCLOSE the
# velmora-wmclose tool. Exits 77 (skipped) when no X display is named.
set -u

readonly SKIP=77
readonly WAIT_SECONDS=10

if [ $# -ne 2 ]; then
  echo "usage: $(basename "$0") PROGRAM WMCLOSE" >&2
  exit 2
fi
program=$1
wmclose=$2

if [ -z "${DISPLAY:-}" ]; then
  echo "start-and-close: no DISPLAY; run under scripts/with-test-services for an X display"
  exit $SKIP
fi
for tool in xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "start-and-close: $tool is needed (x11-utils, scripts/install-deps)" >&2
    exit 1
  fi
done

log=$(mktemp "${TMPDIR:-/tmp}/velmora-smoke.XXXXXX") || exit 1
# A runtime folder of its own: a Velmora already running for this user (another test, the
# user's own) would otherwise take this start over and no window of this process would show.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/velmora-smoke-run.XXXXXX") || exit 1
export XDG_RUNTIME_DIR=$runtime
pid=

# Every process of the program's group that is still there: the program itself and anything
# it started that did not leave the group.
group_members() {
  local stat rest
  for stat in /proc/[0-9]*/stat; do
    # The command name, in parentheses, may hold spaces: the fields after it are fixed.
    rest=$(cat "$stat" 2>/dev/null) || continue
    rest=${rest##*) }
    # rest: state ppid pgrp ...; split into words on purpose.
    # shellcheck disable=SC2086
    set -- $rest
    [ "${3:-}" = "$pid" ] && echo "${stat//[^0-9]/}"
  done
}

finish() {
  local code=$1
  if [ -n "$pid" ] && [ -n "$(group_members)" ]; then
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  if [ "$code" -ne 0 ]; then
    echo "start-and-close: the program's output:" >&2
    cat "$log" >&2
  fi
  rm -f "$log"
  rm -rf "$runtime"
  exit "$code"
}

# The program's main window: named "Velmora", made by this process (other programs on the
# same display are left alone) and shown.
find_window() {
  local id
  for id in $(xwininfo -root -tree 2>/dev/null |
    sed -n 's/^ *\(0x[0-9a-fA-F]*\) "Velmora": .*/\1/p'); do
    xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qx "_NET_WM_PID(CARDINAL) = $pid" ||
      continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    echo "$id"
    return 0
  done
  return 1
}

# Job control puts the program in a process group of its own, numbered by its process id, so
# whatever it starts can be found (and cleaned up) afterwards.
set -m
# The way scripts/run starts it: the program itself, no arguments.
"$program" </dev/null >"$log" 2>&1 &
pid=$!
set +m

window=
for _ in $(seq $((WAIT_SECONDS * 10))); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "start-and-close: the program ended with code $? before showing its window" >&2
    finish 1
  fi
  window=$(find_window) && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "start-and-close: no window \"Velmora\" of process $pid within $WAIT_SECONDS s" >&2
  finish 1
fi
echo "start-and-close: window $window is up; closing it"

if ! "$wmclose" "$window"; then
  echo "start-and-close: could not ask window $window to close" >&2
  finish 1
fi

for _ in $(seq $((WAIT_SECONDS * 10))); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "start-and-close: the program was still running $WAIT_SECONDS s after the close" >&2
  finish 1
fi
wait "$pid"
code=$?
if [ "$code" -ne 0 ]; then
  echo "start-and-close: the program ended with code $code, not 0" >&2
  finish 1
fi

# A process of the group that outlived the program is a leak; give it the same grace.
for _ in $(seq $((WAIT_SECONDS * 10))); do
  [ -z "$(group_members)" ] && break
  sleep 0.1
done
left=$(group_members)
if [ -n "$left" ]; then
  echo "start-and-close: processes left behind:" >&2
  for p in $left; do
    echo "  $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" >&2
  done
  finish 1
fi

echo "start-and-close: the program closed with code 0 and left nothing running"
finish 0
