"""The shared real files the tests read: their folder (SDF_REALFILES, by default
../shared/realfiles beside the repository) and one test parameter per expected result."""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any

import pytest

REPO = Path(__file__).resolve().parents[2]
REALFILES = Path(os.environ.get("SDF_REALFILES", REPO.parent / "shared" / "realfiles"))


def expected_cases(refused: bool = False) -> list[Any]:
    """One parameter per expected file: those of files that open, or of files that are refused;
    a single skipped parameter when the folder is missing."""
    if not (REALFILES / "expected").is_dir():
        reason = f"real-files folder not found: {REALFILES} (set SDF_REALFILES)"
        return [pytest.param(None, id="no-realfiles", marks=pytest.mark.skip(reason=reason))]
    out = []
    for path in sorted((REALFILES / "expected").glob("*.json")):
        expected = json.loads(path.read_text(encoding="utf-8"))
        if ("refused" in expected) == refused:
            out.append(pytest.param(expected, id=path.stem))
    return out
