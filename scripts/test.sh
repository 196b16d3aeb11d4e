#!/usr/bin/env bash
# Sets everything up, builds the client, the updater and the sandbox with the sandbox preset,
# and runs the whole test suite (unit, integration and end-to-end); then the same programs for
# Windows, cross-built and tested under Wine against that sandbox. Arguments go to the Linux
# ctest run (for instance -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --windows
cmake --preset sandbox
cmake --build --preset sandbox -j2
ctest --preset sandbox "$@"
./scripts/test-windows.sh
