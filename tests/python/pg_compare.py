"""What a loaded PostgreSQL database holds, and what it should hold after a file's script:
row counts, a checksum of every column, the keys information_schema reports, NOT NULL columns
and the number of indexes of each table."""

from __future__ import annotations

import datetime
import decimal
import hashlib
import struct
import uuid
from typing import Any, Optional

import sdfreader
from sdfreader import _ddl, _values

_SEP = "\x1f"
_UNESCAPE = {"b": "\b", "f": "\f", "n": "\n", "r": "\r", "t": "\t", "v": "\v", "\\": "\\"}


def quote(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def literal(text: str) -> str:
    return "'" + text.replace("'", "''") + "'"


def _field(text: str) -> Optional[str]:
    """One field of COPY's text output."""
    if text == "\\N":
        return None
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append(_UNESCAPE.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def _single(value: float) -> float:
    return struct.unpack("<f", struct.pack("<f", value))[0]


def _canonical(code: int, value: Any, from_server: bool) -> Any:
    """A value as both sides can agree on it: the reader's Python value, or the server's text."""
    if value is None:
        return None
    if code in (0, 1, 3, 5):
        return int(value)
    if code == 15:
        return value == "t" if from_server else bool(value)
    if code == 16:
        return repr(_single(float(value)))
    if code == 17:
        return repr(float(value))
    if code == 18:
        text = value if from_server else _values.money_text(value)
        return str(decimal.Decimal(text).normalize())
    if code == 19:
        return str(decimal.Decimal(value).normalize())
    if code == 13:
        return (datetime.datetime.fromisoformat(value) if from_server else value).isoformat()
    if code == 14:
        return str(uuid.UUID(str(value)))
    if code in (7, 8, 9):
        # PostgreSQL text holds no U+0000 (the script leaves it out); char(n) pads to n
        text = value.replace("\x00", "")
        return text.rstrip(" ") if code == 7 else text
    return value[2:] if from_server else bytes(value).hex()  # bytea as \x.. hex


def _checksum(values: list[Any]) -> str:
    return hashlib.sha256("\n".join(sorted(repr(v) for v in values)).encode("utf-8", "surrogatepass")).hexdigest()


def shapes_of(db: sdfreader.Database) -> list[_ddl.TableShape]:
    """The tables as the PostgreSQL output names them."""
    shapes = _ddl.describe(db)
    _ddl.assign_names(shapes, _ddl.dialect("postgresql"))
    return shapes


def expected_data(db: sdfreader.Database, shapes: list[_ddl.TableShape]) -> dict[str, Any]:
    out = {}
    for shape in shapes:
        if not shape.columns:
            continue
        columns: list[list[Any]] = [[] for _ in shape.columns]
        for row in db.rows(shape.name):
            for i, c in enumerate(shape.columns):
                columns[i].append(_canonical(c.type_code, _values.plain_value(row[c.name]), False))
        out[shape.target] = {name: (len(vals), _checksum(vals)) for name, vals in zip(shape.column_names, columns)}
    return out


def loaded_data(cluster: Any, database: str, shapes: list[_ddl.TableShape]) -> dict[str, Any]:
    out = {}
    for shape in shapes:
        if not shape.columns:
            continue
        names = ", ".join(quote(n) for n in shape.column_names)
        text = cluster.psql(database, f"COPY (SELECT {names} FROM {quote(shape.target)}) TO STDOUT")
        rows = [line.split("\t") for line in text.split("\n") if line != ""]
        columns: list[list[Any]] = [[] for _ in shape.columns]
        for row in rows:
            for i, c in enumerate(shape.columns):
                columns[i].append(_canonical(c.type_code, _field(row[i]), True))
        out[shape.target] = {name: (len(vals), _checksum(vals)) for name, vals in zip(shape.column_names, columns)}
    return out


def expected_schema(shapes: list[_ddl.TableShape]) -> dict[str, Any]:
    """Keys (PRIMARY KEY, UNIQUE, FOREIGN KEY with its rules), NOT NULL columns and index counts."""
    keys, not_null, indexes = set(), set(), {}
    for shape in shapes:
        if not shape.columns:
            continue
        k = shape.constraints

        def names(columns: list[str], s: _ddl.TableShape = shape) -> str:
            return _SEP.join(s.target_column(c) for c in columns)

        if k.primary_key is not None:
            keys.add((shape.target, "PRIMARY KEY", names(k.primary_key.columns), "", "", "", ""))
            not_null |= {(shape.target, shape.target_column(c)) for c in k.primary_key.columns}
        # a unique key on the primary key's columns adds nothing, and is not written
        unique = [u for u in k.unique if k.primary_key is None or list(u.columns) != list(k.primary_key.columns)]
        keys |= {(shape.target, "UNIQUE", names(u.columns), "", "", "", "") for u in unique}
        by_name = {s.name.casefold(): s for s in shapes}
        for f in k.foreign_keys:
            target = by_name[f.referenced_table.casefold()]
            keys.add((shape.target, "FOREIGN KEY", names(f.columns), target.target,
                      _SEP.join(sorted(target.target_column(c) for c in f.referenced_columns)),
                      f.on_delete or "NO ACTION", f.on_update or "NO ACTION"))
        not_null |= {(shape.target, n) for c, n in zip(shape.columns, shape.column_names) if not c.nullable}
        indexes[shape.target] = (k.primary_key is not None) + len(unique) + len(k.indexes)
    return {"keys": keys, "not_null": not_null, "indexes": {t: n for t, n in indexes.items() if n}}


_KEYS = f"""
SELECT tc.table_name, tc.constraint_type,
       string_agg(k.column_name, E'{_SEP}' ORDER BY k.ordinal_position),
       coalesce(max(rc.delete_rule), ''), coalesce(max(rc.update_rule), ''), tc.constraint_name
FROM information_schema.table_constraints tc
JOIN information_schema.key_column_usage k
  ON k.constraint_schema = tc.constraint_schema AND k.constraint_name = tc.constraint_name
 AND k.table_name = tc.table_name
LEFT JOIN information_schema.referential_constraints rc
  ON rc.constraint_schema = tc.constraint_schema AND rc.constraint_name = tc.constraint_name
WHERE tc.table_schema = 'public' AND tc.constraint_type IN ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY')
GROUP BY tc.table_name, tc.constraint_type, tc.constraint_name
"""

_REFERENCED = f"""
SELECT constraint_name, min(table_name), string_agg(column_name, E'{_SEP}' ORDER BY column_name COLLATE "C")
FROM information_schema.constraint_column_usage WHERE constraint_schema = 'public'
GROUP BY constraint_name
"""


def loaded_schema(cluster: Any, database: str) -> dict[str, Any]:
    referenced = {}
    for line in cluster.psql(database, _REFERENCED).splitlines():
        name, table, columns = line.split("\t")
        referenced[name] = (table, _SEP.join(sorted(columns.split(_SEP))))
    keys = set()
    for line in cluster.psql(database, _KEYS).splitlines():
        table, kind, columns, delete_rule, update_rule, name = line.split("\t")
        target = referenced[name] if kind == "FOREIGN KEY" else ("", "")
        keys.add((table, kind, columns, target[0], target[1], delete_rule, update_rule))
    not_null = set()
    for line in cluster.psql(database, "SELECT table_name, column_name FROM information_schema.columns "
                                       "WHERE table_schema = 'public' AND is_nullable = 'NO'").splitlines():
        table, column = line.split("\t")
        not_null.add((table, column))
    indexes = {}
    for line in cluster.psql(database, "SELECT tablename, count(*) FROM pg_indexes WHERE schemaname = 'public' "
                                       "GROUP BY tablename").splitlines():
        table, count = line.split("\t")
        indexes[table] = int(count)
    return {"keys": keys, "not_null": not_null, "indexes": indexes}
