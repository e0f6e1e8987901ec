"""How column types and values look outside the reader: SQL, SQLite, CSV and JSON.

Every writer of the command line and of the Python helpers goes through these
functions, and the native CSV and TSV writer of a table's rows gives the same
text, so a value has one text form whatever the output:

    NULL               empty CSV field, \\N in TSV, JSON null, SQL NULL
    bit                true / false (1 / 0 in SQLite)
    integers           decimal digits
    float              shortest round-trip repr; NaN, Infinity, -Infinity as text
                       (SQLite: REAL, but NaN as the text "NaN", since SQLite turns NaN into NULL)
    real               the shortest text that reads back to the same 4-byte float
    money              exactly four decimals (350000.0000): the 1/10000 count it stores
    numeric/decimal    exact digits, never an exponent (Decimal 1E+2 -> "100")
    datetime           ISO 8601, 2024-03-01T14:05:09 or with .997000 microseconds
    uniqueidentifier   8-4-4-4-12 lower-case hex
    binary, image,     base64 in CSV, {"$base64": "..."} in JSON, BLOB in SQLite
    rowversion         (see `BLOB_MODES` for the other forms the writers offer)
    nvarchar, ntext    the text itself; JSON escapes U+2028 and U+2029 as well

Money and real need their column's type to be told apart from float, so only
the column formatters (`text_formatter`, `json_formatter`) write them exactly;
`text_value` and `json_value` see a Python float.
"""

from __future__ import annotations

import base64
import datetime
import decimal
import json
import math
import struct
import uuid
from typing import Any, Callable, NamedTuple, Optional, Sequence

from _sdfreader import COLUMN_TYPES, ColumnSchema, ColumnType, LazyLob


class TypeInfo(NamedTuple):
    sqlite_type: str  # INTEGER, REAL, TEXT or BLOB: the SQLite column type
    pandas_dtype: Optional[str]  # nullable pandas dtype, None for object columns


# Keyed by the type's SQL name, as the core names it (ColumnType.sql_name).
# Decimals are TEXT in SQLite: a NUMERIC column would turn them into 8-byte
# floats and lose digits.
_TYPES = {
    "tinyint": TypeInfo("INTEGER", "UInt8"), "smallint": TypeInfo("INTEGER", "Int16"),
    "int": TypeInfo("INTEGER", "Int32"), "bigint": TypeInfo("INTEGER", "Int64"),
    "nchar": TypeInfo("TEXT", "string"), "nvarchar": TypeInfo("TEXT", "string"), "ntext": TypeInfo("TEXT", "string"),
    "binary": TypeInfo("BLOB", None), "varbinary": TypeInfo("BLOB", None), "image": TypeInfo("BLOB", None),
    "datetime": TypeInfo("TEXT", "datetime64[us]"), "uniqueidentifier": TypeInfo("TEXT", None),
    "bit": TypeInfo("INTEGER", "boolean"), "real": TypeInfo("REAL", "Float64"), "float": TypeInfo("REAL", "Float64"),
    "money": TypeInfo("REAL", "Float64"), "numeric": TypeInfo("TEXT", None), "rowversion": TypeInfo("BLOB", None),
}
_UNKNOWN = TypeInfo("BLOB", None)
_BY_SQL_NAME = {t.sql_name: t for t in COLUMN_TYPES.values()}


def column_type(column: ColumnSchema) -> ColumnType:
    """The column's type and its traits, as the core describes them."""
    return column.column_type


def type_named(sql_name: str) -> ColumnType:
    """The core's column type of that SQL name ("int", "nvarchar", "unknown", ...)."""
    return _BY_SQL_NAME[sql_name]


def type_info(column: ColumnSchema) -> TypeInfo:
    return _TYPES.get(column_type(column).sql_name, _UNKNOWN)


def is_number(column: ColumnSchema) -> bool:
    """Whether the column holds numbers (integers, float, real, money, numeric)."""
    return column_type(column).exact is not None


def is_integer(column: ColumnSchema) -> bool:
    return column_type(column).kind == "integer"


def sql_type(column: ColumnSchema) -> str:
    """The column's declared type as SQL writes it: nvarchar(50), nchar(1), numeric(18,2), int."""
    return column.sql_type


def quote_identifier(name: str) -> str:
    """A name as a double-quoted SQL identifier (SQLite cannot hold NUL in one)."""
    return '"' + name.replace("\x00", "_").replace('"', '""') + '"'


def create_table_sql(table: str, columns: list[ColumnSchema], names: Optional[list[str]] = None) -> str:
    """A CREATE TABLE statement for SQLite; each column notes its original type.

    ``names`` replaces the table's column names when the output must rename them
    (SQLite compares names without regard to case).
    """
    names = names if names is not None else [c.name for c in columns]
    lines = []
    for i, (column, name) in enumerate(zip(columns, names)):
        comma = "," if i + 1 < len(columns) else ""
        lines.append(f"  {quote_identifier(name)} {type_info(column).sqlite_type}{comma}  -- {sql_type(column)}")
    if not lines:  # SQLite has no table without columns
        one_line = " ".join(quote_identifier(table).splitlines())
        return f"-- table {one_line} has no columns"
    body = "\n".join(lines)
    return f"CREATE TABLE {quote_identifier(table)} (\n{body}\n);"


