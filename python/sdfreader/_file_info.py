"""What a file is before it is opened as a database: its size, page count and
encryption mode; the package's own exceptions and damage findings."""

from __future__ import annotations

import errno
import os
import stat
from dataclasses import dataclass
from typing import Any, Optional, Union

from _sdfreader import (
    PAGE_SIZE,
    READABLE_ENCRYPTION_MODES,
    DamagedFileError,
    EncryptionMode,
    InvalidPasswordError,
    NotADatabaseError,
)

PathLike = Union[str, "os.PathLike[str]"]


class SdfFileNotFoundError(FileNotFoundError, RuntimeError):
    """No file at the path given (also a `RuntimeError`, as every failure to open is)."""

    def __init__(self, path: str) -> None:
        super().__init__(errno.ENOENT, "no such file", path)

    def __str__(self) -> str:
        return f"no such file: {self.filename}"


class SdfIsADirectoryError(IsADirectoryError, RuntimeError):
    """The path given is a directory (also a `RuntimeError`)."""

    def __init__(self, path: str) -> None:
        super().__init__(errno.EISDIR, "is a directory, not a .sdf file", path)

    def __str__(self) -> str:
        return f"is a directory, not a .sdf file: {self.filename}"


class PasswordRequiredError(RuntimeError):
    """The file is encrypted and no password was given; the message is the native
    reader's "file is password-protected, password required"."""


class TableNotFoundError(KeyError, IndexError):
    """No table of that name, from every lookup of a table by name: a `KeyError`, and
    an `IndexError` as the native reader raises. The message is "no such table: NAME",
    with " (did you mean ...?)" when a name is close; ``table`` is the name asked for."""

    def __init__(self, message: str, table: str) -> None:
        super().__init__(message)
        self.table = table

    def __str__(self) -> str:  # KeyError would show the message quoted
        return str(self.args[0])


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


def damaged_file_error(finding: Any) -> DamagedFileError:
    """The `DamagedFileError` a strict database raises at ``finding``: its message says
    where and what, and ``finding`` is the `Finding` (or native `DamageFinding`) itself."""
    error = DamagedFileError(describe_finding(finding))
    error.finding = finding
    return error


@dataclass(frozen=True)
class Finding:
    """A finding with the attributes of the native `DamageFinding`, for code that
    makes its own (the reader itself records every finding in the native log)."""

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


def check_path(path: str) -> None:
    """Raise `SdfFileNotFoundError` or `SdfIsADirectoryError` for a path that holds no file."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise SdfFileNotFoundError(path) from None
    except OSError:  # no permission, a name too long ...: the reader's own message says so
        return
    if stat.S_ISDIR(mode):
        raise SdfIsADirectoryError(path)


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
