"""What a file is before it is opened as a database: its size, page count and
encryption mode; the package's own exceptions and damage findings."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Optional, Union

from _sdfreader import PAGE_SIZE, READABLE_ENCRYPTION_MODES, EncryptionMode, InvalidPasswordError

PathLike = Union[str, "os.PathLike[str]"]


class NotADatabaseError(RuntimeError):
    """The file holds neither a page map nor a catalog record: it is no .sdf database."""


class DamagedHeaderError(RuntimeError):
    """The header refuses the file (it names an encryption mode but no password was given,
    or the password does not verify), yet the file's pages read as another mode,
    ``readable_as`` (`EncryptionMode.NONE`: not encrypted), by their check values: the
    header looks damaged. ``allow_damaged=True`` reads the file as its pages say."""

    def __init__(self, message: str, readable_as: EncryptionMode) -> None:
        super().__init__(message)
        self.readable_as = readable_as


class DamagedHeaderPasswordError(DamagedHeaderError, InvalidPasswordError):  # type: ignore[misc]
    """A `DamagedHeaderError` where the password did not verify; also an `InvalidPasswordError`."""


class DamagedFileError(RuntimeError):
    """Raised by a database opened with ``strict=True`` at the first damage found.

    ``finding`` is the `Finding` (or native `DamageFinding`) that stopped the read.
    """

    def __init__(self, finding: Any) -> None:
        super().__init__(describe_finding(finding))
        self.finding = finding


@dataclass(frozen=True)
class Finding:
    """Damage the package itself found (a long value over ``max_value_bytes``); it has
    the attributes of the native `DamageFinding`."""

    kind: str
    message: str
    page: Optional[int] = None
    table: Optional[str] = None
    row: Optional[int] = None


def describe_finding(finding: Any) -> str:
    """One line: where (table, row, page) and what."""
    where = []
    if finding.table is not None:
        where.append(f"table {finding.table}")
    if finding.row is not None:
        where.append(f"row {finding.row}")
    if finding.page is not None:
        where.append(f"page {finding.page}")
    return ": ".join(where + [f"{finding.kind}: {finding.message}"])


def fspath(path: PathLike) -> str:
    return os.fsdecode(os.fspath(path))


def mode_name(mode: EncryptionMode) -> str:
    """The member name, or "unknown (N)" for a value the header holds but no member has."""
    return mode.name if mode.name != "???" else f"unknown ({int(mode)})"


@dataclass(frozen=True)
class FileInfo:
    """What `probe` tells about a file without opening it as a database."""

    path: str
    size: int
    page_count: int
    encryption_mode: EncryptionMode

    @property
    def encrypted(self) -> bool:
        return self.encryption_mode != EncryptionMode.NONE

    @property
    def readable(self) -> bool:
        """Whether this reader can open the file (with the password if encrypted)."""
        return self.encryption_mode in READABLE_ENCRYPTION_MODES

    @property
    def whole_pages(self) -> bool:
        """Whether the size is a whole number of pages, as every .sdf file's is."""
        return self.size % PAGE_SIZE == 0