def unique_names(names: Sequence[str]) -> list[str]:
    """Names made distinct regardless of case (for case-insensitive file systems
    and SQLite) by appending "~2", "~3", ..."""
    taken: set[str] = set()
    result = []
    for name in names:
        candidate, n = name, 1
        while candidate.casefold() in taken:
            n += 1
            candidate = f"{name}~{n}"
        taken.add(candidate.casefold())
        result.append(candidate)
    return result


def sqlite_column_names(columns: Sequence[ColumnSchema]) -> list[str]:
    """Column names SQLite takes: no NUL, distinct regardless of case."""
    return unique_names([c.name.replace("\x00", "_") for c in columns])


def plain_value(value: Any) -> Any:
    """The value with long values read: str for ntext, bytes for image."""
    return value.read() if isinstance(value, LazyLob) else value


def decimal_text(value: decimal.Decimal) -> str:
    """Exact digits without an exponent; a negative zero keeps its sign."""
    return format(value, "f")


def _float_text(value: float) -> str:
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    return repr(value)


def _single(value: float) -> float:
    """The value rounded to a 4-byte float."""
    return float(struct.unpack("<f", struct.pack("<f", value))[0])


def real_text(value: float) -> str:
    """A 4-byte real as the shortest text that reads back to the same 4-byte float
    (1234.123046875 -> "1234.123"); NaN and infinities as `text_value` writes them."""
    if not math.isfinite(value):
        return _float_text(value)
    for digits in range(1, 10):  # 9 significant digits always suffice for a 4-byte float
        text = f"{value:.{digits}g}"
        try:
            if _single(float(text)) == value:
                return repr(float(text))
        except OverflowError:  # rounded up past the largest 4-byte float
            continue
    return repr(value)  # not a 4-byte value at all: the double's own text


def money_text(value: float) -> str:
    """Money given as a float as its four-decimal value (350000.0 -> "350000.0000").

    The file stores a whole number of 1/10000 units; the native reader hands it
    over as the float nearest to it, from which that count is recovered by
    rounding (the package reads money as an exact Decimal, written as it is).
    """
    if not math.isfinite(value):
        return _float_text(value)
    return f"{decimal.Decimal(round(value * 10000)).scaleb(-4):.4f}"


def text_value(value: Any) -> Optional[str]:
    """The value as CSV and TSV write it; None for NULL."""
    value = plain_value(value)
    if value is None:
        return None
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return _float_text(value)
    if isinstance(value, decimal.Decimal):
        return decimal_text(value)
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if isinstance(value, (bytes, bytearray)):
        return base64.b64encode(value).decode("ascii")
    return str(value)  # int, str, uuid.UUID


def json_value(value: Any) -> str:
    """The value as a JSON text fragment.

    Decimals are JSON numbers with their exact digits (read them back with
    ``json.loads(text, parse_float=decimal.Decimal)``); floats that JSON cannot
    hold (NaN, infinities) become the strings "NaN", "Infinity", "-Infinity".
    """
    value = plain_value(value)
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value) if math.isfinite(value) else json.dumps(_float_text(value))
    if isinstance(value, decimal.Decimal):
        return decimal_text(value)
    if isinstance(value, (bytes, bytearray)):
        return '{"$base64": "' + base64.b64encode(value).decode("ascii") + '"}'
    if isinstance(value, (datetime.datetime, uuid.UUID)):
        return json.dumps(text_value(value))
    return json_string(value)


_LINE_SEPARATORS = str.maketrans({"\u2028": "\\u2028", "\u2029": "\\u2029"})


def json_string(text: str) -> str:
    """A JSON string; U+2028 and U+2029 escaped too, since line-splitting tools
    (and JavaScript before ES2019) take them for line ends."""
    return json.dumps(text, ensure_ascii=False).translate(_LINE_SEPARATORS)


# Types whose values are int or str (short text: nchar, nvarchar) have
# formatters that skip the generic tests, and give the generic one any other
# value, so the text stays the same.
def _is_short_text(column: ColumnSchema) -> bool:
    t = column_type(column)
    return t.kind == "text" and not t.long_value


def _integer_text(value: Any) -> Optional[str]:
    return str(value) if type(value) is int else text_value(value)


def _plain_text(value: Any) -> Optional[str]:
    return value if type(value) is str else text_value(value)


# The usual value of each of these types straight to its text, as text_value
# writes it; any other value (NULL included) goes through text_value.
def _float_column_text(value: Any) -> Optional[str]:
    return _float_text(value) if type(value) is float else text_value(value)


def _decimal_column_text(value: Any) -> Optional[str]:
    return format(value, "f") if type(value) is decimal.Decimal else text_value(value)


def _datetime_column_text(value: Any) -> Optional[str]:
    return value.isoformat() if type(value) is datetime.datetime else text_value(value)


