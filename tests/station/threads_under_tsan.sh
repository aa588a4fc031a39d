#!/usr/bin/env bash
# Runs a test script against torvactl built under ThreadSanitizer by the tsan
# preset, for the station's boxes on their threads: any race ends torvactl with
# exit 66, which fails the test. ./test builds the preset in its build phase;
# here it is only brought up to date (nothing to do after ./test), so a test
# run on its own never meets a stale torvactl.
#   threads_under_tsan.sh SCRIPT --torvactl build/tsan/cli/torvactl --sim SIMULATOR [unittest arguments]
set -euo pipefail
cd "$(dirname "$0")/../.."
mkdir -p build
# One build at a time: the tests that use it start side by side.
(
  flock 9
  [ -f build/tsan/CMakeCache.txt ] || cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$(nproc)" >/dev/null
) 9>build/tsan.lock
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
exec python3 "$@"
