#!/usr/bin/env bash
# A unit's batch keeps its pauses, against torvactl built as it ships (the package preset's: no sanitizers):
# a test class run with --pauses, such as the bad clients of test_status_clients.py or the 16 ms latency timer
# of test_station_latency.py.
# ./test builds the preset in its build phase; here it is only brought up to date. The station is measured
# at the priority it runs at on a line, not at ./test's nice for the host tests (where the system allows
# it), and a run whose batch the machine's other work delayed is tried again: a fault of the server's delays
# every one. In ./test's first minutes, with no client at all, 7 batches in 22 had a pause more than 15 ms
# off as the simulator saw it, 4 of them by torvactl's own trace (up to 27 ms). So up to five runs, none
# started after 360 s: a run whose clients were starved takes up to the test's 200 s, and the last still
# ends within ctest's 600 s.
#   pauses_under_load.sh SIMULATOR SCRIPT CLASS
set -euo pipefail
simulator=$1 script=$2 class=$3
cd "$(dirname "$0")/../.."
mkdir -p build
(
  flock 9
  [ -f build/package/CMakeCache.txt ] || cmake --preset package >/dev/null
  cmake --build --preset package -j "$(nproc)" --target torvactl >/dev/null
) 9>build/package.lock
renice -n 0 -p $$ >/dev/null 2>&1 || true
for attempt in 1 2 3 4 5; do
  [ "$attempt" = 1 ] || [ "$SECONDS" -lt 360 ] || break
  if python3 "$script" --torvactl build/package/cli/torvactl --sim "$simulator" --pauses "$class"; then
    exit 0
  fi
  echo "pauses_under_load.sh: attempt $attempt failed"
done
exit 1
