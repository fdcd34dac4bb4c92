#!/bin/sh
# Long-list loading benchmark (run by hand, not a test):
#   bench/load-lists.sh [BUILD_DIR] [ENTRIES]
# Loads a project of ENTRIES titles, a project whose one title holds ENTRIES
# chapters, and a template whose one block holds ENTRIES graphics (default
# 100,000 each), and prints the time of each load. All three are refused or
# cut at the disc's limits; the goal is well under a second each.
set -eu
build=$(realpath "${1:-build/default}")
tests="$build/tests/kf_model_tests"
[ -x "$tests" ] || { echo "build kf_model_tests first ($tests)" >&2; exit 1; }
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
KF_BENCH_ENTRIES="${2:-100000}" "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='LoadLimitsBench.DISABLED_LongLists' 2>&1 | grep -E '^(titles|chapters|graphics)'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
