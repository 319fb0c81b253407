#!/usr/bin/env bash
# Builds the wheel (scripts/build_wheel.sh) and checks that it stands on its
# own: installed into a fresh venv outside the source tree with only its
# declared dependencies, every module imports and reports the version, a short
# simulated drive runs, and no module needs a shared library from outside the
# wheel other than the C and C++ runtimes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
seconds() { echo "${EPOCHREALTIME/./}"; }  # microseconds
took() { local us=$(($(seconds) - $1)); printf '%d.%d s' $((us / 1000000)) $((us % 1000000 / 100000)); }

t=$(seconds)
bash "$ROOT/scripts/build_wheel.sh" "$WORK/dist" > "$WORK/build.log" 2>&1 || { cat "$WORK/build.log" >&2; exit 1; }
WHEEL="$(ls "$WORK"/dist/*.whl)"
echo "wheel_check: built $(basename "$WHEEL") ($(du -k "$WHEEL" | cut -f1) KiB) in $(took "$t")"

# The same CPython 3.12 as the development venv, without its packages.
BASE_PY="$("$ROOT/.venv/bin/python" -c 'import sys; print(sys._base_executable)')"
"$BASE_PY" -m venv "$WORK/venv"
PY="$WORK/venv/bin/python"
t=$(seconds)
"$PY" -m pip install -q "$WHEEL"
echo "wheel_check: installed with its dependencies in $(took "$t")"

cd "$WORK"  # outside the source tree: only the installed package is importable
"$PY" - <<'PY'
import importlib
import math

names = ["holonomic", "drive", "localization", "velkor", "velkor.foundation", "velkor.hal", "velkor.map",
         "velkor.kinematics", "velkor.odometry", "velkor.sim"]
versions = {name: importlib.import_module(name).__version__ for name in names}
print("wheel_check: versions", versions)
assert len(set(versions.values())) == 1, versions

import drive
import holonomic
import localization
from velkor import foundation, hal, map as vmap, sim

# Two seconds of driving forward at 0.2 m/s at 100 Hz, the localization ticked twice.
calibration = hal.MotorCalibration(ticks_to_rad=2 * math.pi / 8192, vel_lpf_alpha=0.6)
motors = [hal.Motor(port, inverted=port % 2 == 1, calibration=calibration) for port in range(4)]
model = holonomic.MecanumKinematics(*motors, 0.16, 0.18, 0.03)
imu = hal.IMU()
config = drive.ChassisVelocityControlConfig()
for axis in (config.vx, config.vy, config.wz):
    axis.pid = foundation.PidGains(kp=0.3, ki=0.5, kd=0.0)
chassis = drive.Drive(model, config, imu)
table = vmap.WorldMap(width=240.0, height=120.0, segments=[])
world = sim.MecanumSim(*motors, imu, table, sim.SimConfig(wheelbase=0.16, track_width=0.18, wheel_radius=0.03),
                       foundation.Pose(x=0.5, y=0.6, z=0.0, heading=0.0))
loc = localization.Localization(world.odometry, localization.LocalizationConfig(), table, worker=False)
loc.tick()
chassis.set_velocity(foundation.ChassisVelocity(vx=0.2, vy=0.0, wz=0.0))
for _ in range(200):
    chassis.update(0.01)
    world.step(0.01)
chassis.hard_stop()
loc.tick()
travelled = world.true_pose.x - 0.5
estimate = loc.get_pose()
print(f"wheel_check: drove {travelled:.3f} m in {world.time:.2f} s; estimate x={estimate.x:.3f} m")
assert 0.25 < travelled < 0.45, travelled
assert abs(estimate.x - world.true_pose.x) < 0.05, (estimate.x, world.true_pose.x)
PY

# Every shared object of the package: each library it needs is either in the
# wheel or one of the runtimes every Linux with CPython has.
SITE="$("$PY" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"
ALLOWED='^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libpthread\.so\.0|libdl\.so\.2|ld-linux-x86-64\.so\.2|libpython3\.12\.so\.1\.0)$'
status=0
count=0
while IFS= read -r -d '' so; do
  count=$((count + 1))
  while read -r lib; do
    [[ $lib =~ $ALLOWED ]] && continue
    if ! ldd "$so" | grep -F "$lib => $SITE/" >/dev/null; then
      echo "wheel_check: ${so#"$SITE"/} needs $lib from outside the wheel" >&2
      status=1
    fi
  done < <(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if ldd "$so" | grep -q "not found"; then
    echo "wheel_check: ${so#"$SITE"/} has unresolved libraries:" >&2
    ldd "$so" | grep "not found" >&2
    status=1
  fi
done < <(find "$SITE" \( -path "$SITE/numpy*" -o -path "$SITE/pip" \) -prune -o -name '*.so*' -type f -print0)
((count > 0)) || { echo "wheel_check: no shared objects found in the installed package" >&2; exit 1; }
((status == 0)) && echo "wheel_check: $count shared objects need nothing outside the wheel but the C/C++ runtimes"
exit $status
