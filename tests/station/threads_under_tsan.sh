#!/usr/bin/env bash
# The station's boxes on their threads under ThreadSanitizer: builds torvactl
# so in a folder of its own, then runs the several-boxes tests against it, and
# the publishing tests (the publisher's thread beside the boxes'). Any race
# ends torvactl with exit 66, which fails the tests.
#   threads_under_tsan.sh SOURCE_DIR BUILD_DIR SIMULATOR
set -euo pipefail
source_dir=$1 build_dir=$2 simulator=$3
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DTORVA_THREAD_SANITIZE=ON -DTORVA_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target torvactl >/dev/null
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
python3 "$source_dir/tests/station/test_station_boxes.py" --torvactl "$build_dir/cli/torvactl" --sim "$simulator" \
  BoxesInterruptTests FourBoxesTests
exec python3 "$source_dir/tests/broker/test_broker.py" --torvactl "$build_dir/cli/torvactl" --sim "$simulator" \
  PublishTests