def _bit_column_text(value: Any) -> Optional[str]:
    if value is True:
        return "true"
    return "false" if value is False else text_value(value)


def _long_text(value: Any) -> Optional[str]:
    if type(value) is LazyLob:
        value = value.read()
    return value if type(value) is str else text_value(value)


_TYPED_TEXT = {"ntext": _long_text, "datetime": _datetime_column_text, "bit": _bit_column_text,
               "float": _float_column_text, "numeric": _decimal_column_text}


def _integer_json(value: Any) -> str:
    return str(value) if type(value) is int else json_value(value)


def _plain_json(value: Any) -> str:
    return json_string(value) if type(value) is str else json_value(value)


def _exact_text(text: Callable[[float], str]) -> Callable[[Any], Optional[str]]:
    """A text formatter writing floats as ``text`` does (money, real)."""

    def fmt(value: Any) -> Optional[str]:
        return text(value) if type(value) is float else text_value(value)

    return fmt


def _exact_json(text: Callable[[float], str]) -> Callable[[Any], str]:
    """A JSON formatter writing finite floats as ``text`` does, as JSON numbers."""

    def fmt(value: Any) -> str:
        return text(value) if type(value) is float and math.isfinite(value) else json_value(value)

    return fmt


# Real arrives as a float (money does from the native rows); the column type tells their exact text.
_EXACT = {"real": real_text, "money": money_text}
_EXACT_TEXT = {name: _exact_text(f) for name, f in _EXACT.items()}
_EXACT_JSON = {name: _exact_json(f) for name, f in _EXACT.items()}


# Binary values (binary, varbinary, image, rowversion) can be written in other
# forms than base64; image values are the long ones.
BLOB_MODES = ("base64", "hex", "skip", "files")


def is_binary(column: ColumnSchema) -> bool:
    return column_type(column).kind == "binary"


def is_long_binary(column: ColumnSchema) -> bool:
    t = column_type(column)
    return t.kind == "binary" and t.long_value


def _hex_text(value: Any) -> Optional[str]:
    value = plain_value(value)
    return value.hex() if isinstance(value, (bytes, bytearray)) else text_value(value)


def _hex_json(value: Any) -> str:
    value = plain_value(value)
    return '{"$hex": "' + value.hex() + '"}' if isinstance(value, (bytes, bytearray)) else json_value(value)


def text_formatter(column: ColumnSchema, blobs: str = "base64") -> Callable[[Any], Optional[str]]:
    """`text_value` for the values of one column, chosen once for the column;
    money and real written exactly, binary values in hex when ``blobs`` is "hex"."""
    if blobs == "hex" and is_binary(column):
        return _hex_text
    if is_integer(column):
        return _integer_text
    if _is_short_text(column):
        return _plain_text
    name = column_type(column).sql_name
    if name in _TYPED_TEXT:
        return _TYPED_TEXT[name]
    return _EXACT_TEXT.get(name, text_value)


def json_formatter(column: ColumnSchema, blobs: str = "base64") -> Callable[[Any], str]:
    """`json_value` for the values of one column, chosen once for the column;
    money and real written exactly, binary values as {"$hex": ...} when ``blobs`` is "hex"."""
    if blobs == "hex" and is_binary(column):
        return _hex_json
    if is_integer(column):
        return _integer_json
    if _is_short_text(column):
        return _plain_json
    return _EXACT_JSON.get(column_type(column).sql_name, json_value)


def sqlite_value(value: Any) -> Any:
    """The value as stored in the SQLite export (see the column types above).

    SQLite stores a NaN float as NULL, so NaN is stored as the text "NaN".
    """
    value = plain_value(value)
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, float) and math.isnan(value):
        return "NaN"
    if isinstance(value, (decimal.Decimal, datetime.datetime, uuid.UUID)):
        return text_value(value)
    return value  # None, int, float, str, bytes


def sql_literal(value: Any, exact: Optional[Callable[[float], str]] = None) -> str:
    """A value as an SQLite literal holding what the SQLite export stores;
    ``exact`` writes finite floats (money, real)."""
    value = sqlite_value(value)
    if value is None:
        return "NULL"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if math.isinf(value):
            return "9e999" if value > 0 else "-9e999"  # SQLite reads these as the infinities
        return exact(value) if exact else repr(value)
    if isinstance(value, bytes):
        return "X'" + value.hex() + "'"
    if "\x00" in value:  # a quoted literal ends at NUL in SQLite
        return "CAST(X'" + value.encode("utf-8").hex() + "' AS TEXT)"
    return "'" + value.replace("'", "''") + "'"


def sql_formatter(column: ColumnSchema) -> Callable[[Any], str]:
    """`sql_literal` for the values of one column; an exact decimal of a money column
    as a number, as its float was written."""
    exact = _EXACT.get(column_type(column).sql_name)
    if column_type(column).sql_name == "money":
        return lambda value: decimal_text(value) if type(value) is decimal.Decimal else sql_literal(value, exact)
    return lambda value: sql_literal(value, exact)


TSV_NULL = "\\N"  # as PostgreSQL's COPY and MySQL write NULL; a text \N is written \\N
