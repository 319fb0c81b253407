#!/usr/bin/env bash
# The native code on 64-bit ARM, the robot controllers' processor: cross-builds
# every native target (libraries and GoogleTest programs, without Python) for
# aarch64 in build/arm64, runs the GoogleTest suite under qemu-aarch64 user
# emulation, then replays the main job's localization, recorded by this
# machine's build, on the ARM build: every estimate must come out bit for bit.
# Installs what it needs (Debian's cross compiler, qemu-user, the arm64
# packages of spdlog, fmt and GoogleTest beside the host's); configures once
# and builds incrementally. Exits non-zero when anything fails.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
bash scripts/setup.sh --deps-only || exit 1

BUILD=build/arm64
# Emulated code runs several times slower: a test gets this long under CTest (seconds).
CTEST_TIMEOUT=300
# Death tests in the "threadsafe" style re-execute the test program, and the
# kernel runs an ARM program only through qemu registered in binfmt_misc, a
# machine-wide setting this script leaves alone (hence no qemu-user-binfmt).
CTEST_EXCLUDE='ShutdownGuardDeathTest\.(NormalExit|AbortSwitches|FaultSwitches)|ShutdownGuardSignalDeathTest'

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
HOST_PACKAGES=(g++-aarch64-linux-gnu qemu-user)
TARGET_PACKAGES=(libspdlog-dev:arm64 libfmt-dev:arm64 libgtest-dev:arm64)
missing=()
for p in "${HOST_PACKAGES[@]}" "${TARGET_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "arm64: installing Debian packages: ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx arm64 || $SUDO dpkg --add-architecture arm64 || exit 1
  $SUDO apt-get update -qq || exit 1
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    exit 1
fi

echo "arm64: building the native targets for aarch64 in $BUILD"
SECONDS=0
# Configured once; the build reconfigures by itself when a CMake file changes.
if ! log=$({ [[ -f $BUILD/build.ninja ]] ||
             .venv/bin/cmake -S . -B "$BUILD" -G Ninja -DCMAKE_MAKE_PROGRAM="$ROOT/.venv/bin/ninja" \
               -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/aarch64-linux-gnu.cmake" \
               -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_PYTHON=OFF -DVORN_BUILD_TESTS=ON \
               -DVORN_TEST_TIMEOUT="$CTEST_TIMEOUT"; } 2>&1 &&
           .venv/bin/cmake --build "$BUILD" -j"${VORN_JOBS:-2}" 2>&1); then
  echo "$log" | tail -n 60 >&2
  echo "arm64: the build failed" >&2
  exit 1
fi
echo "arm64: built (${SECONDS}s)"

status=0
echo "arm64: the GoogleTest suite under qemu-aarch64"
SECONDS=0
.venv/bin/ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout "$CTEST_TIMEOUT" -E "$CTEST_EXCLUDE" || status=1
echo "arm64: tests run (${SECONDS}s)"

echo "arm64: the main job's localization, recorded here and replayed on the ARM build"
if bash scripts/run.sh --sim-time --record "$BUILD/main_job.jsonl" --output "$BUILD/main_job.png" \
    >"$BUILD/main_job.log" 2>&1; then
  qemu-aarch64 "$BUILD/tests/cpp/localization/vorn_replay_check" "$BUILD/main_job.jsonl" || status=1
else
  tail -n 30 "$BUILD/main_job.log" >&2
  status=1
fi
exit $status
