# find_python X.Y: prints the path of a CPython X.Y interpreter, found as pythonX.Y on PATH or
# under pyenv; fails when there is none. Sourced by the wheel scripts.
find_python() {
  local version="$1" candidate
  for candidate in "python$version" "$HOME/.pyenv/versions/$version"*/bin/python3 \
                   /root/.pyenv/versions/"$version"*/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       [ "$("$candidate" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" = "$version" ]; then
      command -v "$candidate"
      return 0
    fi
  done
  return 1
}
