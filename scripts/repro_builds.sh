#!/usr/bin/env bash
# Builds the filter and map geometry tests with other code generation than the
# release build and runs the tests that compare results bit for bit:
#   build/repro-native    GCC with -march=native (fused multiply-add, wider vectors)
#   build/repro-clang     Debian's Clang
#   build/repro-portable  GCC without the code chosen at run time for wider
#                         vectors (VORN_PORTABLE_ONLY): what a processor
#                         without AVX runs
# Every build must reproduce the recorded clouds exactly. Only the native test
# executable is built, incrementally. Exits non-zero when anything fails.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
[[ -x .venv/bin/cmake ]] || bash scripts/setup.sh || exit 1

if ! command -v clang++ >/dev/null 2>&1; then
  echo "repro: installing Debian package clang"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang >/dev/null || exit 1
fi

TARGET=vorn_localization_tests
# The reference runs of the filter, everything the map geometry computes, and
# the index and the scoring of a cloud against the linear scans.
FILTER='*GoldenRun.*:MapGeometry.*:*DistanceToSegment.*:*HitTest.*:*SurfaceIndexAgreement.*:*CloudScore.*'

status=0
repro() {
  local dir=$1 log
  shift
  echo "repro: $dir"
  # Configured once; the build reconfigures by itself when a CMake file changes.
  if ! log=$({ [[ -f $dir/build.ninja ]] ||
               .venv/bin/cmake -S . -B "$dir" -G Ninja -DCMAKE_MAKE_PROGRAM="$ROOT/.venv/bin/ninja" \
                 -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON -DPython_EXECUTABLE="$ROOT/.venv/bin/python" \
                 -Dpybind11_DIR="$(.venv/bin/python -m pybind11 --cmakedir)" "$@"; } 2>&1 &&
             .venv/bin/cmake --build "$dir" -j2 --target "$TARGET" 2>&1); then
    echo "$log"
    status=1
    return
  fi
  "$dir/tests/cpp/localization/$TARGET" --gtest_filter="$FILTER" --gtest_brief=1 || status=1
}

repro build/repro-native -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-march=native
repro build/repro-clang -DCMAKE_CXX_COMPILER=clang++
repro build/repro-portable -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-DVORN_PORTABLE_ONLY
exit $status
