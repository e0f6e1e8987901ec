#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer, both halting) and runs each for a bounded time.
#   fuzz/run_fuzzers.sh [SECONDS_PER_TARGET]        (default 30)
# Environment:
#   FUZZ_TARGETS     targets to run (default: all), e.g. "page_map encrypted_open"
#   FUZZ_BUILD_DIR   build directory (default: build/fuzz)
#   FUZZ_JOBS        targets run at once (default 1)
#   SDF_REALFILES    real files that seed the targets too, when the directory exists
#                    (default ../shared/realfiles)
#   CXX              the clang to build with (default clang++-14, else clang++)
# Each target works on a copy of its seeds in FUZZ_BUILD_DIR/fuzz-run/TARGET, with
# its log beside it; a crashing input is kept there as crash-*, leak-* or
# timeout-*. Exits 1 when any target finds something.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
build="$(realpath -m "${FUZZ_BUILD_DIR:-$repo/build/fuzz}")"  # absolute: each target runs in its own folder
jobs="${FUZZ_JOBS:-1}"
realfiles="${SDF_REALFILES:-$repo/../shared/realfiles}"
targets=(${FUZZ_TARGETS:-page_records catalog_row row_decoder open_and_read encrypted_open page_map})
PYTHON="${PYTHON:-python3}"

cxx="${CXX:-}"
if [ -z "$cxx" ]; then
  if command -v clang++-14 >/dev/null 2>&1; then cxx=clang++-14; else cxx=clang++; fi
fi
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzzing skipped: no clang ($cxx) found" >&2
  exit 0
fi

echo "== building the fuzz targets with $cxx"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DSDF_TESTS=ON -DSDF_FUZZ=ON -DSDF_PYTHON=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

seeds="$build/fuzz-seeds"
real_args=()
if [ -d "$realfiles" ]; then real_args=(--realfiles "$realfiles"); fi
"$PYTHON" "$repo/fuzz/make_seed_corpus.py" "$seeds" "${real_args[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

run_one() {
  local target="$1" dir="$build/fuzz-run/$1"
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  cp -r "$seeds/$target/." "$dir/corpus/"
  local status=0
  (cd "$dir" && "$build/fuzz_$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$dir/" corpus >"$dir/log" 2>&1) || status=$?
  local runs rate
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")"
  if [ "$status" -ne 0 ]; then
    echo "FOUND  $target: exit $status, log $dir/log" >&2
    grep -m 5 -E "ERROR|SUMMARY|runtime error|page map:" "$dir/log" >&2 || true
    return 1
  fi
  echo "ok     $target: ${runs:-?} executions, ${rate:-?} per second"
}

echo "== running ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
failed=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
