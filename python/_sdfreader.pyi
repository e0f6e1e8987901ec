"""Native reader for SQL Server Compact (.sdf) database files."""

import datetime
import decimal
import io
import os
import uuid
from typing import Any, Callable, ClassVar, Protocol, Sequence, overload

from typing_extensions import TypeAlias, disjoint_base

_Value: TypeAlias = (
    None
    | int
    | float
    | bool
    | str
    | bytes
    | datetime.datetime
    | decimal.Decimal
    | uuid.UUID
    | LazyLob
)

PAGE_SIZE: int
PASSWORD_REQUIRED_MESSAGE: str
READABLE_ENCRYPTION_MODES: tuple[EncryptionMode, ...]
COLUMN_TYPES: dict[int, ColumnType]

class _StrSink(Protocol):
    def write(self, text: str, /) -> object: ...

# Where export_csv writes besides a path: a binary stream takes bytes, any other writer str.
_TextSink: TypeAlias = io.RawIOBase | io.BufferedIOBase | _StrSink

def _format_line(fields: Sequence[str | None], *, delimiter: str = ",", null: str = "", format: str = "csv") -> str:
    """One line of text fields (None: NULL) as export_csv writes a row, its line end included."""

def build_info() -> dict[str, Any]:
    """The compiler and processor architecture of this build, the features the processor reports, and the engine each cipher and digest uses here: 'hardware' (or 'avx2') or 'portable'."""

# The metaclass of every class the module binds.
class _BoundType(type): ...

class UnsupportedEncryptionModeError(ValueError):
    """The file's encryption mode cannot be undone by this reader (mode 1, unknown
    modes, and mode 2 when its password does not verify)."""

class InvalidPasswordError(ValueError):
    """The password does not verify against the file's header (modes 3 and 4)."""

class NotADatabaseError(RuntimeError):
    """SqlceDatabase.open: the file holds neither a page map nor a catalog record."""

class DamagedFileError(RuntimeError):
    """A database opened with strict=True found damage; ``finding`` is the first finding."""

    finding: Any  # the native DamageFinding, or the finding the package raises it with

class EncryptionMode(metaclass=_BoundType):
    """Encryption mode of a .sdf database file.

    NONE (0), RC4_SHA1 (1, refused), AES128_SHA1 (2), AES128_SHA256 (3),
    AES256_SHA512 (4); a value no member has keeps its number and is named "???".
    """

    __members__: ClassVar[dict[str, EncryptionMode]]
    NONE: ClassVar[EncryptionMode]
    RC4_SHA1: ClassVar[EncryptionMode]
    AES128_SHA1: ClassVar[EncryptionMode]
    AES128_SHA256: ClassVar[EncryptionMode]
    AES256_SHA512: ClassVar[EncryptionMode]
    def __init__(self, value: int) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

# A plain extension type, not bound like the others.
@disjoint_base
class LazyLob:
    """Ленивое LOB-значение (NText/Image), читаемое по требованию."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    # Not constructible from Python: calling the class raises TypeError.
    def __new__(cls, *args: Any, **kwargs: Any) -> LazyLob: ...
    @property
    def length(self) -> int: ...
    def read(self) -> str | bytes: ...
    def read_chunks(self) -> list[bytes]: ...
    def __eq__(self, other: object, /) -> bool: ...

class TableRowIterator(metaclass=_BoundType):
    """Lazy row-by-row iterator over a table, produced by SqlceDatabase.iterate_table()."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __iter__(self) -> TableRowIterator: ...
    def __next__(self) -> dict[str, _Value]: ...

class ColumnSchema(metaclass=_BoundType):
    """Describes a single column of a table."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def ordinal(self) -> int:
        """The column's position, counting from 1."""
    @property
    def name(self) -> str:
        """The column's name."""
    @property
    def type_name(self) -> str:
        """The reader's name of the type: "int", "nvarchar/nchar", "float/real", ..."""
    @property
    def type_code(self) -> int:
        """The stored type code (0 tinyint ... 20 rowversion); 65535 for an unknown type."""
    @property
    def declared_size(self) -> int:
        """The declared length: characters for nchar/nvarchar, bytes for binary/varbinary
        and the fixed-size types; 8000 for ntext and image; for numeric the bytes of
        its stored form."""
    @property
    def precision(self) -> int | None:
        """Numeric only: the number of digits; None for other types."""
    @property
    def scale(self) -> int | None:
        """Numeric only: digits after the decimal point; None for other types."""
    @property
    def sql_type(self) -> str:
        """The declared type as a user writes it: nchar(13), nvarchar(50), numeric(18,2), real,
        rowversion, ...; lengths in characters for text, in bytes for binary."""
    @property
    def nullable(self) -> bool:
        """False for a NOT NULL column (identity and primary key columns are NOT NULL)."""
    @property
    def default(self) -> str | None:
        """The DEFAULT expression as stored (such as "(getdate())"), or None."""
    @property
    def identity(self) -> ColumnIdentity | None:
        """The column's identity, or None when it is not an identity column."""
    @property
    def column_type(self) -> ColumnType:
        """The column's type and its traits (a ColumnType of COLUMN_TYPES)."""

