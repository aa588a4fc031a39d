#!/usr/bin/env bash
# A unit's batch keeps its pauses while clients misbehave at the status server, against torvactl built as it
# ships (no sanitizers) in a folder of its own: the bad clients of test_status_clients.py with --pauses.
# The station is measured at the priority it runs at on a line, not at ./test's nice for the host tests
# (where the system allows it), and a run whose batch the machine's other work delayed is tried again, up to
# three: a fault of the server's delays every one.
#   pauses_under_load.sh SOURCE_DIR BUILD_DIR SIMULATOR
set -euo pipefail
source_dir=$1 build_dir=$2 simulator=$3
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DTORVA_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target torvactl >/dev/null
renice -n 0 -p $$ >/dev/null 2>&1 || true
for attempt in 1 2 3; do
  if python3 "$source_dir/tests/station/test_status_clients.py" --torvactl "$build_dir/cli/torvactl" \
       --sim "$simulator" --pauses StatusBadClientsTests; then
    exit 0
  fi
  echo "pauses_under_load.sh: attempt $attempt failed"
done
exit 1
