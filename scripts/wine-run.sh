#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own Wine prefix (the CMake emulator of the
# windows preset). The first call creates and boots the prefix; a persistent wineserver keeps
# it up, so later calls start at once.
#
# Wine's own long-lived processes (services, the desktop) are started here with none of the
# caller's output. A Linux process inherits its parent's descriptors whatever Windows is told:
# started by a test program instead, they would hold that program's output open, and whoever
# reads it (ctest, a test) would wait for ever. The desktop matters most: Wine starts it on
# demand for the first program that makes a window (zentrik.exe does) and ends it a second
# after its last user has gone, so without a desktop of our own every such program would start
# one that holds its caller's output. `wine explorer.exe /desktop` started here stays up,
# because the start.exe that waits for it is itself a user of the desktop.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$repo/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# A kept desktop of this prefix is up: a start.exe waiting for a desktop explorer.exe.
desktop_up() {
  local pid
  for pid in $(pgrep -f '^start.exe /exec explorer.exe'); do
    tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.zentrik-ready" ]; then
    wineboot -i < /dev/null > /dev/null 2>&1 9>&- || true
    # No display here: windows exist without being drawn.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f < /dev/null > /dev/null 2>&1 9>&-
    wineserver -w 9>&-
    touch "$WINEPREFIX/.zentrik-ready"
  fi
  # Persistent: stays up between programs.
  if wineserver -p < /dev/null > /dev/null 2>&1 9>&-; then
    wineboot < /dev/null > /dev/null 2>&1 9>&- || true
  fi
  # A desktop started on demand by someone else ends soon after its users have gone; ours
  # then starts, and a start while another desktop is still up ends at once: try again.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    desktop_up && break
    wine explorer.exe /desktop < /dev/null > /dev/null 2>&1 9>&- &
    sleep 1
  done
  desktop_up || echo "wine-run: the Wine desktop does not stay up; programs that make windows may hold their output" >&2
) 9> "$WINEPREFIX.lock"

exec wine "$@"
