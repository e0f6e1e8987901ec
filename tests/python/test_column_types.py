"""The column types as the core describes them to Python, and how columns print."""

from __future__ import annotations

from pathlib import Path

import pytest

import sdfreader

from support.sdf_writer import Column, SdfWriter

# (column, sql_name, kind, exact, column_class, fixed_width, long_value)
TYPES = [
    (Column("a", "tinyint"), "tinyint", "integer", True, "fixed", 1, False),
    (Column("a", "bigint"), "bigint", "integer", True, "fixed", 8, False),
    (Column("a", "nchar", size=4), "nchar", "text", None, "fixed", None, False),
    (Column("a", "nvarchar", size=10), "nvarchar", "text", None, "variable", None, False),
    (Column("a", "ntext"), "ntext", "text", None, "variable", None, True),
    (Column("a", "binary", size=4), "binary", "binary", None, "fixed", None, False),
    (Column("a", "image"), "image", "binary", None, "variable", None, True),
    (Column("a", "datetime"), "datetime", "datetime", None, "fixed", 8, False),
    (Column("a", "uniqueidentifier"), "uniqueidentifier", "uuid", None, "fixed", 16, False),
    (Column("a", "bit"), "bit", "boolean", None, "bit", None, False),
    (Column("a", "real"), "real", "float", False, "fixed", 4, False),
    (Column("a", "float"), "float", "float", False, "fixed", 8, False),
    (Column("a", "money"), "money", "decimal", True, "fixed", 8, False),
    (Column("a", "numeric", precision=9, scale=2), "numeric", "decimal", True, "fixed", 19, False),
    (Column("a", 20, size=8), "rowversion", "binary", None, "fixed", 8, False),
]


@pytest.mark.parametrize(("column", "sql_name", "kind", "exact", "column_class", "fixed_width", "long_value"), TYPES,
                         ids=[t[1] for t in TYPES])
def test_each_column_has_its_type_traits(tmp_path: Path, column: Column, sql_name: str, kind: str, exact: bool | None,
                                         column_class: str, fixed_width: int | None, long_value: bool) -> None:
    w = SdfWriter(layout="engine")
    w.add_table("T", [column])
    w.write(tmp_path / "t.sdf")
    with sdfreader.open(tmp_path / "t.sdf") as db:
        (schema,) = db.schema("T")
    t = schema.column_type
    assert (t.sql_name, t.kind, t.exact, t.column_class, t.fixed_width, t.long_value) == (
        sql_name, kind, exact, column_class, fixed_width, long_value)
    assert (t.code, t.name) == (schema.type_code, schema.type_name)
    assert sdfreader.COLUMN_TYPES[t.code] is t


def test_the_unknown_type_and_the_table_of_types() -> None:
    unknown = sdfreader.COLUMN_TYPES[65535]
    assert (unknown.sql_name, unknown.kind, unknown.exact) == ("unknown", "unknown", None)
    assert sorted(sdfreader.COLUMN_TYPES) == [0, 1, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 65535]
    assert repr(sdfreader.COLUMN_TYPES[7]) == "<ColumnType nchar>"


def test_columns_and_identities_print_what_they_hold(tmp_path: Path) -> None:
    w = SdfWriter(layout="engine")
    w.add_table("T", [Column("Id", "int", identity=True), Column("Name", "nvarchar", size=20, nullable=False),
                      Column("Active", "bit", default="((1))"), Column("Pay", "money")], identity=(4, 1, 2))
    w.write(tmp_path / "t.sdf")
    with sdfreader.open(tmp_path / "t.sdf") as db:
        columns = db.schema("T")
    assert [repr(c) for c in columns] == [
        "<ColumnSchema 1 'Id' int NOT NULL IDENTITY>", "<ColumnSchema 2 'Name' nvarchar(10) NOT NULL>",
        "<ColumnSchema 3 'Active' bit DEFAULT ((1))>", "<ColumnSchema 4 'Pay' money>"]
    assert repr(columns[0].identity) == "<ColumnIdentity seed=1 increment=2 next_value=4>"
