#!/usr/bin/env bash
# Everything a release needs, beyond scripts/run_tests.sh (which builds and tests one wheel):
# the wheels for every CPython version (or those given) and the sdist, each wheel installed and
# tested without a compiler, the sdist built and installed from source, the C++ tests for
# Windows (wine) and aarch64 (qemu), and the macOS compile check. Stops at the first failure.
#
#   bash scripts/release.sh [VERSION...]
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source "$repo/scripts/find_python.sh"
timed() {
  local started=$(date +%s)
  "$@"
  echo "== $* took $(( $(date +%s) - started )) s"
}

timed bash scripts/build_wheels.sh "$@"
for wheel in dist/sdfreader-*manylinux*x86_64.whl; do
  timed bash scripts/test_wheel.sh "$wheel"
done
timed bash scripts/build_wheels.sh --arch aarch64 "$@"

echo "== the sdist, built and installed with a compiler"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python="$(find_python 3.11 || command -v python3)"
"$python" -m venv "$work/venv"
timed "$work/venv/bin/python" -m pip install --quiet dist/sdfreader-*.tar.gz
(cd "$work" && "$work/venv/bin/sdfreader" export "$repo/examples/shop.sdf" -o out && test -s out/manifest.json)

timed bash scripts/test_windows.sh
timed bash scripts/test_aarch64.sh
timed bash scripts/check_macos.sh
echo "== release checks passed; the wheels and the sdist are in dist/"
