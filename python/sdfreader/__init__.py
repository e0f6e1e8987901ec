"""Read SQL Server Compact (.sdf) database files.

    >>> import sdfreader
    >>> with sdfreader.open("shop.sdf") as db:
    ...     for row in db.rows("Customers"):
    ...         print(row["Name"])

`open` returns a `Database`; `probe` tells a file's encryption mode, size and
page count without a password; `read_sdf` reads one table into pandas. The
native reader's classes (`SqlceDatabase`, `LazyLob`, ...) and its open policy
(`PAGE_SIZE`, `READABLE_ENCRYPTION_MODES`, ...) are re-exported here.
"""

from importlib import metadata as _metadata

from _sdfreader import (
    PAGE_SIZE,
    PASSWORD_REQUIRED_MESSAGE,
    READABLE_ENCRYPTION_MODES,
    ColumnSchema,
    DamageFinding,
    EncryptionMode,
    FileProbe,
    InvalidPasswordError,
    LazyLob,
    SqlceDatabase,
    TableRowIterator,
    UnsupportedEncryptionModeError,
)

from ._database import (
    DamagedFileError,
    Database,
    FileInfo,
    Finding,
    NotADatabaseError,
    open,
    probe,
    read_sdf,
)

try:
    __version__ = _metadata.version("sdfreader")
except _metadata.PackageNotFoundError:  # running from a source tree
    __version__ = "0+unknown"

__all__ = [
    "PAGE_SIZE",
    "PASSWORD_REQUIRED_MESSAGE",
    "READABLE_ENCRYPTION_MODES",
    "ColumnSchema",
    "DamageFinding",
    "DamagedFileError",
    "Database",
    "EncryptionMode",
    "FileInfo",
    "FileProbe",
    "Finding",
    "InvalidPasswordError",
    "LazyLob",
    "NotADatabaseError",
    "SqlceDatabase",
    "TableRowIterator",
    "UnsupportedEncryptionModeError",
    "__version__",
    "open",
    "probe",
    "read_sdf",
]
