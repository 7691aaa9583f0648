# The Windows build of the portable parts and its tests under Wine. Sourced by scripts/test and
# scripts/test-windows (bash), with $root set.
#
#   vesket_windows_build    the Windows dependencies (scripts/lib/windows-deps.sh), then the MLS library,
#                           the core, the shell layer, the dispatcher and vesket-core-host, and their test
#                           programs cross-compiled into $vesket_windows_build_dir
#   vesket_windows_tests    runs each test program of that build once under Wine; counts the test cases
#                           into vesket_windows_passed, _failed and _skipped
#   vesket_windows_stage    both, ending with the line "N passed, N failed, N skipped" (scripts/test's stage)

source "$root/scripts/lib/windows-deps.sh"

vesket_windows_build_dir="${VESKET_WINDOWS_BUILD_DIR:-$root/build-windows}"

vesket_windows_build() {
  local t0=$SECONDS
  vesket_windows_deps || return 1
  echo "windows: dependencies ready ($((SECONDS - t0))s)"
  mkdir -p "$vesket_windows_build_dir"
  cmake -S "$root" -B "$vesket_windows_build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" -DVESKET_MINGW_DEPS="$VESKET_MINGW_DEPS" \
    -DVESKET_PORTABLE_ONLY=ON >"$vesket_windows_build_dir/configure.log" 2>&1 || {
    cat "$vesket_windows_build_dir/configure.log"
    return 1
  }
  cmake --build "$vesket_windows_build_dir" -j"${BUILD_JOBS:-$(nproc)}" || return 1
  echo "windows: build done ($((SECONDS - t0))s)"
}

# A Wine prefix of its own under the build folder, made once, quietly: no Mono or Gecko installer
# prompts (nothing here needs .NET or a browser engine) and no debug chatter.
vesket_windows_wine_env() {
  export WINEPREFIX="${VESKET_WINEPREFIX:-$vesket_windows_build_dir/wine}"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  if [[ ! -f $WINEPREFIX/.ready ]]; then
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
    # Without a display Wine still runs console programs; the prefix's set-up only needs no prompt.
    wineboot --init >"$WINEPREFIX.boot.log" 2>&1 || { cat "$WINEPREFIX.boot.log"; return 1; }
    wineserver --wait
    touch "$WINEPREFIX/.ready"
  fi
}

# The test programs ctest knows in the Windows build: "name<TAB>program<TAB>display" lines, display being
# 1 for a program labelled "display" (it opens windows and a notification-area icon). Each is a
# GoogleTest program (vesket_test registers one ctest test per program when cross-compiling); it is run
# with no argument of its own, and its cases are counted from GoogleTest's summary.
vesket_windows_test_programs() {
  ctest --test-dir "$vesket_windows_build_dir" --show-only=json-v1 | python3 -c '
import json, sys
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    program = next((c for c in command if c.endswith(".exe")), None)
    labels = next((p.get("value") or [] for p in test.get("properties") or [] if p.get("name") == "LABELS"), [])
    if program:
        print(test["name"] + "\t" + program + "\t" + ("1" if "display" in labels else "0"))
'
}

vesket_windows_passed=0 vesket_windows_failed=0 vesket_windows_skipped=0

vesket_windows_tests() {
  local passed=0 failed=0 skipped=0 name program display log rc p f s t0
  vesket_windows_passed=0 vesket_windows_failed=1 vesket_windows_skipped=0
  vesket_windows_wine_env || { echo "windows: the Wine prefix could not be made"; return 1; }
  local programs
  programs="$(vesket_windows_test_programs)"
  if [[ -z $programs ]]; then
    echo "windows: no test program in $vesket_windows_build_dir"
    return 1
  fi
  # Each program once, with all its cases, one after another: on two cores a second Wine process
  # beside the first would only make both slower.
  while IFS=$'\t' read -r name program display; do
    log="$vesket_windows_build_dir/$name.wine.log"
    t0=$SECONDS
    # A hung program is ended (and counted as a failure) after 30 minutes, far beyond a slow machine's
    # need (about 20 s on two busy cores).
    if [[ $display == 1 ]]; then
      # Its own virtual display with a window manager (and no system tray, so Wine shows its own tray
      # window). Wine's server keeps the display it first saw: it is ended before and after.
      wineserver --kill >/dev/null 2>&1 || true
      (cd "$(dirname "$program")" && timeout -k 30 1800 xvfb-run -a -s "-screen 0 1920x1080x24" \
        bash "$root/scripts/with-desktop-session" wine "$program" --gtest_color=no) >"$log" 2>&1 </dev/null
      rc=$?
      wineserver --kill >/dev/null 2>&1 || true
    else
      (cd "$(dirname "$program")" && timeout -k 30 1800 wine "$program" --gtest_color=no) >"$log" 2>&1 </dev/null
      rc=$?
    fi
    p=$(grep -E '^\[  PASSED  \] [0-9]+ test' "$log" | tail -1 | awk '{print $4}')
    f=$(grep -E '^\[  FAILED  \] [0-9]+ test' "$log" | tail -1 | awk '{print $4}')
    s=$(grep -E '^\[  SKIPPED \] [0-9]+ test' "$log" | tail -1 | awk '{print $4}')
    p=${p:-0} f=${f:-0} s=${s:-0}
    # A program that ended without its summary (a crash, a hang cut short) is one failure more.
    if [[ $rc -ne 0 && $f -eq 0 ]]; then f=1; fi
    if ! grep -qE '^\[==========\] [0-9]+ tests? from .* ran' "$log" && [[ $f -eq 0 ]]; then f=1; fi
    echo "windows: $name: $p passed, $f failed, $s skipped ($((SECONDS - t0))s)"
    if [[ $f -ne 0 ]]; then
      grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sort -u
      tail -n 60 "$log"
    fi
    grep -E '^\[  SKIPPED \] [A-Za-z][^ ]*$' "$log" | sort -u | sed 's/^/windows:   /'
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  done <<<"$programs"
  wineserver --kill >/dev/null 2>&1 || true
  vesket_windows_passed=$passed vesket_windows_failed=$failed vesket_windows_skipped=$skipped
  [[ $failed -eq 0 ]]
}

vesket_windows_summary() {
  echo "$vesket_windows_passed passed, $vesket_windows_failed failed, $vesket_windows_skipped skipped"
  [[ $vesket_windows_failed -eq 0 ]]
}

vesket_windows_stage() {
  if ! vesket_windows_build; then
    echo "windows build failed"
    echo "0 passed, 1 failed"
    return 1
  fi
  vesket_windows_tests
  vesket_windows_summary
}
