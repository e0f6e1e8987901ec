"""The module as a user imports it: exception types, EncryptionMode, the header
mode query, the classes' shape, and the Python form of stored values."""

import datetime
import decimal
import pickle
import struct
import uuid

import pytest

import _sdfreader
from _sdfreader import EncryptionMode, SqlceDatabase
from support.sdf_writer import Column, Raw, SdfWriter, raw_datetime

PAGE = 4096


def header_only(mode, size=PAGE):
    """`size` bytes of zeros with `mode` in the header's encryption-mode field."""
    data = bytearray(size)
    if size >= 188:
        data[184:188] = struct.pack("<I", mode)
    return bytes(data)


@pytest.fixture
def header_file(tmp_path):
    def write(mode, size=PAGE):
        path = tmp_path / "header.sdf"
        path.write_bytes(header_only(mode, size))
        return str(path)

    return write


def test_module_doc():
    assert _sdfreader.__doc__ == "Native reader for SQL Server Compact (.sdf) database files."


# ------------------------------------------------------------------ exception types


@pytest.mark.parametrize("name", ["UnsupportedEncryptionModeError", "InvalidPasswordError"])
def test_error_types_are_value_errors_of_this_module(name):
    error_type = getattr(_sdfreader, name)
    assert issubclass(error_type, ValueError)
    assert error_type.__bases__ == (ValueError,)
    assert error_type.__module__ == "_sdfreader"
    assert error_type.__name__ == name


@pytest.mark.parametrize(("mode", "size", "password", "error_type", "message"), [
    (0, PAGE, "pw", _sdfreader.UnsupportedEncryptionModeError, "unsupported .sdf encryption mode: 0"),
    (1, PAGE, "pw", _sdfreader.UnsupportedEncryptionModeError, "unsupported .sdf encryption mode: 1"),
    (4294967295, PAGE, "pw", _sdfreader.UnsupportedEncryptionModeError,
     "unsupported .sdf encryption mode: 4294967295"),
    (3, PAGE, "pw", _sdfreader.InvalidPasswordError, "password verification failed"),
    (4, PAGE, "p" * 41, ValueError, "password exceeds maximum supported length"),
    (3, PAGE, None, RuntimeError, "file is password-protected, password required"),
    (3, PAGE, "", RuntimeError, "file is password-protected, password required"),
    (7, 5000, None, RuntimeError, "file is password-protected, password required"),
], ids=["mode-0-with-password", "mode-1-with-password", "mode-max-with-password", "wrong-password",
        "41-byte-password", "no-password", "empty-password", "mode-7-odd-size"])
def test_opening_errors(header_file, mode, size, password, error_type, message):
    path = header_file(mode, size)
    with pytest.raises(error_type) as excinfo:
        if password is None:
            SqlceDatabase(path)
        else:
            SqlceDatabase(path, password)
    assert type(excinfo.value) is error_type
    assert str(excinfo.value) == message


def test_domain_errors_are_caught_as_value_error(header_file):
    path = header_file(0)
    with pytest.raises(ValueError):
        SqlceDatabase(path=path, password="pw")


@pytest.mark.parametrize(("content", "message"), [
    (None, "cannot open file: "),
    (b"", "file is smaller than one page, not a valid .sdf: "),
    (header_only(0, 4095), "file is smaller than one page, not a valid .sdf: "),
    (header_only(0, 5000), "file size is not a multiple of page size, not a valid .sdf: "),
], ids=["missing", "empty", "one-byte-short", "5000-bytes"])
def test_unreadable_file_is_refused_with_its_path(tmp_path, content, message):
    path = tmp_path / "x.sdf"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(RuntimeError) as excinfo:
        SqlceDatabase(str(path))
    assert type(excinfo.value) is RuntimeError
    assert str(excinfo.value) == message + str(path)


# ------------------------------------------------------------------ EncryptionMode

MEMBERS = [("NONE", 0), ("RC4_SHA1", 1), ("AES128_SHA1", 2), ("AES128_SHA256", 3), ("AES256_SHA512", 4)]


