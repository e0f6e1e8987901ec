#!/usr/bin/env bash
# Compiles and links the C++ core and its test binary for macOS on Apple silicon and on Intel,
# with zig's clang from PyPI (it carries the macOS C library headers and libc++), and fails on
# any compiler warning in the project's code. Nothing here can run the result: that is left to
# the hosted workflow (.github/workflows/wheels.yml).
#
#   bash scripts/check_macos.sh [TARGET...]     (default aarch64-macos x86_64-macos)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(aarch64-macos x86_64-macos)
jobs="${JOBS:-2}"

tools="$repo/build/wheels/tools"
if ! "$tools/bin/python" -c "import ziglang" >/dev/null 2>&1; then
  echo "== installing zig from PyPI"
  python3 -m venv "$tools"
  "$tools/bin/python" -m pip install --quiet ziglang
fi
gtest=/usr/src/googletest/googletest
if [ ! -f "$gtest/src/gtest-all.cc" ]; then
  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libgtest-dev
fi

status=0
for target in "${targets[@]}"; do
  out="$repo/build/macos-$target"
  rm -rf "$out"
  mkdir -p "$out/obj" "$out/gtest"
  started=$(date +%s)
  # float.h first: the macOS math.h zig carries asks clang's float.h for INFINITY and NAN only,
  # and a float.h met after that leaves FLT_MAX and DBL_MAX (which GoogleTest uses) undefined.
  zig=("$tools/bin/python" -m ziglang c++ -target "$target" -std=c++20 -O1 -include float.h)
  # GoogleTest as it comes, its own warnings not ours to fix.
  for source in gtest-all gtest_main; do
    "${zig[@]}" -w -I "$gtest/include" -I "$gtest" -c "$gtest/src/$source.cc" -o "$out/gtest/$source.o"
  done
  # The project's code with its warning flags; one compiler per source, two at a time.
  export out
  ls src/sdf/domain/*.cpp src/sdf/infrastructure/*.cpp src/sdf/parsing/*.cpp src/sdf/parsing/crypto/*.cpp \
     src/sdf/application/*.cpp tests/cpp/*.cpp |
    xargs -P "$jobs" -I{} sh -c '"$@" -Wall -Wextra -Wpedantic -I src -I tests/cpp -isystem '"$gtest"'/include \
      -c {} -o "$out/obj/$(echo {} | tr / _).o" 2>>"$out/obj/$(echo {} | tr / _).log"' _ "${zig[@]}" ||
    status=1
  cat "$out"/obj/*.log > "$out/compile.log" 2>/dev/null || true
  "${zig[@]}" -o "$out/sdf_tests" "$out"/obj/*.o "$out"/gtest/*.o 2>>"$out/compile.log" || status=1
  warnings=$(grep -c "warning:" "$out/compile.log" || true)
  errors=$(grep -c "error:" "$out/compile.log" || true)
  if [ -f "$out/sdf_tests" ]; then kind="$(file -b "$out/sdf_tests" | cut -d, -f1)"; else kind="not linked"; fi
  echo "== $target: $kind; $warnings warnings, $errors errors, $(( $(date +%s) - started )) s"
  if [ "$warnings" -gt 0 ] || [ "$errors" -gt 0 ]; then
    grep -E "warning:|error:" "$out/compile.log" | head -n 40
    status=1
  fi
done
exit "$status"
