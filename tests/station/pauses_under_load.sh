#!/usr/bin/env bash
# A unit's batch keeps its pauses while clients misbehave at the status server, against torvactl built as it
# ships (the package preset's: no sanitizers): the bad clients of test_status_clients.py with --pauses.
# ./test builds the preset in its build phase; here it is only brought up to date. The station is measured
# at the priority it runs at on a line, not at ./test's nice for the host tests (where the system allows
# it), and a run whose batch the machine's other work delayed is tried again, up to three: a fault of the
# server's delays every one.
#   pauses_under_load.sh SIMULATOR
set -euo pipefail
simulator=$1
cd "$(dirname "$0")/../.."
mkdir -p build
(
  flock 9
  [ -f build/package/CMakeCache.txt ] || cmake --preset package >/dev/null
  cmake --build --preset package -j "$(nproc)" --target torvactl >/dev/null
) 9>build/package.lock
renice -n 0 -p $$ >/dev/null 2>&1 || true
for attempt in 1 2 3; do
  if python3 tests/station/test_status_clients.py --torvactl build/package/cli/torvactl \
       --sim "$simulator" --pauses StatusBadClientsTests; then
    exit 0
  fi
  echo "pauses_under_load.sh: attempt $attempt failed"
done
exit 1