class ColumnType(metaclass=_BoundType):
    """A column type and its traits, as the reader knows them; see COLUMN_TYPES."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def code(self) -> int:
        """The stored type code; 65535 for the unknown type."""
    @property
    def name(self) -> str:
        """The reader's name, as ColumnSchema.type_name."""
    @property
    def sql_name(self) -> str:
        """The type's SQL name, such as nchar or real."""
    @property
    def column_class(self) -> str:
        """Where a row stores it: "bit", "variable" or "fixed"."""
    @property
    def fixed_width(self) -> int | None:
        """Its bytes in a row's fixed area; None for bit and variable types and where the
        column's declared size decides (nchar, binary, unknown)."""
    @property
    def exact(self) -> bool | None:
        """For numbers: True for exact ones (integers, money, numeric), False for float and
        real; None for other types."""
    @property
    def kind(self) -> str:
        """integer, decimal, float, boolean, text, binary, datetime, uuid or unknown."""
    @property
    def long_value(self) -> bool:
        """True for ntext and image, whose values are stored apart from the row."""

class ColumnIdentity(metaclass=_BoundType):
    """An identity column's seed, increment and next value; None where the file does not tell."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def seed(self) -> int | None: ...
    @property
    def increment(self) -> int | None: ...
    @property
    def next_value(self) -> int | None: ...

class KeyConstraint(metaclass=_BoundType):
    """A primary key or unique constraint: its name and columns."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def columns(self) -> list[str]: ...

class ForeignKey(metaclass=_BoundType):
    """A foreign key of a table."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def columns(self) -> list[str]: ...
    @property
    def referenced_table(self) -> str: ...
    @property
    def referenced_columns(self) -> list[str]: ...
    @property
    def on_delete(self) -> str | None:
        """"NO ACTION", "CASCADE", or None when the stored action is not known."""
    @property
    def on_update(self) -> str | None:
        """"NO ACTION", "CASCADE", or None when the stored action is not known."""

class TableIndex(metaclass=_BoundType):
    """An index of a table that backs no key constraint."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def columns(self) -> list[str]: ...
    @property
    def unique(self) -> bool: ...

class TableConstraints(metaclass=_BoundType):
    """The keys and indexes of a table."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def primary_key(self) -> KeyConstraint | None: ...
    @property
    def unique(self) -> list[KeyConstraint]: ...
    @property
    def foreign_keys(self) -> list[ForeignKey]: ...
    @property
    def indexes(self) -> list[TableIndex]: ...

class DamageFinding(metaclass=_BoundType):
    """Something found wrong with the file: what (kind, message) and where."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def kind(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def page(self) -> int | None: ...
    @property
    def table(self) -> str | None: ...
    @property
    def row(self) -> int | None: ...

