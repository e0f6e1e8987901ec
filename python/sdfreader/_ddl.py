"""The whole schema of a database as JSON, as text, and as DDL for SQLite, PostgreSQL
and SQL Server.

`describe` gathers each table's columns (`ColumnSchema`: ``sql_type``, ``nullable``,
``default``, ``identity``) and its `TableConstraints` once; the writers below work on
that. The DDL of every dialect is in the same order, so that it loads into an empty
database: the tables with their columns, NOT NULL, DEFAULT, identity, primary key and
unique constraints; then the indexes; then the foreign keys (PostgreSQL and SQL Server
add them with ALTER TABLE; SQLite, which cannot, declares them in CREATE TABLE and
checks them when rows are written). A foreign key whose referenced columns carry no
primary key or unique constraint, or that names a table or column left out of the
output, is written as a comment instead, as is a DEFAULT the target does not
understand. Names are quoted for each target and made distinct where it needs them
distinct: SQLite compares names without regard to case, PostgreSQL cuts names at 63
bytes and keeps index names per schema, SQL Server keeps constraint names per schema.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

from _sdfreader import ColumnSchema

from . import _values
from ._dialects import Dialect, Names, dialect

DIALECTS = ("sqlite", "postgresql", "sqlserver")


@dataclass
class TableShape:
    """One table as an output writes it: source names, output names and its constraints."""

    name: str
    columns: list[ColumnSchema]
    constraints: Any  # TableConstraints
    target: str = ""  # the table's name in the output
    column_names: list[str] = field(default_factory=list)  # output names, in column order
    # Constraints left out because the rows break them -> why: "not null:COLUMN",
    # "primary key", "unique:NAME", "index:NAME" (a unique index made plain), "foreign key:NAME".
    relaxed: dict[str, str] = field(default_factory=dict)

    def target_column(self, name: str) -> Optional[str]:
        """The output name of a source column; None when the output leaves it out."""
        for column, target in zip(self.columns, self.column_names):
            if column.name == name:
                return target
        folded = name.casefold()  # the engine compares names without regard to case
        for column, target in zip(self.columns, self.column_names):
            if column.name.casefold() == folded:
                return target
        return None


def relaxed_text(shape: TableShape, key: str) -> str:
    """A key of `TableShape.relaxed` in words: "NOT NULL of column X", "primary key PK_T"."""
    what, _, name = key.partition(":")
    if what == "primary key" and shape.constraints.primary_key is not None:
        name = shape.constraints.primary_key.name
    if what == "not null":
        return f"NOT NULL of column {one_line(name)}"
    if what == "index":
        return f"uniqueness of index {one_line(name)}"
    return f"{what} {one_line(name)}".rstrip()


def describe(db: Any, tables: Optional[Sequence[str]] = None) -> list[TableShape]:
    """Every table (or those named) of a `Database`, with its columns and constraints."""
    names = list(dict.fromkeys(db.table_name(t) for t in tables)) if tables is not None else db.tables()
    return [TableShape(name, db.schema(name), db.constraints(name)) for name in names]


# ----------------------------------------------------------------------------- JSON and text


def _identity(column: ColumnSchema) -> Optional[dict[str, Optional[int]]]:
    identity = column.identity
    if identity is None:
        return None
    return {"seed": identity.seed, "increment": identity.increment, "next_value": identity.next_value}


def schema_document(shapes: Sequence[TableShape]) -> list[dict[str, Any]]:
    """The ``schema --format json`` document: per table its columns and constraints."""
    doc = []
    for shape in shapes:
        k = shape.constraints
        doc.append({
            "table": shape.name,
            "columns": [
                {"ordinal": c.ordinal, "name": c.name, "type_name": c.type_name, "sql_type": c.sql_type,
                 "declared_size": c.declared_size, "precision": c.precision, "scale": c.scale,
                 "nullable": c.nullable, "identity": _identity(c), "default": c.default}
                for c in shape.columns
            ],
            "primary_key": (None if k.primary_key is None
                            else {"name": k.primary_key.name, "columns": list(k.primary_key.columns)}),
            "unique": [{"name": u.name, "columns": list(u.columns)} for u in k.unique],
            "foreign_keys": [
                {"name": f.name, "columns": list(f.columns),
                 "references": {"table": f.referenced_table, "columns": list(f.referenced_columns)},
                 "on_delete": f.on_delete, "on_update": f.on_update}
                for f in k.foreign_keys
            ],
            "indexes": [{"name": i.name, "columns": list(i.columns), "unique": i.unique} for i in k.indexes],
        })
    return doc


def _identity_text(column: ColumnSchema) -> str:
    identity = column.identity
    if identity is None:
        return ""
    if identity.seed is None or identity.increment is None:
        return "identity"
    return f"identity({identity.seed},{identity.increment})"


def _text_table(rows: list[list[str]]) -> list[str]:
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        lines.append(" " + " | ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            lines.append("-" + "-+-".join("-" * w for w in widths) + "-")
    return lines


def _column_list(columns: Sequence[str]) -> str:
    return ", ".join(columns)


def schema_text(shapes: Sequence[TableShape]) -> str:
    """``schema`` as a database shell describes a table: a column table, then its keys."""
    blocks = []
    for shape in shapes:
        lines = [f'Table "{shape.name}"']
        if shape.columns:
            rows = [["#", "Column", "Type", "Nullable", "Default", "Identity"]]
            for c in shape.columns:
                default = "" if c.default is None else " ".join(c.default.split())
                rows.append([str(c.ordinal), c.name, c.sql_type, "" if c.nullable else "not null", default,
                             _identity_text(c)])
            lines += _text_table(rows)
        k = shape.constraints
        if k.primary_key is not None:
            lines.append(f'Primary key: "{k.primary_key.name}" ({_column_list(k.primary_key.columns)})')
        lines += [f'Unique: "{u.name}" ({_column_list(u.columns)})' for u in k.unique]
        for f in k.foreign_keys:
            actions = "".join(f" ON {what} {a}" for what, a in (("DELETE", f.on_delete), ("UPDATE", f.on_update))
                              if a is not None)
            lines.append(f'Foreign key: "{f.name}" ({_column_list(f.columns)}) REFERENCES '
                         f'"{f.referenced_table}" ({_column_list(f.referenced_columns)}){actions}')
        lines += [f'Index: "{i.name}"{" unique" if i.unique else ""} ({_column_list(i.columns)})' for i in k.indexes]
        blocks.append("\n".join(lines) + "\n")
    return "\n".join(blocks)


# ----------------------------------------------------------------------------- DDL


def one_line(text: str) -> str:
    return " ".join(text.split())


def assign_names(shapes: Sequence[TableShape], d: Dialect) -> None:
    """Output names for every table and column, as the dialect needs them distinct;
    names given already (``target``, ``column_names``) are kept."""
    tables = Names(d.fold, d.limit)
    for shape in shapes:
        shape.target = tables.take(shape.target or shape.name)
        if len(shape.column_names) != len(shape.columns):
            columns = Names(d.fold, d.limit)
            shape.column_names = [columns.take(c.name) for c in shape.columns]


@dataclass
class Ddl:
    """DDL in load order: tables, then what is added after the data (indexes, then foreign keys)."""

    tables: list[str]
    indexes: list[str]
    foreign_keys: list[str]


def _keys_of(shape: TableShape) -> list[list[str]]:
    """The column lists that carry a primary key or unique constraint (unique indexes too), folded;
    those the output leaves out (`TableShape.relaxed`) carry none."""
    k = shape.constraints
    relaxed = shape.relaxed
    keys = [list(k.primary_key.columns)] if k.primary_key is not None and "primary key" not in relaxed else []
    keys += [list(u.columns) for u in k.unique if f"unique:{u.name}" not in relaxed]
    keys += [list(i.columns) for i in k.indexes if i.unique and f"index:{i.name}" not in relaxed]
    return [[c.casefold() for c in key] for key in keys]


def keyless_foreign_keys(shapes: Sequence[TableShape]) -> list[tuple[int, Any]]:
    """(table index, foreign key) of the foreign keys not yet left out whose referenced
    columns carry no key any more, since the output left that key out."""
    by_name = {s.name.casefold(): s for s in shapes}
    found = []
    for i, shape in enumerate(shapes):
        for fk in shape.constraints.foreign_keys:
            target = by_name.get(fk.referenced_table.casefold())
            if target is None or f"foreign key:{fk.name}" in shape.relaxed:
                continue
            if [c.casefold() for c in fk.referenced_columns] not in _keys_of(target):
                found.append((i, fk))
    return found


def mapped_columns(shape: TableShape, columns: Sequence[str]) -> Optional[list[str]]:
    """The output names of the columns; None when the output leaves one out."""
    names = []
    for c in columns:
        name = shape.target_column(c)
        if name is None:
            return None
        names.append(name)
    return names


class _Builder:
    def __init__(self, shapes: Sequence[TableShape], d: Dialect) -> None:
        self.shapes = shapes
        self.d = d
        self.by_name = {s.name.casefold(): s for s in shapes}
        # names every index shares with the tables (PostgreSQL, SQLite), or every constraint (SQL Server)
        self.scope = Names(d.fold, d.limit)
        for s in shapes:
            self.scope.take(s.target)

    def q(self, name: str) -> str:
        return self.d.quote(name)

    def qlist(self, names: Sequence[str]) -> str:
        return ", ".join(self.q(n) for n in names)

    def constraint_name(self, name: str) -> str:
        # Distinct in the whole database: SQL Server keeps constraint names per schema,
        # PostgreSQL names a key's index after its constraint, and its catalog views
        # (information_schema) tell constraints apart by name alone.
        return self.scope.take(name)

    def sqlite_integer_key(self, shape: TableShape) -> Optional[str]:
        """The identity column that SQLite declares INTEGER PRIMARY KEY, if the table has one."""
        k = shape.constraints
        if self.d.name != "sqlite" or k.primary_key is None or len(k.primary_key.columns) != 1:
            return None
        if "primary key" in shape.relaxed:
            return None
        for c in shape.columns:
            if c.name == k.primary_key.columns[0] and c.identity is not None and _values.is_integer(c):
                return c.name
        return None

    def column_line(self, shape: TableShape, column: ColumnSchema, name: str, integer_key: bool) -> tuple[str, str]:
        """The column's definition and a comment on what it leaves out."""
        d = self.d
        parts = [self.q(name), d.column_type(column)]
        notes = []
        if integer_key:
            parts.append("PRIMARY KEY")
        elif column.identity is not None:
            clause = d.identity(column)
            if clause is None:
                notes.append(f"identity ({column.sql_type}) not declared")
            else:
                parts.append(clause)
        relaxed = shape.relaxed.get(f"not null:{column.name}")
        if not column.nullable and relaxed is None:
            parts.append("NOT NULL")
        elif not column.nullable:
            notes.append(f"NOT NULL left out: {relaxed}")
        if column.default is not None:
            default = d.default(column)
            if default is None:
                notes.append(f"DEFAULT {one_line(column.default)} left out")
            else:
                parts.append(f"DEFAULT {default}")
        if d.name == "sqlite":
            notes.insert(0, column.sql_type)
        return " ".join(parts), "; ".join(notes)

    def foreign_key(self, shape: TableShape, fk: Any) -> tuple[Optional[str], str]:
        """The clause of a foreign key ("FOREIGN KEY ... REFERENCES ...") or None, and why not."""
        what = f"foreign key {one_line(fk.name)}"
        target = self.by_name.get(fk.referenced_table.casefold())
        if target is None:
            return None, f"{what} left out: table {one_line(fk.referenced_table)} is not written"
        columns = mapped_columns(shape, fk.columns)
        referenced = mapped_columns(target, fk.referenced_columns)
        if columns is None or referenced is None:
            return None, f"{what} left out: a column it names is not written"
        if [c.casefold() for c in fk.referenced_columns] not in _keys_of(target):
            return None, f"{what} left out: its referenced columns carry no key"
        clause = f"FOREIGN KEY ({self.qlist(columns)}) REFERENCES {self.q(target.target)} ({self.qlist(referenced)})"
        notes = []
        for what_action, action in (("DELETE", fk.on_delete), ("UPDATE", fk.on_update)):
            if action is None:
                notes.append(f"ON {what_action} action not known")
            else:
                clause += f" ON {what_action} {action}"
        return clause, "; ".join(notes)

    def table(self, shape: TableShape) -> tuple[str, list[str], list[str]]:
        d = self.d
        integer_key = self.sqlite_integer_key(shape)
        lines: list[tuple[str, str]] = []
        for column, name in zip(shape.columns, shape.column_names):
            lines.append(self.column_line(shape, column, name, column.name == integer_key))
        k = shape.constraints
        if k.primary_key is not None and "primary key" in shape.relaxed:
            lines.append(("", f"primary key {one_line(k.primary_key.name)} left out: {shape.relaxed['primary key']}"))
        elif k.primary_key is not None and integer_key is None:
            columns = mapped_columns(shape, k.primary_key.columns)
            if columns is not None:
                lines.append((f"CONSTRAINT {self.q(self.constraint_name(k.primary_key.name))} "
                              f"PRIMARY KEY ({self.qlist(columns)})", ""))
        primary = [c.casefold() for c in k.primary_key.columns] if k.primary_key is not None else None
        for u in k.unique:
            columns = mapped_columns(shape, u.columns)
            if [c.casefold() for c in u.columns] == primary:
                lines.append(("", f"unique {one_line(u.name)} left out: the primary key has its columns"))
            elif f"unique:{u.name}" in shape.relaxed:
                lines.append(("", f"unique {one_line(u.name)} left out: {shape.relaxed[f'unique:{u.name}']}"))
            elif columns is not None:
                lines.append((f"CONSTRAINT {self.q(self.constraint_name(u.name))} UNIQUE ({self.qlist(columns)})", ""))
        after_fks: list[str] = []
        for fk in k.foreign_keys:
            clause, note = self.foreign_key(shape, fk)
            if clause is not None and f"foreign key:{fk.name}" in shape.relaxed:
                clause, note = None, f"foreign key {one_line(fk.name)} left out: {shape.relaxed[f'foreign key:{fk.name}']}"
            if clause is None:
                if d.name == "sqlite":
                    lines.append(("", note))
                else:
                    after_fks.append(f"-- {note}")
                continue
            named = f"CONSTRAINT {self.q(self.constraint_name(fk.name))} {clause}"
            if d.name == "sqlite":
                lines.append((named, note))
            else:
                comment = f"  -- {note}" if note else ""
                after_fks.append(f"ALTER TABLE {self.q(shape.target)} ADD {named};{comment}")
        indexes = []
        for index in k.indexes:
            columns = mapped_columns(shape, index.columns)
            if columns is None:
                indexes.append(f"-- index {one_line(index.name)} left out: a column it names is not written")
                continue
            name = self.scope.take(index.name)
            relaxed = shape.relaxed.get(f"index:{index.name}")
            unique = "UNIQUE " if index.unique and relaxed is None else ""
            comment = f"  -- UNIQUE left out: {relaxed}" if index.unique and relaxed is not None else ""
            indexes.append(f"CREATE {unique}INDEX {self.q(name)} ON {self.q(shape.target)} ({self.qlist(columns)});"
                           + comment)
        return self._create(shape, lines), indexes, after_fks

    def _create(self, shape: TableShape, lines: list[tuple[str, str]]) -> str:
        if not shape.columns:
            return f"-- table {one_line(shape.name)} has no columns"
        definitions = [i for i, (text, _) in enumerate(lines) if text]
        last = definitions[-1] if definitions else -1
        body = []
        for i, (text, note) in enumerate(lines):
            comma = "," if text and i != last else ""
            comment = f"  -- {one_line(note)}" if note else ""
            body.append(f"  {text}{comma}{comment}" if text else f"  -- {one_line(note)}")
        return f"CREATE TABLE {self.q(shape.target)} (\n" + "\n".join(body) + "\n);"


def build_ddl(shapes: Sequence[TableShape], dialect_name: str) -> Ddl:
    """The DDL of the tables, with output names assigned (`assign_names`)."""
    d = dialect(dialect_name)
    assign_names(shapes, d)
    builder = _Builder(shapes, d)
    tables, indexes, fks = [], [], []
    for shape in shapes:
        create, table_indexes, table_fks = builder.table(shape)
        tables.append(create)
        indexes += table_indexes
        fks += table_fks
    return Ddl(tables, indexes, fks)


def schema_sql(shapes: Sequence[TableShape], dialect_name: str) -> str:
    """``schema --format sql``: the whole schema as one script for the dialect."""
    ddl = build_ddl(shapes, dialect_name)
    parts = ["\n\n".join(ddl.tables)]
    if ddl.indexes:
        parts.append("\n".join(ddl.indexes))
    if ddl.foreign_keys:
        parts.append("\n".join(ddl.foreign_keys))
    return "\n\n".join(p for p in parts if p) + "\n"
