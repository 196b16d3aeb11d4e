#!/usr/bin/env bash
# Sets everything up and runs both test suites: the Linux build (unit, integration and
# end-to-end against the sandbox), then the Windows build under Wine (scripts/test-windows.sh).
# Arguments go to both ctest runs (for instance -L unit). ZENTRIK_SKIP_WINDOWS=1 runs the
# Linux suite alone.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset sandbox
cmake --build --preset sandbox -j2
ctest --preset sandbox "$@"
if [ "${ZENTRIK_SKIP_WINDOWS:-0}" != "1" ]; then
  ./scripts/test-windows.sh "$@"
fi
