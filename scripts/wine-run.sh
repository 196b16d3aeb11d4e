#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own Wine prefix (the CMake emulator of the
# windows preset). The first call creates and boots the prefix; a persistent wineserver keeps
# it up, so later calls start at once. Wine's own long-lived processes (services, the
# desktop) are started here with no output of the caller's: a Linux process inherits its
# parent's descriptors whatever Windows is told, so started by a test program they would hold
# that program's output open, and whoever reads it (ctest, a test) would wait for ever.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$repo/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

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
  # Persistent: stays up between programs. A new one gets the session's own programs
  # (services.exe and the like) started here, with none of our output: started by the first
  # program instead they would inherit its output and hold it open long after it ended.
  if wineserver -p < /dev/null > /dev/null 2>&1 9>&-; then
    wineboot < /dev/null > /dev/null 2>&1 9>&- || true
    # The desktop process as well, which the first program to make a window would start.
    (wine explorer.exe /desktop < /dev/null > /dev/null 2>&1 9>&- &)
  fi
) 9> "$WINEPREFIX.lock"

exec wine "$@"
