#!/usr/bin/env bash
# Builds the C++ core and its tests for another system and runs them there through an emulator:
#
#   bash scripts/cross_tests.sh windows    # mingw-w64 g++, run under wine
#   bash scripts/cross_tests.sh aarch64    # aarch64-linux-gnu g++, run under qemu-aarch64
#
# (scripts/test_windows.sh and scripts/test_aarch64.sh call this.) Every GoogleTest case runs, in
# one process, then each fuzz replay target over its seed corpus and its fixed mutations. The
# toolchains and emulators come from Debian; GoogleTest is built from the sources libgtest-dev
# ships. No sanitizers here (neither toolchain has them working under its emulator): the native
# run of scripts/run_tests.sh has them. Exits non-zero when anything fails.
set -euo pipefail

system="${1:?usage: cross_tests.sh windows|aarch64}"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build/cross-$system"
jobs="${JOBS:-2}"

case "$system" in
  windows)
    packages=(g++-mingw-w64-x86-64-posix wine64 libgtest-dev)
    compiler=x86_64-w64-mingw32-g++-posix
    c_compiler=x86_64-w64-mingw32-gcc-posix
    cmake_system=Windows
    processor=x86_64
    root=/usr/x86_64-w64-mingw32
    exe=.exe
    # One static executable: no DLLs of the toolchain to hand to wine.
    link_flags="-static"
    # The 128-bit integer of compilers without one (MSVC), in place of mingw's built-in one.
    cxx_flags="-O1 -DSDF_PORTABLE_INT128"
    ;;
  aarch64)
    packages=(g++-aarch64-linux-gnu qemu-user libgtest-dev)
    compiler=aarch64-linux-gnu-g++
    c_compiler=aarch64-linux-gnu-gcc
    cmake_system=Linux
    processor=aarch64
    root=/usr/aarch64-linux-gnu
    exe=
    link_flags=""
    cxx_flags="-O1"
    ;;
  *) echo "unknown system: $system (windows or aarch64)" >&2; exit 2 ;;
esac

missing=()
command -v "$compiler" >/dev/null 2>&1 || missing+=("${packages[0]}")
[ "$system" != windows ] || command -v wine >/dev/null 2>&1 || [ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
[ "$system" != aarch64 ] || command -v qemu-aarch64 >/dev/null 2>&1 || missing+=(qemu-user)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(libgtest-dev)
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "== installing from Debian: ${missing[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$system" = windows ]; then
  if command -v wine >/dev/null 2>&1; then emulator=(wine); else emulator=(/usr/lib/wine/wine64); fi
  export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
else
  emulator=(qemu-aarch64 -L "$root")
fi

mkdir -p "$build"
toolchain="$build/toolchain.cmake"
cat > "$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME $cmake_system)
set(CMAKE_SYSTEM_PROCESSOR $processor)
set(CMAKE_C_COMPILER $c_compiler)
set(CMAKE_CXX_COMPILER $compiler)
set(CMAKE_FIND_ROOT_PATH $root $build/gtest-install)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "$link_flags")
EOF

started=$(date +%s)
if [ ! -f "$build/gtest-install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for $system"
  cmake -S /usr/src/googletest -B "$build/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$build/gtest-install" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build/gtest" -j"$jobs"
  cmake --install "$build/gtest" >/dev/null
fi

echo "== the core and its tests for $system"
# Test discovery is left to ctest time, since the build machine cannot run the test binary.
# -O1: most of the optimiser's transformations, at a fraction of the compile time of -O2.
cmake -S "$repo" -B "$build/sdf" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="$cxx_flags" \
  -DSDF_PYTHON=OFF -DSDF_TESTS=ON -DGTest_DIR="$build/gtest-install/lib/cmake/GTest" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DCMAKE_CROSSCOMPILING_EMULATOR="$(IFS=';'; echo "${emulator[*]}")" \
  >/dev/null
cmake --build "$build/sdf" -j"$jobs"
echo "== built in $(( $(date +%s) - started )) s"

status=0
cd "$build/sdf"
export SDF_REALFILES="${SDF_REALFILES:-$repo/../shared/realfiles}"
echo "== GoogleTest cases under ${emulator[0]}"
started=$(date +%s)
"${emulator[@]}" "./sdf_tests$exe" --gtest_brief=1 2>&1 | tee "$build/sdf_tests.log" | tail -n 30 || true
grep -q '^\[  PASSED  \]' "$build/sdf_tests.log" && ! grep -q '^\[  FAILED  \]' "$build/sdf_tests.log" || status=1
echo "== $(grep -E '^\[  PASSED  \]|^\[  FAILED  \] [0-9]|^\[  SKIPPED \] [0-9]' "$build/sdf_tests.log" | tr '\n' ' ')in $(( $(date +%s) - started )) s"

for replay in replay_*"$exe"; do
  name="${replay%"$exe"}"
  corpus="fuzz_corpus/${name#replay_}"
  [ -d "$corpus" ] || { echo "== $name: no corpus at $corpus"; status=1; continue; }
  started=$(date +%s)
  if "${emulator[@]}" "./$replay" "$corpus" > "$build/$name.log" 2>&1; then
    echo "== $name: passed in $(( $(date +%s) - started )) s ($(tail -n 1 "$build/$name.log"))"
  else
    echo "== $name: FAILED"; tail -n 20 "$build/$name.log"; status=1
  fi
done
exit "$status"
