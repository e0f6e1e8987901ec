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
    sql_type       the declared type as SQL writes it: nchar(10), numeric(18,2), real
    column_type    the type's traits (`ColumnType`): its exact SQL name (nchar, real),
                   kind (integer, decimal, float, text, binary, ...), whether numbers are
                   exact, where and how wide a row stores it; `COLUMN_TYPES` maps every
                   type code to one

EncryptionMode, the header's encryption mode: NONE (0), RC4_SHA1 (1, refused),
AES128_SHA1 (2), AES128_SHA256 (3), AES256_SHA512 (4); a value no member has
keeps its number and is named "???". `READABLE_ENCRYPTION_MODES` lists those
this reader opens.

Errors (each also a `RuntimeError` where the file cannot be opened, as before):

    SdfFileNotFoundError            (a FileNotFoundError) no file at the path: "no such file: PATH"
    SdfIsADirectoryError            (an IsADirectoryError) the path is a directory
    PasswordRequiredError           the file is encrypted and no password was given:
                                    "file is password-protected, password required"
    InvalidPasswordError            (a ValueError) the password does not verify
    UnsupportedEncryptionModeError  (a ValueError) a mode this reader cannot undo (1, unknown modes)
    NotADatabaseError               the file holds no .sdf database
    RuntimeError                    any other file that cannot be read
    DamagedFileError                damage found, with ``strict=True``
    TableNotFoundError              (a KeyError and an IndexError) no such table, from ``db[name]``,
                                    `rows`, `schema` and every other lookup by name:
                                    "no such table: NAME", with a hint
    ValueError                      no such column, or a closed database
"""

from _sdfreader import (
    COLUMN_TYPES,
    PAGE_SIZE,
    PASSWORD_REQUIRED_MESSAGE,
    READABLE_ENCRYPTION_MODES,
    ArrowTableStream,
    ColumnIdentity,
    ColumnSchema,
    ColumnType,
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
from ._file_info import (
    DamagedFileError,
    DamagedHeaderError,
    FileInfo,
    Finding,
    NotADatabaseError,
    PasswordRequiredError,
    SdfFileNotFoundError,
    SdfIsADirectoryError,
    TableNotFoundError,
)
from ._read_many import FileReport, ManyReader, SchemaConflictError, file_reports, read_many, read_many_batches
from ._table import Table
from ._version import __version__
from .outputs import SourceChangedError

__all__ = [
    "COLUMN_TYPES",
    "PAGE_SIZE",
    "PASSWORD_REQUIRED_MESSAGE",
    "READABLE_ENCRYPTION_MODES",
    "ArrowTableStream",
    "ColumnIdentity",
    "ColumnSchema",
    "ColumnType",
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
    "PasswordRequiredError",
    "QueryError",
    "RecoveredRecord",
    "RecoveryIterator",
    "SchemaConflictError",
    "SdfFileNotFoundError",
    "SdfIsADirectoryError",
    "SourceChangedError",
    "SqlceDatabase",
    "Table",
    "TableConstraints",
    "TableIndex",
    "TableNotFoundError",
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
