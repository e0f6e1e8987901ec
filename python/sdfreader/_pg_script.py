"""Export to one psql script: the schema, every table's rows as COPY data, then the
indexes and foreign keys, in one transaction, so that an empty PostgreSQL database
takes it whole with every constraint in force or not at all.

COPY's text format: fields separated by tabs, NULL as \\N, and a backslash, tab,
line feed or carriage return inside a value escaped with a backslash; binary values
as bytea hex (\\x0102 once escaped). Other values take the forms of the text exports
(`_values`): exact money and real, ISO datetimes, GUID text, true/false. PostgreSQL
text cannot hold U+0000: text holding it is written without it, and the script says so.
"""

from __future__ import annotations

from typing import Any, Callable, Optional, Sequence

from _sdfreader import ColumnSchema

from . import _ddl, _dialects, _values
from .outputs import atomic_file

FORMAT = "postgresql-sql"


def _copy_escape(text: str) -> str:
    """Text as one field of COPY's text format."""
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r"))


def copy_formatter(column: ColumnSchema, without_nul: Optional[list[int]] = None) -> Callable[[Any], str]:
    """A value of the column as a field of COPY's text format (NULL is \\N). Text holding
    U+0000 is written without it, counted in ``without_nul[0]``; without the list it raises."""
    text = _values.text_formatter(column, "hex")
    binary = _values.is_binary(column) or column.sql_type == "unknown"

    def fmt(value: Any) -> str:
        value = _values.plain_value(value)
        if value is None:
            return "\\N"
        if isinstance(value, (bytes, bytearray)):
            return "\\\\x" + bytes(value).hex()
        if binary:
            raise ValueError(f"column {column.name}: not a binary value")
        field = text(value) or ""
        if "\x00" in field:
            if without_nul is None:
                raise ValueError(f"column {column.name}: PostgreSQL text cannot hold the character U+0000")
            without_nul[0] += 1
            field = field.replace("\x00", "")
        return _copy_escape(field)

    return fmt


def write_postgresql_script(db: Any, write: Callable[[str], object], tables: Optional[Sequence[str]] = None,
                            on_table: Callable[[Optional[str]], None] = lambda table: None,
                            on_note: Callable[[str], None] = lambda note: None) -> list[tuple[str, int]]:
    """One psql script: the tables, each table's rows (COPY), its identity's next value,
    then the indexes and foreign keys, all in one transaction. Returns (table, rows) pairs.
    What the script could not keep as read (text holding U+0000) is noted in it as a
    comment and told to ``on_note``."""
    shapes = _ddl.describe(db, tables)
    ddl = _ddl.build_ddl(shapes, "postgresql")
    d = _dialects.dialect("postgresql")
    write("-- PostgreSQL script written by sdfreader: run with psql -v ON_ERROR_STOP=1\n")
    write("SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n\n")
    write("\n\n".join(ddl.tables) + "\n\n")
    counts = []
    for shape in shapes:
        on_table(shape.name)
        count = 0
        if shape.columns:
            dropped = [[0] for _ in shape.columns]
            formats = [copy_formatter(c, n) for c, n in zip(shape.columns, dropped)]
            names = [c.name for c in shape.columns]
            write(f"COPY {d.quote(shape.target)} ({', '.join(d.quote(n) for n in shape.column_names)}) FROM stdin;\n")
            for row in db.rows(shape.name):
                write("\t".join(f(row[n]) for f, n in zip(formats, names)) + "\n")
                count += 1
            write("\\.\n")
            for column, n in zip(shape.columns, dropped):
                if n[0]:
                    note = (f"table {shape.name}, column {column.name}: {n[0]} value{'s' if n[0] != 1 else ''} "
                            "held U+0000, which PostgreSQL text cannot hold; written without it")
                    write(f"-- {_ddl.one_line(note)}\n")
                    on_note(note)
            for column, name in zip(shape.columns, shape.column_names):
                if column.identity is not None and d.identity(column) is not None:
                    write(_restart_identity(shape.target, name, column, d))
        else:
            count = db.count_rows(shape.name)
        write("\n")
        counts.append((shape.name, count))
    on_table(None)
    for part in (ddl.indexes, ddl.foreign_keys):
        if part:
            write("\n".join(part) + "\n\n")
    write("COMMIT;\n")
    return counts


def _restart_identity(table: str, column_name: str, column: ColumnSchema, d: Any) -> str:
    """The identity continues where the file's does, or after the largest value when the file does not tell."""
    identity = column.identity
    if identity is not None and identity.next_value is not None:
        return f"ALTER TABLE {d.quote(table)} ALTER COLUMN {d.quote(column_name)} RESTART WITH {identity.next_value};\n"
    q_table, q_column = d.quote(table), d.quote(column_name)
    literal = "'" + q_table.replace("'", "''") + "'"
    statement = (f"PERFORM setval(pg_get_serial_sequence({literal}, '{column_name.replace(chr(39), chr(39) * 2)}'), "
                 f"coalesce(max({q_column}), 0) + 1, false) FROM {q_table};")
    # In a DO block, so that psql prints no result row for it (a SELECT's shows even under -q).
    tag = next(t for t in (f"$sdf{n}$" for n in range(len(statement) + 1)) if t not in statement)
    return f"DO {tag}BEGIN {statement} END{tag};\n"


def export_postgresql(db: Any, out: str, tables: Optional[Sequence[str]] = None, overwrite: bool = False,
                      on_table: Callable[[Optional[str]], None] = lambda table: None,
                      on_note: Callable[[str], None] = lambda note: None) -> list[tuple[str, int]]:
    """Write the script to ``out`` under a temporary name, renamed into place when complete;
    returns (table, rows) pairs."""
    with atomic_file(out, "w", overwrite, None if db.image is not None else db.path) as f:
        return write_postgresql_script(db, f.write, tables, on_table, on_note)
