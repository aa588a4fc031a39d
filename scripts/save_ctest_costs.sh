#!/usr/bin/env bash
# Saves each preset's test times from its last runs (ctest's CTestCostData.txt) into tests/ctest_costs/,
# for the tests that still exist. ./test starts a fresh build's first run from them, the longest tests
# first, as ctest orders its later runs by their own times. Run after a ./test when tests have changed.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in host fuzz windows; do
  costs=build/$preset/Testing/Temporary/CTestCostData.txt
  [ -f "$costs" ] || { echo "no test times in build/$preset: run ./test first" >&2; exit 1; }
  names=$(ctest --preset "$preset" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  # "NAME RUNS AVERAGE" lines, taken as one run each; the failed tests after "---" are not kept.
  sed '/^---$/,$d' "$costs" | sort | join - <(echo "$names") | awk '{print $1, 1, $3}' \
    | sort -k3,3gr >"tests/ctest_costs/$preset.txt"
  echo "---" >>"tests/ctest_costs/$preset.txt"
  saved=$(($(wc -l <"tests/ctest_costs/$preset.txt") - 1))
  echo "tests/ctest_costs/$preset.txt: $saved of $(echo "$names" | wc -l) tests"
done
