"""Read SQL Server Compact (.sdf) database files.

    >>> import sdfreader
    >>> with sdfreader.open("shop.sdf") as db:
    ...     for row in db.rows("Customers"):
    ...         print(row["Name"])

`open` returns a `Database`, a read-only mapping of table names to `Table`
objects (``db["Orders"].count()``; names match regardless of case when none
matches exactly); `Database.from_bytes` opens a file image held in memory;
`probe` tells a file's encryption mode, size and page count without a password;
`read_sdf` reads one table into pandas; `read_many` one table of many files into one Arrow table
(columns matched by name, a column with each row's file); `Database.to_arrow`, `to_polars` and
`query` (SQL with DuckDB) work on Arrow record batches the native reader makes. The native reader's classes
(`SqlceDatabase`, `LazyLob`, ...) and its open policy (`PAGE_SIZE`,
`READABLE_ENCRYPTION_MODES`, ...) are re-exported here.

ColumnSchema, one column of `Database.schema` (read-only fields):

    ordinal        the column's position, counting from 1
    name           the column's name
    type_name      the reader's name of the type: "int", "nvarchar/nchar", "float/real", ...
    type_code      the stored type code (0 tinyint ... 20 rowversion); 65535 for an unknown type
    declared_size  the declared length: in characters for nchar/nvarchar, in bytes for
                   binary/varbinary and the fixed-size types (int 4, datetime 8, bit 1);
                   8000 for ntext and image, whose values have no such limit; for numeric
                   the bytes of its stored form
    precision      numeric only: the number of digits; None for other types
    scale          numeric only: digits after the decimal point; None for other types

EncryptionMode, the header's encryption mode: NONE (0), RC4_SHA1 (1, refused),
AES128_SHA1 (2), AES128_SHA256 (3), AES256_SHA512 (4); a value no member has
keeps its number and is named "???". `READABLE_ENCRYPTION_MODES` lists those
this reader opens.

Errors:

    RuntimeError                    the file cannot be read, is no .sdf file, or needs a password
    InvalidPasswordError            (a ValueError) the password does not verify (modes 3 and 4)
    UnsupportedEncryptionModeError  (a ValueError) a mode this reader cannot undo (1, unknown
                                    modes, and mode 2 when its password does not verify)
    IndexError                      no such table ("no such table: NAME", with a hint)
    ValueError                      no such column, or a closed database
"""

from _sdfreader import (
    PAGE_SIZE,
    PASSWORD_REQUIRED_MESSAGE,
    READABLE_ENCRYPTION_MODES,
    ArrowTableStream,
    ColumnIdentity,
    ColumnSchema,
    DamageFinding,
    EncryptionMode,
    FileProbe,
    ForeignKey,
    InvalidPasswordError,
    KeyConstraint,
    LazyLob,
    PageEntry,
    RecoveredRecord,
    RecoveryIterator,
    SqlceDatabase,
    TableConstraints,
    TableIndex,
    TableRowIterator,
    UnsupportedEncryptionModeError,
    build_info,
)

from ._arrow import QueryError
from ._database import Database, open, probe, read_sdf
from ._file_info import DamagedFileError, DamagedHeaderError, FileInfo, Finding, NotADatabaseError
from ._read_many import FileReport, ManyReader, SchemaConflictError, file_reports, read_many, read_many_batches
from ._table import Table
from ._version import __version__

__all__ = [
    "PAGE_SIZE",
    "PASSWORD_REQUIRED_MESSAGE",
    "READABLE_ENCRYPTION_MODES",
    "ArrowTableStream",
    "ColumnIdentity",
    "ColumnSchema",
    "DamageFinding",
    "DamagedFileError",
    "DamagedHeaderError",
    "Database",
    "EncryptionMode",
    "FileInfo",
    "FileReport",
    "FileProbe",
    "Finding",
    "ForeignKey",
    "InvalidPasswordError",
    "KeyConstraint",
    "LazyLob",
    "ManyReader",
    "NotADatabaseError",
    "PageEntry",
    "QueryError",
    "RecoveredRecord",
    "RecoveryIterator",
    "SchemaConflictError",
    "SqlceDatabase",
    "Table",
    "TableConstraints",
    "TableIndex",
    "TableRowIterator",
    "UnsupportedEncryptionModeError",
    "__version__",
    "build_info",
    "file_reports",
    "open",
    "probe",
    "read_many",
    "read_many_batches",
    "read_sdf",
]
