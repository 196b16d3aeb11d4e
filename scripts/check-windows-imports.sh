#!/usr/bin/env bash
# Checks that the Windows programs import system DLLs only: everything else (the compiler's
# runtime, zlib, curl, ...) must be linked in statically, or the program would not start on
# a machine without those DLLs.
# Usage: scripts/check-windows-imports.sh [build folder]   (default build/windows)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/windows}/bin

# DLLs every Windows installation has.
system='^(kernel32|user32|gdi32|shell32|advapi32|crypt32|ws2_32|wldap32|secur32|bcrypt|ncrypt|ole32|oleaut32|shlwapi|iphlpapi|normaliz|userenv|msvcrt|ntdll|comctl32|version)\.dll$'

status=0
for exe in "$bin/zentrik.exe" "$bin/update.exe"; do
  if [ ! -f "$exe" ]; then
    echo "missing: $exe" >&2
    status=1
    continue
  fi
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
  foreign=$(printf '%s\n' "$dlls" | while read -r d; do
    [ -n "$d" ] && ! printf '%s\n' "${d,,}" | grep -Eq "$system" && echo "$d"
  done || true)
  if [ -n "$foreign" ]; then
    echo "$(basename "$exe") imports DLLs that are not the system's: $(echo $foreign)" >&2
    status=1
  else
    echo "$(basename "$exe"): system DLLs only ($(echo $dlls))"
  fi
done
exit $status
