#!/bin/sh
# Builds the MLS fuzz targets (sanitizer builds, part of the normal build folder) and runs them.
#
#   libs/mls/fuzz/run_fuzz.sh                  the CI run: 1,000,000 inputs per target, seed 1,
#                                              at most 50 seconds each (ctest label "fuzz")
#   libs/mls/fuzz/run_fuzz.sh SECONDS [SEED]   a longer search: SECONDS per target, any seed
#
# BUILD_DIR names the build folder (default: build/). Findings are written as crash-* files into the
# build folder's libs/mls directory; replay one with `<target> --iterations 0 FILE`.
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="${BUILD_DIR:-$root/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=""
for src in "$root"/libs/mls/fuzz/*_fuzz.cpp; do
  targets="$targets $(basename "$src" .cpp)"
done
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"${VESKET_JOBS:-4}"
if [ $# -eq 0 ]; then
  exec ctest --test-dir "$build" -L fuzz --output-on-failure --no-tests=error
fi
seconds="$1"
seed="${2:-1}"
for target in $targets; do
  "$build/libs/mls/$target" --seconds "$seconds" --iterations 1000000000000 --seed "$seed" \
    --artifacts "$build/libs/mls" "$root/testdata/mls/messages.json"
done
