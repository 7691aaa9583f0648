#!/bin/sh
# Builds the MLS fuzz targets with sanitizers in their own build folder and runs them.
#
#   libs/mls/fuzz/run_fuzz.sh                  the CI run: 1,000,000 inputs per target, seed 1,
#                                              at most 50 seconds each (ctest label "fuzz")
#   libs/mls/fuzz/run_fuzz.sh SECONDS [SEED]   a longer search: SECONDS per target, any seed
#
# Findings are written as crash-* files into the build folder's libs/mls directory; replay one
# with `<target> --iterations 0 FILE`.
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="${VESKET_FUZZ_BUILD_DIR:-$root/build-fuzz}"
cmake -S "$root" -B "$build" -G Ninja -DVESKET_BUILD_SHELL=OFF -DVESKET_BUILD_BENCH=OFF -DVESKET_FUZZ=ON >/dev/null
cmake --build "$build" --target mls_message_fuzz -j"${VESKET_JOBS:-4}"
if [ $# -eq 0 ]; then
  exec ctest --test-dir "$build" -L fuzz --output-on-failure --no-tests=error
fi
seconds="$1"
seed="${2:-1}"
for target in "$build"/libs/mls/*_fuzz; do
  "$target" --seconds "$seconds" --iterations 1000000000000 --seed "$seed" --artifacts "$build/libs/mls" \
    "$root/testdata/mls/messages.json"
done
