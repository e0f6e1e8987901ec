"""The SQLite export: every table in one database file, with its keys, indexes and
foreign keys in force.

A file's rows can break the constraints its own catalog declares (NULL in a NOT
NULL column, a key's values repeated, a foreign key naming a row that is not
there). SQLite refuses such a row; the export then leaves out only the constraint
the rows break (a unique index stays, as a plain one), and the foreign keys that
refer to a key left out, writes the file again from the start, and says what it
left out: in the CREATE TABLE as a comment, in the
manifest's "schema_notes" of the table, and through ``on_note``. Foreign keys are
checked once every table is loaded, before the one COMMIT.
"""

from __future__ import annotations

import os
import sqlite3
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence

from _sdfreader import ColumnSchema

from . import _ddl, _values
from .outputs import output_errors, sha256_file, temp_beside

if TYPE_CHECKING:
    from ._database import Database
    from ._export import ExportPlan, Progress, ProgressFactory

_BATCH = 512
_NOT_NULL = "rows hold NULL"
_REPEATED = "rows repeat its values"
_DANGLING = "rows refer to rows that are not there"
_KEY_LEFT_OUT = "the key it refers to is left out"


class _Broken(Exception):
    """Rows break constraints: {table index: {constraint key: why}}."""

    def __init__(self, broken: dict[int, dict[str, str]]) -> None:
        super().__init__(broken)
        self.broken = broken


def write_sqlite(
    plan: ExportPlan,
    db: Database,
    temps: dict[str, str],
    make_bar: ProgressFactory,
    on_table: Callable[[Optional[str]], None],
    entry: Callable[[str, list[ColumnSchema], str, int], dict[str, Any]],
    on_note: Callable[[str], None],
) -> list[dict[str, Any]]:
    """Write the plan's tables into one SQLite file under a temporary name recorded in
    ``temps``; returns the manifest's table entries."""
    shapes = [_ddl.TableShape(name, schema, db.constraints(name), sqlite_name,
                              _values.sqlite_column_names(schema))
              for name, schema, sqlite_name in zip(plan.tables, plan.schemas, plan.sqlite_tables)]
    notes: list[list[str]] = [[] for _ in shapes]

    def relax(i: int, key: str, why: str) -> None:
        shapes[i].relaxed[key] = why
        note = f"table {plan.tables[i]}: {_ddl.relaxed_text(shapes[i], key)} left out of the SQLite output: {why}"
        notes[i].append(note)
        on_note(note)

    while True:
        temp = temp_beside(plan.out, temps)
        try:
            with output_errors(plan.out):
                entries = _write_once(plan, db, shapes, temp, make_bar, on_table, entry)
        except _Broken as exc:
            os.remove(temp)
            if all(key in shapes[i].relaxed for i, broken in exc.broken.items() for key in broken):
                raise RuntimeError(f"SQLite refused rows of the output: {exc.broken}") from None
            had_keys = {(i, fk.name) for i, fk in _ddl.keyless_foreign_keys(shapes)}  # left out for other reasons
            for i, broken in exc.broken.items():
                for key, why in broken.items():
                    relax(i, key, why)
            for i, fk in _ddl.keyless_foreign_keys(shapes):
                if (i, fk.name) not in had_keys:
                    relax(i, f"foreign key:{fk.name}", _KEY_LEFT_OUT)
            continue
        digest = sha256_file(temp)  # of the one file that holds every table
        for e, table_notes in zip(entries, notes):
            e["schema_notes"] = table_notes
            e["sha256"] = digest
        return entries


