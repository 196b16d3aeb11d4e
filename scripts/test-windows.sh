#!/usr/bin/env bash
# The Windows suite: sets up the cross-build (cached after the first run), builds the Linux
# sandbox the tests talk to, cross-builds zentrik.exe, update.exe and the tests, checks that
# the programs import system DLLs only and carry the build's version resource, and runs the
# tests under Wine.
# Extra arguments go to ctest (for instance -L e2e).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --windows
cmake --preset sandbox > /dev/null
cmake --build --preset sandbox -j2 --target zentrik-sandbox
cmake --preset windows
cmake --build --preset windows -j2
./scripts/check-windows-imports.sh build/windows
./scripts/check-windows-version.sh build/windows
ctest --preset windows "$@"
