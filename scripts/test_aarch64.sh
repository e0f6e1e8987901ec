#!/usr/bin/env bash
# The C++ tests built for aarch64 Linux with the cross g++ and run under qemu-aarch64 (scripts/cross_tests.sh).
exec bash "$(dirname "${BASH_SOURCE[0]}")/cross_tests.sh" aarch64 "$@"
