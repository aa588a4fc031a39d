#!/usr/bin/env bash
# The batch's pauses against the window's schedule, within ±15 ms, as a controller gets them, with torvactl
# built as it ships (the package preset's, no sanitizers) at a line's priority: a unit programmed while
# clients misbehave at the status server (test_status_clients.py's bad clients), and two behind a USB
# adapter's 16 ms latency timer (test_station_latency.py). ./test runs the same classes for what they decide
# and record; how close the pauses come is the machine's as much as the program's, so it is measured here.
# Each case runs three times and prints each run's pauses and whether they held. Never fails on a figure;
# exit 1 only when the rig cannot run.
#   pauses_bench.sh [RUNS]
set -uo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
simulator=build/host/tools/torva_sim
torvactl=build/package/cli/torvactl
for program in "$simulator" "$torvactl"; do
  [ -x "$program" ] || { echo "pauses_bench.sh: $program is not built" >&2; exit 1; }
done
renice -n 0 -p $$ >/dev/null 2>&1 || true
echo
echo "The batch's pauses within ±15 ms of the schedule, torvactl as it ships ($runs runs a case):"
for case in "tests/station/test_status_clients.py StatusBadClientsTests" \
            "tests/station/test_station_latency.py LatencyTests"; do
  read -r script class <<<"$case"
  held=0
  for ((run = 1; run <= runs; run++)); do
    output=$(python3 "$script" --torvactl "$torvactl" --sim "$simulator" --pauses "$class" 2>&1)
    status=$?
    pauses=$(grep -o "pauses against the schedule: .*" <<<"$output" | tail -1)
    if [ "$status" -eq 0 ]; then
      held=$((held + 1))
      echo "  $class run $run: held; ${pauses:-no pauses printed}"
    else
      echo "  $class run $run: NOT held (exit $status); ${pauses:-no pauses printed}"
      grep -E "^(AssertionError|FAIL|ERROR)" <<<"$output" | head -3 | sed 's/^/      /'
    fi
  done
  echo "  $class: held in $held of $runs runs (target: every run)"
done