class SqlceDatabase(metaclass=_BoundType):
    """Reads tables, schemas and rows from a .sdf database file."""

    @overload
    def __init__(self, path: str) -> None: ...
    @overload
    def __init__(self, path: str, password: str) -> None: ...
    @overload
    def __init__(self, path: str, password: str = "", *, allow_truncated: bool) -> None: ...
    def list_tables(self) -> list[str]: ...
    def table_schema(self, table_name: str) -> list[ColumnSchema]: ...
    def table_constraints(self, table_name: str) -> TableConstraints: ...
    def read_table(
        self, table_name: str, *, on_bad_value: str = "raise", money: str = "float",
        max_value_bytes: int | None = None, columns: list[str] | None = None
    ) -> list[dict[str, _Value]]: ...
    def iterate_table(
        self, table_name: str, *, on_bad_value: str = "raise", money: str = "float",
        max_value_bytes: int | None = None, columns: list[str] | None = None
    ) -> TableRowIterator: ...
    def damage(self) -> list[DamageFinding]: ...
    @property
    def layout(self) -> str: ...
    @property
    def catalog_record_count(self) -> int: ...
    def get_encryption_mode(self) -> EncryptionMode: ...
    def count_rows(self, table_name: str) -> int: ...
    def stored_row_count(self, table_name: str) -> int | None: ...
    @staticmethod
    def get_encryption_mode_from_file(path: str) -> EncryptionMode: ...
    @staticmethod
    def from_bytes(data: bytes, password: str = "", *, allow_truncated: bool = False) -> SqlceDatabase: ...
    @staticmethod
    def pages_read_as(source: str | bytes, password: str = "") -> EncryptionMode | None: ...
    @staticmethod
    def open_as(source: str | bytes, password: str, mode: EncryptionMode) -> SqlceDatabase: ...
    @staticmethod
    def open(
        path: str, password: str | None = None, *, strict: bool = False, max_value_bytes: int | None = None,
        allow_truncated: bool = False,
    ) -> SqlceDatabase: ...
    @staticmethod
    def open_bytes(
        data: bytes, password: str | None = None, *, name: str = "<memory>", strict: bool = False,
        max_value_bytes: int | None = None, allow_truncated: bool = False,
    ) -> SqlceDatabase: ...
    @property
    def strict(self) -> bool: ...
    @property
    def max_value_bytes(self) -> int | None: ...
    @property
    def page_count(self) -> int: ...
    def check_strict(self) -> None: ...
    def report(
        self, kind: str, message: str, *, page: int | None = None, table: str | None = None, row: int | None = None
    ) -> None: ...
    def arrow_stream(
        self, table_name: str, *, batch_size: int = 65536, on_bad_value: str = "raise",
        max_value_bytes: int | None = None, columns: list[str] | None = None,
    ) -> ArrowTableStream: ...
    def export_csv(
        self, table_name: str, path: str | os.PathLike[str] | _TextSink, columns: Sequence[str], *,
        header: bool = True, delimiter: str = ",", null: str = "", blobs: str = "base64",
        on_bad_value: str = "raise", max_value_bytes: int | None = None,
        progress: Callable[[int], object] | None = None, strict: bool = False,
        store: Callable[[str, int, bytes], str] | None = None, format: str = "csv", limit: int | None = None,
    ) -> tuple[int, list[tuple[str, int, int]]]: ...

    def recover(
        self, table: str | None = None, *, sources: list[str] | None = None, include_duplicates: bool = False,
    ) -> RecoveryIterator: ...
    def pages(self) -> list[PageEntry]: ...
    def read_page(self, page: int) -> bytes: ...

class RecoveredRecord(metaclass=_BoundType):
    """A row found outside the live rows of a table, with where it lies and what it is."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def id(self) -> int: ...
    @property
    def table(self) -> str: ...
    @property
    def values(self) -> dict[str, _Value]: ...
    @property
    def status(self) -> str: ...
    @property
    def changed_columns(self) -> list[str]: ...
    @property
    def confidence(self) -> str: ...
    @property
    def failed_checks(self) -> list[str]: ...
    @property
    def source(self) -> str: ...
    @property
    def page(self) -> int: ...
    @property
    def page_id(self) -> int: ...
    @property
    def page_version(self) -> int: ...
    @property
    def slot(self) -> int | None: ...
    @property
    def offset(self) -> int: ...
    @property
    def length(self) -> int: ...
    @property
    def end_exact(self) -> bool: ...
    @property
    def fragments(self) -> list[tuple[int, int]]: ...
    @property
    def copy_of(self) -> int | None: ...
    @property
    def owner(self) -> int: ...
    @property
    def stored_columns(self) -> int: ...
    @property
    def live_copy_page(self) -> int | None: ...
    @property
    def live_copy_version(self) -> int | None: ...
    @property
    def old_maps(self) -> list[int]: ...
    @property
    def schema_source(self) -> str | None: ...
    @property
    def unverified_columns(self) -> list[str]: ...

class RecoveryIterator(metaclass=_BoundType):
    """Iterator over recovered records, produced by SqlceDatabase.recover()."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __iter__(self) -> RecoveryIterator: ...
    def __next__(self) -> RecoveredRecord: ...

class PageEntry(metaclass=_BoundType):
    """One physical page of the file as the page census sees it."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def page(self) -> int: ...
    @property
    def page_id(self) -> int: ...
    @property
    def page_class(self) -> int: ...
    @property
    def owner(self) -> int | None: ...
    @property
    def owner_table(self) -> str | None: ...
    @property
    def status(self) -> str: ...
    @property
    def version(self) -> int: ...

class ArrowTableStream(metaclass=_BoundType):
    """A table's rows as Arrow record batches (the Arrow PyCapsule stream interface),
    produced by SqlceDatabase.arrow_stream()."""

    # Not constructible from Python: calling the class raises TypeError.
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __arrow_c_schema__(self) -> object: ...
    @property
    def table(self) -> str: ...

class FileProbe(metaclass=_BoundType):
    """Encryption mode, size and page count of a .sdf file, read without opening it."""

    def __init__(self, path: str) -> None: ...
    @staticmethod
    def from_bytes(data: bytes, path: str) -> FileProbe: ...
    @property
    def encryption_mode(self) -> EncryptionMode: ...
    @property
    def size(self) -> int: ...
    @property
    def page_count(self) -> int: ...

def _object_floor(database: SqlceDatabase, table_name: str) -> tuple[int, float]:
    """For benchmarks: (rows, CPU seconds) of making read_table's dicts from rows decoded beforehand."""