def test_members_in_order():
    assert [(name, int(member)) for name, member in EncryptionMode.__members__.items()] == MEMBERS
    # py::enum_ appends the member list to the docstring.
    assert EncryptionMode.__doc__.startswith("Encryption mode of a .sdf database file.")
    assert not hasattr(_sdfreader, "NONE"), "members are not exported into the module"


@pytest.mark.parametrize(("name", "value"), MEMBERS, ids=[m[0] for m in MEMBERS])
def test_member_forms(name, value):
    member = getattr(EncryptionMode, name)
    assert member.name == name
    assert member.value == value
    assert int(member) == value
    assert [0, 1, 2, 3, 4][member] == value  # __index__
    assert str(member) == f"EncryptionMode.{name}"
    assert repr(member) == f"<EncryptionMode.{name}: {value}>"
    assert EncryptionMode(value) == member
    assert hash(EncryptionMode(value)) == hash(member)
    assert pickle.loads(pickle.dumps(member)) == member


def test_members_never_equal_plain_integers():
    mode = EncryptionMode.AES128_SHA256
    assert mode != 3
    assert not (mode == 3)
    assert mode != EncryptionMode.AES256_SHA512
    assert {EncryptionMode(3), EncryptionMode.AES128_SHA256} == {mode}
    with pytest.raises(TypeError):
        mode < EncryptionMode.AES256_SHA512  # noqa: B015


def test_unknown_value_is_kept():
    mode = EncryptionMode(7)
    assert int(mode) == 7
    assert mode.name == "???"
    assert mode not in EncryptionMode.__members__.values()


# ------------------------------------------------------------------ header mode query


