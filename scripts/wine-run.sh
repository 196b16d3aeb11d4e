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

# Whether process PID runs in this prefix (and is not a zombie).
in_prefix() {
  local env
  [ "$(cut -d' ' -f3 "/proc/$1/stat" 2> /dev/null)" != Z ] || return 1
  env=$(tr '\0' '\n' < "/proc/$1/environ" 2> /dev/null) || return 1
  [[ $'\n'$env$'\n' == *$'\n'"WINEPREFIX=$WINEPREFIX"$'\n'* ]]
}

# Our kept desktop is up: a start.exe waiting for a desktop explorer.exe.
desktop_up() {
  local pid
  for pid in $(pgrep -f '^start.exe /exec explorer.exe'); do in_prefix "$pid" && return 0; done
  return 1
}

# A desktop runs that Wine started on demand (for wineboot, or for a program's window).
other_desktop_up() {
  local pid
  desktop_up && return 1
  for pid in $(pgrep -f 'explorer.exe /desktop'); do in_prefix "$pid" && return 0; done
  return 1
}

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  # Nothing started here keeps a descriptor of the caller's (a CI job's output, say).
  for fd in $(ls "/proc/$BASHPID/fd"); do
    if [ "$fd" -gt 2 ] && [ "$fd" -ne 9 ]; then eval "exec $fd>&-"; fi
  done 2> /dev/null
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
  # Ours cannot start beside a desktop Wine started on demand, and tried then, it keeps
  # failing for a while after that one has gone; such a desktop ends about a second after its
  # last user. So: wait for it first (it stays while a program uses it; then go on without).
  if ! desktop_up; then
    for _ in $(seq 50); do other_desktop_up || break; sleep 0.1; done
    if ! other_desktop_up; then
      wine explorer.exe /desktop < /dev/null > /dev/null 2>&1 9>&- &
      for _ in $(seq 30); do desktop_up && break; sleep 0.1; done
    fi
    desktop_up || echo "wine-run: no Wine desktop of our own; programs that make windows may hold their output" >&2
  fi
) 9> "$WINEPREFIX.lock"

exec wine "$@"
