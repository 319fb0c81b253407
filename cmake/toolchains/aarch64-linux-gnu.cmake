# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu). The target's libraries (spdlog, fmt, GoogleTest)
# come from Debian's arm64 packages installed beside the host's (multiarch),
# under /usr/lib/aarch64-linux-gnu. Programs built here run on this machine
# under qemu-aarch64 user emulation: CTest and GoogleTest's test discovery go
# through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The arm64 C library installed by Debian's multiarch (libc6:arm64) provides
# /lib/ld-linux-aarch64.so.1, so the emulator needs no -L prefix.
find_program(VORN_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VORN_QEMU_AARCH64}")

# GCC notes on every std::pair<float, float> argument that its passing changed
# in GCC 10.1; nothing here links code built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