def _write_once(
    plan: ExportPlan,
    db: Database,
    shapes: list[_ddl.TableShape],
    temp: str,
    make_bar: ProgressFactory,
    on_table: Callable[[Optional[str]], None],
    entry: Callable[[str, list[ColumnSchema], str, int], dict[str, Any]],
) -> list[dict[str, Any]]:
    entries = []
    connection = sqlite3.connect(temp, isolation_level=None)
    try:
        connection.execute("PRAGMA journal_mode = OFF")  # the file is renamed into place only when complete
        connection.execute("PRAGMA foreign_keys = ON")
        connection.execute("BEGIN")
        # Foreign keys are checked at COMMIT, so that tables load in any order
        # and rows may refer to their own table or to each other.
        connection.execute("PRAGMA defer_foreign_keys = ON")
        ddl = _ddl.build_ddl(shapes, "sqlite")
        # Indexes first too: a foreign key needs its referenced key's unique index.
        for statement in ddl.tables + ddl.indexes:
            connection.execute(statement)
        count = len(shapes)
        for i, (shape, file_name) in enumerate(zip(shapes, plan.files)):
            on_table(shape.name)
            bar = make_bar(f"table {i + 1} of {count}: {shape.name}", db.stored_row_count(shape.name))
            try:
                written = _write_table(connection, db, shape, bar)
            except sqlite3.IntegrityError as exc:
                broken = _broken_by(shape, str(exc))
                if not broken:
                    raise
                raise _Broken({i: broken}) from None
            e = entry(shape.name, shape.columns, file_name, written)
            e["sqlite_table"] = shape.target if shape.columns else None
            entries.append(e)
        dangling = _dangling_keys(connection, shapes)
        if dangling:
            raise _Broken(dangling)
        connection.execute("COMMIT")
    finally:
        connection.close()
    return entries


def _write_table(connection: sqlite3.Connection, db: Database, shape: _ddl.TableShape, bar: Progress) -> int:
    try:
        if not shape.columns:  # SQLite has no table without columns; its rows hold nothing
            return db.count_rows(shape.name)
        names = [c.name for c in shape.columns]
        insert = f"INSERT INTO {_values.quote_identifier(shape.target)} VALUES ({', '.join('?' * len(names))})"
        count = 0
        batch: list[list[Any]] = []
        for row in db.rows(shape.name):
            batch.append([_values.sqlite_value(row[n]) for n in names])
            if len(batch) == _BATCH:
                connection.executemany(insert, batch)
                count += len(batch)
                bar.update(len(batch))
                batch.clear()
        connection.executemany(insert, batch)
        count += len(batch)
        bar.update(len(batch))
    finally:
        bar.close()
    return count


def _columns_text(shape: _ddl.TableShape, columns: Sequence[str]) -> Optional[str]:
    """The columns as SQLite names them in a constraint's error ("T.a, T.b")."""
    mapped = _ddl.mapped_columns(shape, columns)
    return None if mapped is None else ", ".join(f"{shape.target}.{c}" for c in mapped)


def _broken_by(shape: _ddl.TableShape, message: str) -> dict[str, str]:
    """The constraints of the table SQLite's error names, with why they are left out."""
    prefix, _, named = message.partition(": ")
    if prefix == "NOT NULL constraint failed":
        return {f"not null:{c.name}": _NOT_NULL for c, n in zip(shape.columns, shape.column_names)
                if f"{shape.target}.{n}" == named}
    if prefix != "UNIQUE constraint failed":
        return {}
    k = shape.constraints
    broken = {}
    if k.primary_key is not None and _columns_text(shape, k.primary_key.columns) == named:
        broken["primary key"] = _REPEATED
    for u in k.unique:
        if _columns_text(shape, u.columns) == named:
            broken[f"unique:{u.name}"] = _REPEATED
    for index in k.indexes:
        if index.unique and _columns_text(shape, index.columns) == named:
            broken[f"index:{index.name}"] = _REPEATED
    return broken


def _dangling_keys(connection: sqlite3.Connection, shapes: list[_ddl.TableShape]) -> dict[int, dict[str, str]]:
    """The foreign keys that rows break, per table."""
    by_target = {s.target: (i, s) for i, s in enumerate(shapes)}
    targets = {s.name.casefold(): s.target for s in shapes}
    broken: dict[int, dict[str, str]] = {}
    for table, _, _, key_id in connection.execute("PRAGMA foreign_key_check").fetchall():
        i, shape = by_target[table]
        declared = [r for r in connection.execute(f"PRAGMA foreign_key_list({_values.quote_identifier(table)})")
                    if r[0] == key_id]
        parent, columns = declared[0][2], [r[3] for r in sorted(declared, key=lambda r: r[1])]
        for fk in shape.constraints.foreign_keys:
            if targets.get(fk.referenced_table.casefold()) == parent and \
                    _ddl.mapped_columns(shape, fk.columns) == columns:
                broken.setdefault(i, {})[f"foreign key:{fk.name}"] = _DANGLING
    return broken
