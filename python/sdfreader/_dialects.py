"""What each SQL database the schema is written for needs: how names are quoted,
how long they may be and where they must be distinct, the column types, defaults
and identities it takes."""

from __future__ import annotations

import re
from typing import Optional

from _sdfreader import ColumnSchema

from . import _values


# ----------------------------------------------------------------------------- names


def _utf8_prefix(text: str, limit: int) -> str:
    data = text.encode("utf-8", "surrogatepass")
    if len(data) <= limit:
        return text
    return data[:limit].decode("utf-8", "ignore")


class Names:
    """Hands out names distinct within one scope: regardless of case when ``fold``,
    at most ``limit`` UTF-8 bytes long, without NUL."""

    def __init__(self, fold: bool, limit: Optional[int]) -> None:
        self._fold = fold
        self._limit = limit
        self._taken: set[str] = set()

    def _key(self, name: str) -> str:
        return name.casefold() if self._fold else name

    def take(self, name: str) -> str:
        base = name.replace("\x00", "_")
        n = 1
        while True:
            suffix = "" if n == 1 else f"~{n}"
            candidate = base + suffix
            if self._limit is not None:
                candidate = _utf8_prefix(base, self._limit - len(suffix)) + suffix
            if self._key(candidate) not in self._taken:
                self._taken.add(self._key(candidate))
                return candidate
            n += 1


# ----------------------------------------------------------------------------- dialects


_NUMBER = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?")
_STRING = re.compile(r"[Nn]?'((?:[^']|'')*)'")
_NOW = {"getdate()", "current_timestamp", "getutcdate()", "sysdatetime()"}


def _unwrapped(expression: str) -> str:
    """The expression without the parentheses around the whole of it."""
    text = expression.strip()
    while text.startswith("(") and text.endswith(")"):
        depth = 0
        for i, ch in enumerate(text):
            depth += ch == "("
            depth -= ch == ")"
            if depth == 0 and i + 1 < len(text):
                return text  # the first parenthesis closes before the end: not one group
        text = text[1:-1].strip()
    return text


class Dialect:
    name = ""
    limit: Optional[int] = None  # longest identifier, in UTF-8 bytes
    fold = False  # names are compared regardless of case

    def quote(self, name: str) -> str:
        return '"' + name.replace('"', '""') + '"'

    def column_type(self, column: ColumnSchema) -> str:
        raise NotImplementedError

    def literal_default(self, column: ColumnSchema, expression: str) -> Optional[str]:
        """A DEFAULT the target understands, from the stored expression; None when there is none."""
        text = _unwrapped(expression)
        if text.upper() == "NULL":
            return "NULL"
        number = _NUMBER.fullmatch(text)
        string = _STRING.fullmatch(text)
        name = _values.column_type(column).sql_name
        if name == "bit" and (number or string):
            value = text if number else string.group(1) if string else ""
            return self.boolean(value.strip() not in ("0", "0.0", ""))
        if number:
            return text if _values.is_number(column) else None  # a bare number is a value of numbers only
        if string:
            return "'" + string.group(1) + "'"
        if text.lower() in _NOW and name == "datetime":
            return "CURRENT_TIMESTAMP"
        if text.lower() == "newid()":
            return self.new_uuid()
        return None

    def boolean(self, value: bool) -> str:
        return "1" if value else "0"

    def new_uuid(self) -> Optional[str]:
        return None

    def default(self, column: ColumnSchema) -> Optional[str]:
        return None if column.default is None else self.literal_default(column, column.default)

    def identity(self, column: ColumnSchema) -> Optional[str]:
        """The identity clause of a column; None when the target cannot declare one."""
        return None


class _SQLite(Dialect):
    name = "sqlite"
    fold = True

    def column_type(self, column: ColumnSchema) -> str:
        return _values.type_info(column).sqlite_type


class _PostgreSQL(Dialect):
    name = "postgresql"
    limit = 63

    _TYPES = {"tinyint": "smallint", "smallint": "smallint", "int": "integer", "bigint": "bigint", "ntext": "text",
              "binary": "bytea", "varbinary": "bytea", "image": "bytea", "datetime": "timestamp",
              "uniqueidentifier": "uuid", "bit": "boolean", "real": "real", "float": "double precision",
              "money": "numeric(19,4)", "rowversion": "bytea"}

    def column_type(self, column: ColumnSchema) -> str:
        length = _declared_length(column)
        name = _values.column_type(column).sql_name
        if name in ("nchar", "nvarchar") and length is not None:
            return f"{'character' if name == 'nchar' else 'varchar'}({max(length, 1)})"
        if name == "numeric":
            return f"numeric({max(column.precision or 0, 1)},{column.scale or 0})"
        return self._TYPES.get(name, "bytea")

    def boolean(self, value: bool) -> str:
        return "true" if value else "false"

    def new_uuid(self) -> Optional[str]:
        return "gen_random_uuid()"

    def identity(self, column: ColumnSchema) -> Optional[str]:
        identity = column.identity
        if identity is None or not _values.is_integer(column):
            return None
        options = []
        if identity.seed is not None:
            options.append(f"START WITH {identity.seed}")
        if identity.increment:
            options.append(f"INCREMENT BY {identity.increment}")
        if identity.seed is not None and identity.seed < 1 and (identity.increment or 1) > 0:
            options.append(f"MINVALUE {identity.seed}")  # ascending sequences start at 1 otherwise
        return "GENERATED BY DEFAULT AS IDENTITY" + (f" ({' '.join(options)})" if options else "")


class _SQLServer(Dialect):
    name = "sqlserver"
    limit = 128
    fold = True

    def quote(self, name: str) -> str:
        return "[" + name.replace("]", "]]") + "]"

    def column_type(self, column: ColumnSchema) -> str:
        name = _values.column_type(column).sql_name
        if name == "ntext":
            return "nvarchar(max)"
        if name == "image":
            return "varbinary(max)"
        if column.sql_type == "unknown":
            return "varbinary(max)"
        return column.sql_type

    def default(self, column: ColumnSchema) -> Optional[str]:
        return column.default  # the expression as written for this engine's own dialect

    def identity(self, column: ColumnSchema) -> Optional[str]:
        identity = column.identity
        if identity is None or identity.seed is None or identity.increment is None:
            return "IDENTITY"
        return f"IDENTITY({identity.seed},{identity.increment})"


_DIALECTS: dict[str, Dialect] = {d.name: d for d in (_SQLite(), _PostgreSQL(), _SQLServer())}


def _declared_length(column: ColumnSchema) -> Optional[int]:
    match = re.fullmatch(r"\w+\((\d+)\)", column.sql_type)
    return int(match.group(1)) if match else None


def dialect(name: str) -> Dialect:
    try:
        return _DIALECTS[name]
    except KeyError:
        raise ValueError(f"unknown SQL dialect: {name}") from None
