#!/usr/bin/env bash
# A unit's batch keeps its pauses while clients misbehave at the status server, against torvactl built as it
# ships (no sanitizers) in a folder of its own: the bad clients of test_status_clients.py with --pauses.
#   pauses_under_load.sh SOURCE_DIR BUILD_DIR SIMULATOR
set -euo pipefail
source_dir=$1 build_dir=$2 simulator=$3
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DTORVA_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target torvactl >/dev/null
exec python3 "$source_dir/tests/station/test_status_clients.py" --torvactl "$build_dir/cli/torvactl" --sim "$simulator" \
  --pauses StatusBadClientsTests
