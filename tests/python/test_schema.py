"""Tables and column schemas of generated files, through the module as a user sees them."""

import _sdfreader
import pytest

from support.sdf_writer import Column, SdfWriter, catalog_column_record

# (stored column, expected (type_name, declared_size, precision, scale))
TYPE_CASES = [
    (Column("c_tinyint", "tinyint"), ("tinyint", 1, None, None)),
    (Column("c_smallint", "smallint"), ("smallint", 2, None, None)),
    (Column("c_int", "int"), ("int", 4, None, None)),
    (Column("c_bigint", "bigint"), ("bigint", 8, None, None)),
    (Column("c_nvarchar", "nvarchar", size=100), ("nvarchar/nchar", 100, None, None)),
    (Column("c_ntext", "ntext", size=8000), ("ntext", 8000, None, None)),
    (Column("c_binary", "binary", size=50), ("binary", 50, None, None)),
    (Column("c_varbinary", "varbinary", size=1024), ("varbinary", 1024, None, None)),
    (Column("c_image", "image", size=8000), ("image", 8000, None, None)),
    (Column("c_datetime", "datetime"), ("datetime", 8, None, None)),
    (Column("c_guid", "uniqueidentifier"), ("uniqueidentifier", 16, None, None)),
    (Column("c_bit", "bit"), ("bit", 1, None, None)),
    (Column("c_float", "float"), ("float/real", 8, None, None)),
    (Column("c_money", "money"), ("money", 8, None, None)),
    (Column("c_numeric", "numeric", precision=18, scale=2), ("numeric/decimal", 10, 18, 2)),
    # codes without a type of their own are "unknown" with the stored size
    (Column("c_code2", 2, size=4), ("unknown", 4, None, None)),
    (Column("c_code7", 7, size=20), ("unknown", 20, None, None)),
    (Column("c_code16", 16, size=4), ("unknown", 4, None, None)),
    (Column("c_code300", 300, size=3), ("unknown", 3, None, None)),
]

# declared_size, precision and scale rules: (stored column, expected)
SIZE_CASES = [
    (Column("n18_2", "numeric", precision=18, scale=2), ("numeric/decimal", 10, 18, 2)),
    (Column("n38_6", "numeric", precision=38, scale=6), ("numeric/decimal", 20, 38, 6)),
    (Column("n10_4", "numeric", precision=10, scale=4), ("numeric/decimal", 6, 10, 4)),
    (Column("n1_0", "numeric", precision=1, scale=0), ("numeric/decimal", 2, 1, 0)),
    (Column("n0_0", "numeric", precision=0, scale=0), ("numeric/decimal", 1, 0, 0)),
    (Column("bit_sized", "bit", size=7), ("bit", 1, None, None)),
    (Column("float_with_precision", "float", precision=53, scale=2), ("float/real", 8, None, None)),
    (Column("int_with_scale", "int", precision=10, scale=3), ("int", 4, None, None)),
]

# A dozen tables; names chosen so that byte-wise order differs from case-insensitive order.
TABLES = {
    "Types": [c for c, _ in TYPE_CASES],
    "Sizes": [c for c, _ in SIZE_CASES],
    "Orders": [Column("id", "int"), Column("total", "money")],
    "Customers": [Column("id", "int"), Column("name", "nvarchar", size=200)],
    "customers": [Column("lower", "bit")],
    "_Audit": [Column("at", "datetime")],
    "Zebra": [Column("stripes", "smallint")],
    "alpha": [Column("a", "tinyint")],
    "\u00dcbersicht": [Column("gr\u00f6\u00dfe", "float")],
    "Blobs": [Column("photo", "image"), Column("notes", "ntext")],
    "Shuffled": [Column("third", "nvarchar", ordinal=3), Column("first", "int", ordinal=1),
                 Column("second", "bit", ordinal=2)],
    "NoColumns": [],
}

EXPECTED_TABLE_ORDER = ["Blobs", "Customers", "NoColumns", "Orders", "Shuffled", "Sizes", "Types",
                        "Zebra", "_Audit", "alpha", "customers", "\u00dcbersicht"]


def schema_tuples(db, table):
    return [(c.ordinal, c.name, c.type_name, c.declared_size, c.precision, c.scale)
            for c in db.table_schema(table)]


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    w = SdfWriter()
    for name, columns in TABLES.items():
        w.add_table(name, columns)
    # a numeric column whose catalog row has neither precision nor scale
    w.add_catalog_record(catalog_column_record("Sizes", "n_absent", len(SIZE_CASES) + 1, 19, 19,
                                               precision=None, scale=None))
    path = tmp_path_factory.mktemp("schema") / "schema.sdf"
    w.write(path)
    return _sdfreader.SqlceDatabase(str(path))


def test_list_tables_in_byte_order(db):
    assert db.list_tables() == EXPECTED_TABLE_ORDER


def test_every_column_type(db):
    expected = [(i + 1, col.name) + exp for i, (col, exp) in enumerate(TYPE_CASES)]
    assert schema_tuples(db, "Types") == expected


def test_type_code_is_the_stored_code_or_one_code_for_unknown_types(db):
    expected = [0xFFFF if exp[0] == "unknown" else col.type_code for col, exp in TYPE_CASES]
    assert [c.type_code for c in db.table_schema("Types")] == expected


def test_declared_size_precision_and_scale_rules(db):
    expected = [(i + 1, col.name) + exp for i, (col, exp) in enumerate(SIZE_CASES)]
    expected.append((len(SIZE_CASES) + 1, "n_absent", "numeric/decimal", 1, 0, 0))
    assert schema_tuples(db, "Sizes") == expected


def test_precision_and_scale_are_ints_only_for_numeric(db):
    for column in db.table_schema("Types"):
        if column.type_name == "numeric/decimal":
            assert type(column.precision) is int and type(column.scale) is int
        else:
            assert column.precision is None and column.scale is None


def test_columns_come_in_ordinal_order(db):
    assert schema_tuples(db, "Shuffled") == [
        (1, "first", "int", 4, None, None),
        (2, "second", "bit", 1, None, None),
        (3, "third", "nvarchar/nchar", 8000, None, None),
    ]


def test_names_are_utf8_text(db):
    assert schema_tuples(db, "\u00dcbersicht") == [(1, "gr\u00f6\u00dfe", "float/real", 8, None, None)]


def test_table_without_columns_has_empty_schema(db):
    assert db.table_schema("NoColumns") == []


def test_column_schema_cannot_be_constructed_or_assigned(db):
    with pytest.raises(TypeError):
        _sdfreader.ColumnSchema()
    column = db.table_schema("Orders")[0]
    for prop in ("ordinal", "name", "type_name", "type_code", "declared_size", "precision", "scale"):
        with pytest.raises(AttributeError):
            setattr(column, prop, getattr(column, prop))
    assert (column.ordinal, column.name) == (1, "id")


def test_each_schema_call_returns_new_objects(db):
    first, second = db.table_schema("Types"), db.table_schema("Types")
    assert first is not second
    assert schema_tuples(db, "Types") == schema_tuples(db, "Types")
    assert all(a is not b for a, b in zip(first, second))


def test_empty_database_has_no_tables(write_sdf):
    db = _sdfreader.SqlceDatabase(write_sdf(SdfWriter()))
    assert db.list_tables() == []
    assert db.get_encryption_mode() == _sdfreader.EncryptionMode.NONE
