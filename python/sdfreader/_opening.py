"""Opening a file: what its header tells before it opens (`probe`), and the native
database over it, with the header's refusals told apart from a damaged header."""

from __future__ import annotations

from typing import Any, Optional, Union

from _sdfreader import (
    PASSWORD_REQUIRED_MESSAGE,
    FileProbe,
    InvalidPasswordError,
    SqlceDatabase,
    UnsupportedEncryptionModeError,
)

from ._file_info import (
    DamagedHeaderError,
    DamagedHeaderPasswordError,
    FileInfo,
    NotADatabaseError,
    PasswordRequiredError,
    PathLike,
    check_path,
    fspath,
    mode_name,
)


def _refused_by_header(exc: BaseException) -> bool:
    """Whether opening was refused by what the header says: a password needed, a password
    that does not verify, or (mode 2) a password refused as the mode."""
    if isinstance(exc, (InvalidPasswordError, UnsupportedEncryptionModeError)):
        return True
    return isinstance(exc, RuntimeError) and str(exc) == PASSWORD_REQUIRED_MESSAGE


def probe(path: PathLike) -> FileInfo:
    """Tell a file's encryption mode, size and page count; needs no password.

    Reads only the header page. Raises `RuntimeError` when the file cannot be
    opened or is shorter than one page.
    """
    path = fspath(path)
    check_path(path)
    return _info(path, FileProbe(path))


def probe_bytes(data: bytes, name: str = "<memory>") -> FileInfo:
    """`probe` for a file image held in memory; ``name`` stands for its path."""
    return _info(name, FileProbe.from_bytes(data, name))


def _info(path: str, header: FileProbe) -> FileInfo:
    return FileInfo(path=path, size=header.size, page_count=header.page_count, encryption_mode=header.encryption_mode)


def open_native(
    path: str, data: Optional[bytes], password: Optional[str], *, strict: bool, max_value_bytes: Optional[int],
    allow_damaged: bool,
) -> SqlceDatabase:
    """The native database over the file at ``path`` (or the image ``data``, ``path``
    standing for it). A header that refuses the file while its pages read as another
    encryption mode raises `DamagedHeaderError`, or with ``allow_damaged`` is read as
    the pages say."""
    try:
        return _open_as_header_says(path, data, password, strict, max_value_bytes)
    except (RuntimeError, ValueError) as exc:
        if not _refused_by_header(exc):
            raise
        source: Union[str, bytes] = data if data is not None else path
        mode = SqlceDatabase.pages_read_as(source, password or "")
        if mode is None:
            raise
        if allow_damaged:
            native = SqlceDatabase.open_as(source, password or "", mode)
            if native.layout == "plain" and native.catalog_record_count == 0:
                raise NotADatabaseError(f"not a .sdf database file: {path}")
            return native
        error = DamagedHeaderPasswordError if isinstance(exc, InvalidPasswordError) else DamagedHeaderError
        raise error(
            f"{exc}: the header looks damaged, the file's pages read as encryption mode {mode_name(mode)}; "
            "open with allow_damaged=True (the command line: --allow-damaged) to read them so",
            mode,
        ) from exc


def _open_as_header_says(
    path: str, data: Optional[bytes], password: Optional[str], strict: bool, max_value_bytes: Optional[int]
) -> SqlceDatabase:
    """The core reads the header once and decides: the password is used only when the
    file is encrypted, a password that does not verify is wrong in every mode, a file
    that holds no database is refused. A file cut inside a page (a partial download, a
    carved file) is read up to its last whole page, the cut reported as damage."""
    if data is None:
        check_path(path)
    options: dict[str, Any] = {"strict": strict, "max_value_bytes": max_value_bytes, "allow_truncated": True}
    try:
        if data is not None:
            return SqlceDatabase.open_bytes(data, password, name=path, **options)
        return SqlceDatabase.open(path, password, **options)
    except RuntimeError as exc:
        if str(exc) == PASSWORD_REQUIRED_MESSAGE:
            raise PasswordRequiredError(PASSWORD_REQUIRED_MESSAGE) from None
        raise
