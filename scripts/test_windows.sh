#!/usr/bin/env bash
# The C++ tests built for Windows with mingw-w64 and run under wine (scripts/cross_tests.sh).
exec bash "$(dirname "${BASH_SOURCE[0]}")/cross_tests.sh" windows "$@"
