#!/usr/bin/env bash
# Checks the resources of the Windows programs as they are in the files: the version resource
# (what Explorer's file properties and inventory tools show) carries the build's version and
# build date, and the manifest that makes UTF-8 the code page is still there.
# Usage: scripts/check-windows-version.sh [build folder] [folder of the programs]
#   defaults: build/windows and its bin folder; the second for an unpacked release.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build/windows}
bin=${2:-$build/bin}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
date=$(sed -n 's/^ZENTRIK_BUILD_DATE:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] && [ -n "$date" ] || { echo "no version or build date in $build/CMakeCache.txt" >&2; exit 1; }
# The binary form: four numbers, missing ones 0.
IFS=. read -r -a parts <<<"$version"
while [ ${#parts[@]} -lt 4 ]; do parts+=(0); done
numbers=$(IFS=,; echo "${parts[*]}" | sed 's/,/, /g')

status=0
for name in zentrik update; do
  exe=$bin/$name.exe
  if [ ! -f "$exe" ]; then
    echo "missing: $exe" >&2
    status=1
    continue
  fi
  # windres reads the resources back from the program and writes them as a resource script.
  dump=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>&1) || { echo "$name.exe: no resources: $dump" >&2; status=1; continue; }
  missing=()
  for line in " FILEVERSION $numbers" " PRODUCTVERSION $numbers" \
              "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
              "VALUE \"ProductName\", \"Zentrik\"" "VALUE \"CompanyName\", \"Zentrik\"" \
              "VALUE \"OriginalFilename\", \"$name.exe\"" "VALUE \"BuildDate\", \"$date\"" \
              "VALUE \"FileDescription\", " "1 24 /* RT_MANIFEST */" \
              "<activeCodePage xmlns=\"\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\"\">UTF-8</activeCodePage>"; do
    grep -qF -- "$line" <<<"$dump" || missing+=("$line")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$name.exe: its resources lack:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "what the program holds:" >&2
    echo "$dump" >&2
    status=1
  else
    echo "$name.exe: version $version ($numbers), build date $date, UTF-8 manifest"
  fi
done
exit $status
