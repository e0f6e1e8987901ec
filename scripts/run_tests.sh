#!/usr/bin/env bash
# The one test command: installs what the tests need when it is missing,
# installs the package, runs the C++ suite under the sanitizers, then pytest, then builds one
# wheel and tests it without a compiler (WHEEL_PYTHON, default 3.11; 0 skips it), then every
# fuzz target for a short while (FUZZ_SECONDS each, 0 skips them), then the benchmark at its
# tiny size (only to keep it working: its numbers mean nothing there).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
PYTHON="${PYTHON:-python}"

# libgtest-dev for the C++ tests; sqlite3, the shell the benchmark compares export with;
debian=()
[ -f /usr/include/gtest/gtest.h ] || debian+=(libgtest-dev)
command -v sqlite3 >/dev/null 2>&1 || debian+=(sqlite3)
# clang and its libFuzzer runtime for the fuzz targets
command -v clang++-14 >/dev/null 2>&1 || debian+=(clang-14)
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || debian+=(libclang-rt-14-dev)
# postgresql: the schema and data scripts are loaded into a throw-away server; where it
# cannot be installed those tests skip, saying so
compgen -G "/usr/lib/postgresql/*/bin/initdb" >/dev/null || debian+=(postgresql)
# Java for the Spark data source's tests (Spark 4 runs on Java 17); they skip without it
command -v java >/dev/null 2>&1 || debian+=(openjdk-17-jre-headless)
if [ "${#debian[@]}" -gt 0 ]; then
  echo "== installing from Debian: ${debian[*]}"
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${debian[@]}" || {
    echo "== could not install all of ${debian[*]}; trying one by one"
    for package in "${debian[@]}"; do
      DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" || echo "== $package not installed"
    done
  }
fi

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja)
for module in pytest cryptography mypy pandas tqdm; do
  "$PYTHON" -c "import $module" >/dev/null 2>&1 || missing+=("$module")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "== installing from PyPI: ${missing[*]}"
  "$PYTHON" -m pip install "${missing[@]}"
fi
# the columnar tests: Arrow, Polars, DuckDB, a local Dask cluster and Spark; each skips with
# the reason when its package cannot be installed here
columnar=()
for pair in pyarrow:pyarrow polars:polars duckdb:duckdb dask.dataframe:"dask[dataframe]" distributed:distributed \
            pyspark:"pyspark>=4.0"; do
  "$PYTHON" -c "import ${pair%%:*}" >/dev/null 2>&1 || columnar+=("${pair#*:}")
done
if [ "${#columnar[@]}" -gt 0 ]; then
  echo "== installing from PyPI: ${columnar[*]}"
  "$PYTHON" -m pip install "${columnar[@]}" || echo "== not installed (their tests skip): ${columnar[*]}"
fi

echo "== installing the package"
"$PYTHON" -m pip install ".[test]"

echo "== C++ tests"
cmake -S "$repo" -B "$repo/build/ci-cpp" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSDF_PYTHON=OFF -DSDF_TESTS=ON -DSDF_SANITIZE=ON
cmake --build "$repo/build/ci-cpp" -j2
(cd "$repo/build/ci-cpp" && ctest --output-on-failure -j2)

echo "== Python tests"
export SDF_REALFILES="${SDF_REALFILES:-$repo/../shared/realfiles}"
"$PYTHON" -m pytest tests/python

echo "== one wheel, built with zig for glibc 2.17 and tested where nothing can be built"
# The other versions, aarch64, Windows and macOS are the release script's (scripts/release.sh).
# WHEEL_PYTHON=0 skips this step.
WHEEL_PYTHON="${WHEEL_PYTHON:-3.11}"
if [ "$WHEEL_PYTHON" = 0 ]; then
  echo "wheel skipped: WHEEL_PYTHON=0"
else
  wheel_dist="$repo/build/ci-dist"
  rm -rf "$wheel_dist"
  started=$(date +%s)
  DIST_DIR="$wheel_dist" bash scripts/build_wheels.sh "$WHEEL_PYTHON"
  echo "== wheel built in $(( $(date +%s) - started )) s"
  started=$(date +%s)
  bash scripts/test_wheel.sh "$wheel_dist"/sdfreader-*-cp"${WHEEL_PYTHON/./}"-*manylinux*.whl
  echo "== wheel tested in $(( $(date +%s) - started )) s"
fi

echo "== fuzz targets"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"
if [ "$FUZZ_SECONDS" -le 0 ]; then
  echo "fuzz targets skipped: FUZZ_SECONDS=$FUZZ_SECONDS"
elif ! command -v clang++-14 >/dev/null 2>&1 ||
     ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz targets skipped: clang-14 or libclang-rt-14-dev could not be installed"
else
  CXX=clang++-14 PYTHON="$PYTHON" FUZZ_BUILD_DIR="$repo/build/ci-fuzz" "$repo/fuzz/run_fuzzers.sh" "$FUZZ_SECONDS"
fi

echo "== benchmark, tiny size"
"$PYTHON" bench/run.py --size tiny
if "$PYTHON" -c "import pyarrow" >/dev/null 2>&1; then
  "$PYTHON" bench/arrow.py --size tiny --reps 1
fi
