"""Writing output files safely: the helpers every writer of the package uses.

An output is written under a hidden temporary name in its own folder and renamed
into place only when complete, so that no partial file ever sits under a final
name; whatever a failed or interrupted run created is removed. An existing output
is replaced only when asked, and never when it is the source file itself. An
error about an output is an `OSError` naming the output's final path, never its
temporary name. File names made from table names are valid on Linux, macOS and
Windows.
"""

from __future__ import annotations

import contextlib
import errno
import hashlib
import os
import secrets
import shutil
import sqlite3
from typing import IO, Any, Collection, Iterator, Optional, Sequence

__all__ = [
    "atomic_file", "make_folders", "output_errors", "refuse_existing", "remove_folders", "remove_temps",
    "require_folder", "safe_file_name", "sha256_file", "temp_beside", "SourceChangedError",
]


class SourceChangedError(RuntimeError):
    """The source file's bytes changed while it was read: what was read may mix two states
    of the file, so nothing read is claimed to be the file named."""

    def __init__(self, path: str, before: str, after: str) -> None:
        super().__init__(f"the file changed while it was read (SHA-256 {before} before, {after} after); "
                         "nothing was written")
        self.path = path
        self.before = before
        self.after = after


def sha256_file(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


# Names Windows keeps for devices, with any extension ("con", "CON.txt", "com1").
_RESERVED_NAMES = {"con", "prn", "aux", "nul"} | {f"{d}{n}" for d in ("com", "lpt") for n in "123456789¹²³"}
# Room left in a 255-byte file name for "~N", the suffix and the export's temporary name.
_MAX_NAME_BYTES = 180


def safe_file_name(name: str) -> str:
    """A table name as a file name valid on Linux, macOS and Windows: path separators,
    control characters and the characters Windows refuses become "_", leading and
    trailing dots and spaces go (so no "." or ".."), reserved device names get a "_"
    in front, and the UTF-8 length is cut to 180 bytes. Spaces and non-ASCII letters stay."""
    cleaned = "".join("_" if ord(ch) < 32 or 0x7F <= ord(ch) <= 0x9F or ch in '/\\:*?"<>|' else ch for ch in name)
    cleaned = cleaned.strip(" .")
    if cleaned.split(".")[0].rstrip(" ").lower() in _RESERVED_NAMES:
        cleaned = "_" + cleaned
    encoded = cleaned.encode("utf-8", "surrogatepass")
    if len(encoded) > _MAX_NAME_BYTES:
        cleaned = encoded[:_MAX_NAME_BYTES].decode("utf-8", "ignore").rstrip(" .")
    return cleaned or "_"


def refuse_existing(paths: Sequence[str], overwrite: bool, source: Optional[str],
                    folders: Collection[str] = ()) -> None:
    """Raise `FileExistsError` for an output that exists unless ``overwrite``, and always
    for one that is the ``source`` file; `IsADirectoryError` for an existing folder in
    the place of a file (``folders`` lists the outputs that are folders)."""
    for path in paths:
        if os.path.lexists(path):
            if source is not None and os.path.exists(path) and os.path.samefile(path, source):
                raise FileExistsError(errno.EEXIST, "output would replace the source file", path)
            if not overwrite:
                raise FileExistsError(errno.EEXIST, "output exists (add --overwrite to replace it)", path)
            if os.path.isdir(path) and path not in folders:
                raise IsADirectoryError(errno.EISDIR, "output is a directory", path)


def temp_beside(path: str, temps: dict[str, str]) -> str:
    """Create an empty file to be renamed to ``path`` later, in the same folder so
    that the rename is atomic, with the permissions a new file gets (umask).

    The name is recorded in ``temps`` (final path -> temporary path) before the
    file exists, so that an interruption at any point leaves nothing behind.
    """
    folder, name = os.path.split(path)
    while True:
        temps[path] = os.path.join(folder, f".{name[:200]}.{secrets.token_hex(4)}.partial")
        try:
            with output_errors(path):
                os.close(os.open(temps[path], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            return temps[path]
        except FileExistsError:
            continue


def remove_temps(temps: dict[str, str]) -> None:
    """Remove the temporary files and folders that are still there."""
    for temp in temps.values():
        if os.path.isdir(temp) and not os.path.islink(temp):
            shutil.rmtree(temp, ignore_errors=True)
        else:
            try:
                os.remove(temp)
            except OSError:  # gone already, or cannot go: the error that ended the run is the one to tell
                pass
    temps.clear()


@contextlib.contextmanager
def atomic_file(path: str, mode: str = "wb", overwrite: bool = False, source: Optional[str] = None) -> Iterator[IO[Any]]:
    """A file opened under a temporary name beside ``path``, renamed to ``path`` when
    the block ends without an error and removed when it does not. Refuses an
    existing ``path`` as `refuse_existing` does, and a missing folder as
    `require_folder` does."""
    refuse_existing([path], overwrite, source)
    require_folder(path)
    temps: dict[str, str] = {}
    try:
        temp = temp_beside(path, temps)
        with output_errors(path):
            f: IO[Any] = open(temp, mode) if "b" in mode else open(temp, mode, encoding="utf-8", newline="\n")
        with output_errors(path), f:
            yield f
        with output_errors(path):
            os.replace(temp, path)
        temps.clear()
    finally:
        remove_temps(temps)


class output_errors:  # noqa: N801 - used as a context manager, like contextlib's
    """Re-raise an error of writing an output as an `OSError` that names the
    output (not its temporary file) and says what failed, SQLite's included."""

    def __init__(self, path: str) -> None:
        self._path = path

    def __enter__(self) -> None:
        return None

    def __exit__(self, exc_type: Any, exc: Optional[BaseException], tb: Any) -> None:
        if isinstance(exc, FileExistsError) or exc is None:
            return
        if isinstance(exc, OSError):
            raise OSError(exc.errno, f"cannot write output: {exc.strerror or exc}", self._path) from exc
        if isinstance(exc, sqlite3.DatabaseError):
            code = errno.ENOSPC if "full" in str(exc) else errno.EIO
            raise OSError(code, f"cannot write output: {exc}", self._path) from exc


def require_folder(path: str) -> None:
    """Raise `FileNotFoundError` naming ``path`` when the folder a file output is to
    be written in does not exist: a file output makes no folders on its way."""
    folder = os.path.dirname(os.path.normpath(path))
    if folder and not os.path.isdir(folder):
        raise FileNotFoundError(errno.ENOENT, f"cannot write output: no such folder: {folder}", path)


def make_folders(folder: str) -> list[str]:
    """Create the output folder ``folder`` and any missing parents; returns those
    created, outermost first (so that a failed run removes them again)."""
    missing = []
    path = os.path.normpath(folder) if folder else ""
    while path and not os.path.isdir(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    created: list[str] = []
    try:
        for path in reversed(missing):
            with output_errors(path):
                os.mkdir(path)
            created.append(path)
    except BaseException:
        remove_folders(created)
        raise
    return created


def remove_folders(created: list[str]) -> None:
    """Remove the folders `make_folders` created, innermost first, if still empty."""
    for path in reversed(created):
        try:
            os.rmdir(path)
        except OSError:
            pass
