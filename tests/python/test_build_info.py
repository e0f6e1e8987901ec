"""The build's report of itself: which compiler made it and which crypto engines it chose here.

The processor's features are read a second way, from the kernel's /proc/cpuinfo, so a build whose
own detection answers "no" on a processor that has the instructions (a silent fall back to the
lookup tables) fails here."""

from __future__ import annotations

import platform
from pathlib import Path

import pytest

import sdfreader


def kernel_flags() -> set[str]:
    cpuinfo = Path("/proc/cpuinfo")
    if platform.machine().lower() not in ("x86_64", "amd64") or not cpuinfo.is_file():
        pytest.skip("the kernel's feature list is read on Linux x86-64 only")
    for line in cpuinfo.read_text().splitlines():
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    pytest.skip("/proc/cpuinfo lists no flags")


def test_the_hardware_engines_are_chosen_where_the_processor_has_them() -> None:
    flags = kernel_flags()
    info = sdfreader.build_info()
    assert info["processor"] == {
        "aes": "aes" in flags and "ssse3" in flags,
        "sha": "sha_ni" in flags and "sse4_1" in flags,
        "avx2": "avx2" in flags,
        "ssse3": "ssse3" in flags,
        "sse4.1": "sse4_1" in flags,
    }
    assert (info["aes"], info["sha256"], info["sha512"]) == (
        "hardware" if info["processor"]["aes"] else "portable",
        "hardware" if info["processor"]["sha"] else "portable",
        "avx2" if info["processor"]["avx2"] else "portable",
    )


def test_the_build_names_its_compiler_and_architecture() -> None:
    info = sdfreader.build_info()
    assert info["compiler"].split()[0] in ("gcc", "clang", "msvc")
    machine = platform.machine().lower()
    assert info["architecture"] == {"amd64": "x86_64", "arm64": "aarch64"}.get(machine, machine)
