#!/usr/bin/env bash
# Builds the project with sanitizers, each in its own build directory, and runs the tests there.
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (build/asan): every target; CTest, then
#         the whole pytest suite against the instrumented extension modules
#   tsan  ThreadSanitizer (build/tsan): the GoogleTest executables under CTest
#   all   both (the default)
# Exits non-zero when a build or a test fails or a sanitizer reports anything.
# Extra arguments after the mode go to pytest in the asan run, e.g. `scripts/sanitize.sh asan -x`.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

mode="${1:-all}"
(($#)) && shift
case "$mode" in
  asan | tsan | all) ;;
  *) echo "usage: scripts/sanitize.sh [asan|tsan|all] [pytest args...]" >&2; exit 2 ;;
esac

bash scripts/setup.sh --deps-only || exit 1

VENV="$ROOT/.venv"
JOBS="${VORN_JOBS:-2}"
# Instrumented code runs several times slower: a test gets this long under CTest (seconds).
CTEST_TIMEOUT=180
# Tests that exhaust memory on purpose: under a sanitizer's allocator a failing `new` aborts
# the process instead of throwing std::bad_alloc, so these cannot pass there.
CTEST_EXCLUDE='Localization\.AHugeCloudThatCannotBeAllocatedDoesNotEndTheWorker'

# configure <build dir> <sanitizers>
# RelWithDebInfo keeps NDEBUG as in the shipped build: pybind11's own debug assertions read the
# Python error state without the interpreter lock on paths that native threads take legitimately.
# The sanitizer option turns the level down to -O1.
configure() {
  "$VENV/bin/cmake" -S . -B "$1" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$VENV/bin/ninja" \
    -DPython_EXECUTABLE="$VENV/bin/python" \
    -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_BUILD_TESTS=ON \
    -DVORN_SANITIZE="$2" \
    -DVORN_TEST_TIMEOUT="$CTEST_TIMEOUT" >/dev/null
}

# AddressSanitizer and ThreadSanitizer reports go to files (<dir>/report.<pid>), so that one from
# a child process whose output a test swallows is still seen; each run starts with an empty
# directory. UndefinedBehaviorSanitizer, combined with AddressSanitizer, always writes to stderr
# and ends the process (halt_on_error), which fails the test.
fresh_report_dir() {
  rm -rf "$1" && mkdir -p "$1"
}

# check_reports <dir> <name>: prints every report and fails if there is any.
check_reports() {
  local files=("$1"/report.*)
  [[ -e ${files[0]} ]] || return 0
  echo "sanitize: $2 reported ${#files[@]} fault(s):" >&2
  local f
  for f in "${files[@]}"; do
    echo "----- $f" >&2
    cat "$f" >&2
  done
  return 1
}

run_asan() {
  local build="$ROOT/build/asan" reports="$ROOT/build/asan/reports" status=0
  echo "sanitize: building with AddressSanitizer and UndefinedBehaviorSanitizer in build/asan"
  configure "$build" address,undefined || return 1
  "$VENV/bin/cmake" --build "$build" -j"$JOBS" || return 1

  local ubsan_options="halt_on_error=1:print_stacktrace=1:suppressions=$ROOT/tests/sanitizers/ubsan.supp"
  local asan_options="halt_on_error=1:check_initialization_order=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/report"

  fresh_report_dir "$reports"
  echo "sanitize: CTest under AddressSanitizer"
  ASAN_OPTIONS="$asan_options:detect_leaks=1" UBSAN_OPTIONS="$ubsan_options" \
    "$VENV/bin/ctest" --test-dir "$build" --output-on-failure -j"$JOBS" \
    --timeout "$CTEST_TIMEOUT" -E "$CTEST_EXCLUDE" || status=1
  check_reports "$reports" "CTest under AddressSanitizer" || status=1

  # The interpreter is not instrumented: the runtime is preloaded into it (with the C++ runtime,
  # so that exceptions are intercepted from the start), Python's allocator is bypassed so that
  # every object is checked, and CPython's own deliberate leaks at exit are not reported.
  local cxx asan_rt stdcxx_rt
  cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  asan_rt="$("$cxx" -print-file-name=libasan.so)"
  stdcxx_rt="$("$cxx" -print-file-name=libstdc++.so.6)"
  if [[ ! -e $asan_rt ]]; then
    echo "sanitize: no AddressSanitizer runtime found ($asan_rt)" >&2
    return 1
  fi

  fresh_report_dir "$reports"
  echo "sanitize: pytest against the instrumented modules in build/asan/python"
  (cd tests && env \
    LD_PRELOAD="$asan_rt:$stdcxx_rt" \
    PYTHONMALLOC=malloc \
    ASAN_OPTIONS="$asan_options:detect_leaks=0" \
    UBSAN_OPTIONS="$ubsan_options" \
    PYTHONPATH="$build/python" \
    VORN_SANITIZE=address,undefined \
    VORN_SANITIZED_MODULES="$build/python" \
    "$VENV/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/tests/python" "$@") || status=1
  check_reports "$reports" "pytest under AddressSanitizer" || status=1
  return $status
}

run_tsan() {
  local build="$ROOT/build/tsan" reports="$ROOT/build/tsan/reports" status=0
  echo "sanitize: building the GoogleTest executables with ThreadSanitizer in build/tsan"
  configure "$build" thread || return 1
  "$VENV/bin/cmake" --build "$build" -j"$JOBS" --target vorn_gtests || return 1

  fresh_report_dir "$reports"
  echo "sanitize: CTest under ThreadSanitizer"
  TSAN_OPTIONS="second_deadlock_stack=1:suppressions=$ROOT/tests/sanitizers/tsan.supp:log_path=$reports/report" \
    "$VENV/bin/ctest" --test-dir "$build" --output-on-failure -j"$JOBS" \
    --timeout "$CTEST_TIMEOUT" -E "$CTEST_EXCLUDE" || status=1
  check_reports "$reports" "CTest under ThreadSanitizer" || status=1
  return $status
}

# timed <name> <command...>: runs the command and says how long it took.
timed() {
  local name="$1" start=$SECONDS rc=0
  shift
  "$@" || rc=1
  echo "sanitize: $name took $((SECONDS - start)) s"
  return $rc
}

status=0
[[ $mode == tsan ]] || timed asan run_asan "$@" || status=1
[[ $mode == asan ]] || timed tsan run_tsan || status=1
exit $status