@pytest.mark.parametrize(("mode", "size"), [
    (0, PAGE), (1, PAGE), (2, PAGE), (3, PAGE), (4, 2 * PAGE), (7, PAGE), (4294967295, PAGE),
    (4, 5000),
], ids=["none", "rc4", "aes128-sha1", "aes128-sha256", "aes256-sha512", "unknown-7", "max", "5000-bytes"])
def test_header_queries_report_the_stored_mode(header_file, mode, size):
    path = header_file(mode, size)
    reported = SqlceDatabase.get_encryption_mode_from_file(path)
    assert type(reported) is EncryptionMode
    assert int(reported) == mode
    assert reported == EncryptionMode(mode)
    probe = _sdfreader.FileProbe(path)
    assert (probe.encryption_mode, probe.size, probe.page_count) == (reported, size, size // PAGE)


@pytest.mark.parametrize(("content", "message"), [
    (None, "cannot open file: "),
    (b"", "file is smaller than one page, not a valid .sdf: "),
    (header_only(3, 4095), "file is smaller than one page, not a valid .sdf: "),
], ids=["missing", "empty", "one-byte-short"])
@pytest.mark.parametrize("query", [SqlceDatabase.get_encryption_mode_from_file, _sdfreader.FileProbe],
                         ids=["mode", "probe"])
def test_header_queries_of_an_unreadable_file(tmp_path, query, content, message):
    path = tmp_path / "x.sdf"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(RuntimeError) as excinfo:
        query(path=str(path))
    assert str(excinfo.value) == message + str(path)


def test_get_encryption_mode_from_file_is_a_static_method():
    assert isinstance(SqlceDatabase.__dict__["get_encryption_mode_from_file"], staticmethod)
    assert not hasattr(_sdfreader, "get_encryption_mode_from_file")
    assert (SqlceDatabase.get_encryption_mode_from_file.__doc__ or "").rstrip().endswith(
        "Return the encryption mode of a .sdf file without opening it.")


# ------------------------------------------------------------------ classes


@pytest.mark.parametrize("name", ["LazyLob", "ColumnSchema", "TableRowIterator"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError):
        getattr(_sdfreader, name)()


@pytest.mark.parametrize(("name", "doc"), [
    ("SqlceDatabase", "Reads tables, schemas and rows from a .sdf database file."),
    ("ColumnSchema", "Describes a single column of a table."),
    ("TableRowIterator", "Lazy row-by-row iterator over a table, produced by SqlceDatabase.iterate_table()."),
    ("LazyLob", "Ленивое LOB-значение (NText/Image), читаемое по требованию."),
    ("FileProbe", "Encryption mode, size and page count of a .sdf file, read without opening it."),
])
def test_class_docstrings(name, doc):
    assert getattr(_sdfreader, name).__doc__ == doc


def test_argument_of_wrong_type_is_a_type_error(header_file):
    with pytest.raises(TypeError):
        SqlceDatabase(header_file(0), None)


# ------------------------------------------------------------------ one small database


@pytest.fixture
def small_db(tmp_path):
    writer = SdfWriter()
    table = writer.add_table("People", [
        Column("id", "int"),
        Column("name", "nvarchar", size=50),
        Column("price", "numeric", precision=18, scale=2),
        Column("photo", "image"),
        Column("flag", "bit"),
    ])
    table.add_row([1, "Ann", decimal.Decimal("9.99"), b"\x01\x02", True])
    table.add_row([2, None, None, None, False])
    writer.add_table("Empty", [Column("x", "int")])
    path = tmp_path / "small.sdf"
    writer.write(path)
    return SqlceDatabase(path=str(path))


def test_small_database_round_trip(small_db):
    assert small_db.list_tables() == ["Empty", "People"]
    assert small_db.get_encryption_mode() == EncryptionMode.NONE

    schema = small_db.table_schema(table_name="People")
    assert [(c.ordinal, c.name, c.type_name, c.declared_size, c.precision, c.scale) for c in schema] == [
        (1, "id", "int", 4, None, None),
        (2, "name", "nvarchar/nchar", 50, None, None),
        (3, "price", "numeric/decimal", 10, 18, 2),
        (4, "photo", "image", 8000, None, None),
        (5, "flag", "bit", 1, None, None),
    ]
    with pytest.raises(AttributeError):
        schema[0].name = "other"

    rows = small_db.read_table("People")
    assert [list(row) for row in rows] == [["id", "name", "price", "photo", "flag"]] * 2
    assert rows[0]["photo"].read() == b"\x01\x02"
    assert {k: v for k, v in rows[0].items() if k != "photo"} == {
        "id": 1, "name": "Ann", "price": decimal.Decimal("9.99"), "flag": True}
    assert rows[1] == {"id": 2, "name": None, "price": None, "photo": None, "flag": False}

    iterator = small_db.iterate_table("People")
    assert iter(iterator) is iterator
    assert [row["id"] for row in iterator] == [1, 2]
    with pytest.raises(StopIteration):
        next(iterator)

    assert small_db.read_table("Empty") == []
    empty = small_db.iterate_table("Empty")
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(empty)


@pytest.fixture(scope="module")
def named_tables(tmp_path_factory):
    """{layout: database} of files holding the tables "Orders" and "\u00dcbersicht"."""
    folder = tmp_path_factory.mktemp("names")
    databases = {}
    for layout in ("plain", "engine"):
        writer = SdfWriter(layout=layout)
        for name in ("Orders", "\u00dcbersicht"):
            writer.add_table(name, [Column("id", "int")]).add_row([1])
        writer.write(folder / f"{layout}.sdf")
        databases[layout] = SqlceDatabase(str(folder / f"{layout}.sdf"))
    return databases


# Names are compared byte for byte: no case folding, no trimming.
@pytest.mark.parametrize("name", ["Missing", "orders", "Orders ", "", "\u00fcbersicht"],
                         ids=["absent", "other-case", "trailing-space", "empty", "non-ascii-other-case"])
@pytest.mark.parametrize("method", ["table_schema", "read_table", "iterate_table", "stored_row_count"])
@pytest.mark.parametrize("layout", ["plain", "engine"])
def test_unknown_table_is_an_index_error_at_the_call(named_tables, layout, method, name):
    with pytest.raises(IndexError) as excinfo:
        getattr(named_tables[layout], method)(name)
    assert str(excinfo.value) == "no such table: " + name


def test_static_query_through_an_instance(small_db, tmp_path):
    assert small_db.get_encryption_mode_from_file(str(tmp_path / "small.sdf")) == EncryptionMode.NONE


# ------------------------------------------------------------------ stored values in Python


def one_column_values(tmp_path, column, values):
    writer = SdfWriter()
    writer.add_table("T", [column]).add_rows([[v] for v in values])
    path = tmp_path / "values.sdf"
    writer.write(path)
    return [row["v"] for row in SqlceDatabase(str(path)).read_table("T")]


DATES = [
    ((0, 0), datetime.datetime(1900, 1, 1)),
    ((-1, 0), datetime.datetime(1899, 12, 31)),
    ((59, 0), datetime.datetime(1900, 3, 1)),  # 1900 is no leap year
    ((36524, 0), datetime.datetime(2000, 1, 1)),
    ((36524 + 59, 0), datetime.datetime(2000, 2, 29)),  # 2000 is one
    ((-53690, 0), datetime.datetime(1753, 1, 1)),
    ((2958463, 0), datetime.datetime(9999, 12, 31)),
    ((0, 1), datetime.datetime(1900, 1, 1, 0, 0, 0, 3000)),
    ((0, 2), datetime.datetime(1900, 1, 1, 0, 0, 0, 7000)),
    ((0, 299), datetime.datetime(1900, 1, 1, 0, 0, 0, 997000)),
    ((0, 300), datetime.datetime(1900, 1, 1, 0, 0, 1)),
    ((1, 25919999), datetime.datetime(1900, 1, 2, 23, 59, 59, 997000)),
    ((1, 25920000), datetime.datetime(1900, 1, 2)),  # a whole day wraps the hour, not the date
]


def test_datetimes(tmp_path):
    values = one_column_values(tmp_path, Column("v", "datetime"), [raw_datetime(*fields) for fields, _ in DATES])
    assert values == [expected for _, expected in DATES]
    assert all(type(v) is datetime.datetime and v.tzinfo is None for v in values)


def test_date_past_year_9999_raises_the_datetime_error(tmp_path):
    writer = SdfWriter()
    writer.add_table("T", [Column("v", "datetime")]).add_row([raw_datetime(2958464, 0)])
    path = tmp_path / "late.sdf"
    writer.write(path)
    with pytest.raises(ValueError):
        SqlceDatabase(str(path)).read_table("T")


def numeric(precision, scale, positive, magnitude):
    return Raw(bytes([precision, scale, positive]) + magnitude.to_bytes(16, "little"))


@pytest.mark.parametrize(("stored", "expected"), [
    (numeric(18, 2, 1, 12345), "123.45"),
    (numeric(18, 0, 0, 5), "-5"),
    (numeric(18, 3, 1, 0), "0.000"),
    (numeric(18, 3, 0, 0), "-0.000"),
    (numeric(38, 0, 1, 2**128 - 1), str(2**128 - 1)),
    (numeric(38, 38, 1, 10**37), "0.1" + "0" * 37),
], ids=["123.45", "minus-5", "zero-scale-3", "negative-zero", "largest", "scale-38"])
def test_decimals_keep_sign_digits_and_exponent(tmp_path, stored, expected):
    [value] = one_column_values(tmp_path, Column("v", "numeric", precision=38, scale=0), [stored])
    assert type(value) is decimal.Decimal
    assert value.as_tuple() == decimal.Decimal(expected).as_tuple()


def test_guid_uses_the_stored_byte_order(tmp_path):
    stored = bytes.fromhex("33221100554477668899aabbccddeeff")
    [value] = one_column_values(tmp_path, Column("v", "uniqueidentifier"), [Raw(stored)])
    assert value == uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")


@pytest.mark.parametrize(("column", "stored", "expected"), [
    (Column("v", "tinyint"), 255, 255),
    (Column("v", "bigint"), -(2**63), -(2**63)),
    (Column("v", "money"), decimal.Decimal("12.3456"), 12.3456),
], ids=["tinyint-255", "bigint-min", "money-as-float"])
def test_integers_and_money(tmp_path, column, stored, expected):
    [value] = one_column_values(tmp_path, column, [stored])
    assert type(value) is type(expected)
    assert value == expected
