#!/usr/bin/env bash
# Shows that a built wheel works where nothing can be built:
#
#   bash scripts/test_wheel.sh dist/sdfreader-...-cp311-cp311-manylinux...whl
#
# A fresh venv of the wheel's Python, a PATH on which no compiler and no CMake can be found, the
# test tools installed from PyPI as binary wheels only, the wheel itself installed with
# --no-index, then the Python tests run from a copy of the tests that holds no package sources
# (they import the installed package; this is checked), and the README's main command.
set -euo pipefail

wheel="$(cd "$(dirname "${1:?usage: test_wheel.sh WHEEL}")" && pwd)/$(basename "$1")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$repo/scripts/find_python.sh"

tag="$(basename "$wheel" | cut -d- -f3)"   # cp311
version="${tag#cp}"
version="${version:0:1}.${version:1}"
python="$(find_python "$version")" || { echo "no Python $version for $wheel" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/sdfreader-wheel-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Every program on PATH except compilers, linkers' drivers and build systems.
mkdir "$work/bin"
IFS=: read -r -a path_dirs <<< "$PATH"
for dir in "${path_dirs[@]}"; do
  [ -d "$dir" ] || continue
  for program in "$dir"/*; do
    name="$(basename "$program")"
    case "$name" in
      cc|c++|cpp|c89|c99|*gcc*|*g++*|*clang*|*-cc|*-c++|cmake*|ctest|cpack|ninja*|zig|make|gmake|*mingw*) continue ;;
    esac
    [ -x "$program" ] && [ ! -e "$work/bin/$name" ] && ln -s "$program" "$work/bin/$name"
  done
done
export PATH="$work/venv/bin:$work/bin"
for tool in cc gcc g++ c++ clang clang++ cmake ninja zig; do
  if command -v "$tool" >/dev/null 2>&1; then echo "$tool is still on PATH" >&2; exit 1; fi
done
echo "== no compiler or CMake on PATH"

"$python" -m venv "$work/venv"
pip=("$work/venv/bin/python" -m pip --disable-pip-version-check)
"${pip[@]}" install --quiet --only-binary :all: pytest cryptography mypy typing_extensions pandas tqdm pyarrow
"${pip[@]}" install --no-index "$wheel"

# The tests and what they read, without python/ or src/.
mkdir "$work/tree" "$work/tree/scripts"
cp -r "$repo/tests" "$repo/examples" "$repo/README.md" "$repo/pyproject.toml" "$work/tree/"
cp "$repo/scripts/make_example.py" "$work/tree/scripts/"
cd "$work/tree"
python -c '
import sys, sdfreader, _sdfreader
site = sys.argv[1]
for module in (sdfreader, _sdfreader):
    assert module.__file__.startswith(site), f"{module.__name__} imported from {module.__file__}"
print("== sdfreader", sdfreader.__version__, "from", sdfreader.__file__)
info = sdfreader.build_info()
print("== build:", info)
# Where the processor has the instructions, the wheel must use them: a compiler whose feature
# probe always answers no would quietly leave it on the table-driven paths.
cpu = info["processor"]
expected = {"aes": "hardware" if cpu["aes"] else "portable",
            "sha256": "hardware" if cpu["sha"] else "portable",
            "sha512": "avx2" if cpu["avx2"] else "portable"}
chosen = {engine: info[engine] for engine in expected}
assert chosen == expected, f"engines {chosen}, but this processor calls for {expected}"
with open("/proc/cpuinfo") as f:
    flags = set(f.read().split())
for feature, flag in (("aes", "aes"), ("sha", "sha_ni"), ("avx2", "avx2")):
    assert cpu[feature] == (flag in flags), f"{feature}: module says {cpu[feature]}, /proc/cpuinfo says {flag in flags}"
print("== engines:", chosen)
' "$work/venv/lib/"
export SDF_REALFILES="${SDF_REALFILES:-$repo/../shared/realfiles}"
python -m pytest -q -p no:cacheprovider tests/python

echo "== the README's main command"
sdfreader export examples/shop.sdf -o out/
test -s out/manifest.json
ls out
echo "== $(basename "$wheel") works without a compiler"
