"""Tables written by the test writer together with the rows a reader must return for them.

Each dataset builds an SdfWriter and the expected rows per table: dicts in column order with the
Python values the module returns (long values as ExpectedLob). Tests compare through
`canonical_rows`, which keeps the type of every value, the sign and exponent of decimals and the
exact bits of floats, so 1 never passes for True and Decimal("0.000") never for Decimal("-0.000").
"""

from __future__ import annotations

import datetime as dt
import random
import struct
import uuid
from dataclasses import dataclass
from decimal import Decimal
from typing import Any, Callable, Dict, List

from support.sdf_writer import Column, Raw, SdfWriter, raw_datetime

Rows = List[Dict[str, object]]


@dataclass(frozen=True)
class ExpectedLob:
    """A long value as `LazyLob.read()` returns it: str for ntext, bytes for image."""

    value: object


@dataclass
class Dataset:
    name: str
    writer: SdfWriter
    expected: Dict[str, Rows]


def canonical(value) -> tuple:
    if type(value).__name__ == "LazyLob":
        content = value.read()
        return ("LazyLob", type(content).__name__, content)
    if isinstance(value, ExpectedLob):
        return ("LazyLob", type(value.value).__name__, value.value)
    if isinstance(value, Decimal):
        return ("Decimal", value.as_tuple())
    if isinstance(value, float):
        return ("float", value.hex() if value == value else "nan")
    return (type(value).__name__, value)


def canonical_rows(rows) -> list:
    return [[(k, canonical(v)) for k, v in row.items()] for row in rows]


# --------------------------------------------------------------------------- value generators

_TEXT_POOL = "abcXYZ 019_-éßØЖж中文한\u20ac\U0001F600\U00010348"
_LATIN1_POOL = "abcXYZ 019_-éßØÿ\u00a0"
_EPOCH = dt.datetime(1900, 1, 1)
MIN_DAYS, MAX_DAYS = -53690, 2958463  # 1753-01-01 and 9999-12-31
TICKS_PER_DAY = 25920000


_TRANSLATIONS: Dict[str, dict] = {}


def random_text(rng: random.Random, pool: str, length: int) -> str:
    """`length` characters drawn from `pool` (one random byte each, mapped through a table)."""
    if pool not in _TRANSLATIONS:
        _TRANSLATIONS[pool] = {i: pool[i % len(pool)] for i in range(256)}
    table = _TRANSLATIONS[pool]
    return rng.randbytes(length).decode("latin-1").translate(table)


def datetime_of(days: int, ticks: int) -> dt.datetime:
    """The datetime that a stored (days, ticks) pair stands for: ticks of 1/300 s rounded to
    the nearest millisecond."""
    ms = (ticks * 10 + 1) // 3
    return _EPOCH + dt.timedelta(days=days, milliseconds=ms % 86400000)


def all_type_columns() -> List[Column]:
    return [
        Column("id", "int"),
        Column("tiny", "tinyint"),
        Column("small", "smallint"),
        Column("big", "bigint"),
        Column("name", "nvarchar", size=200),
        Column("latin", "nvarchar", size=100, single_byte=True),
        Column("notes", "ntext"),
        Column("fixed", "binary", size=8),
        Column("blob", "varbinary", size=200),
        Column("photo", "image"),
        Column("stamp", "datetime"),
        Column("guid", "uniqueidentifier"),
        Column("flag", "bit"),
        Column("ratio", "float"),
        Column("cash", "money"),
        Column("amount", "numeric", precision=18, scale=4),
        Column("odd", 300, size=6),
        Column("flag2", "bit"),
    ]


class ValueGenerator:
    """Seeded random values of every column type, paired with what the reader returns."""

    def __init__(self, seed: int, null_rate: float = 0.15, long_max: int = 600) -> None:
        self.rng = random.Random(seed)
        self.null_rate = null_rate
        self.long_max = long_max

    def text(self, pool: str, max_len: int) -> str:
        return random_text(self.rng, pool, self.rng.randrange(max_len + 1))

    def float_value(self) -> float:
        while True:
            value = struct.unpack("<d", self.rng.getrandbits(64).to_bytes(8, "little"))[0]
            if value == value:
                return value

    def value(self, col: Column):
        """(stored value, expected value) for one column."""
        rng = self.rng
        code = col.type_code
        v: Any
        if code == 0:
            v = rng.randrange(256)
            return v, v
        if code in (1, 3, 5):
            bits = {1: 16, 3: 32, 5: 64}[code]
            v = rng.randrange(-(1 << (bits - 1)), 1 << (bits - 1))
            return v, v
        if code == 8:
            v = self.text(_LATIN1_POOL if col.single_byte else _TEXT_POOL, 60)
            return v, v
        if code == 9:
            v = self.text(_TEXT_POOL, self.long_max // 2)
            return v, ExpectedLob(v)
        if code == 10:
            v = rng.randbytes(rng.randrange(col.size + 1))
            return v, v + bytes(col.size - len(v))
        if code == 11:
            v = rng.randbytes(rng.randrange(150))
            return v, v
        if code == 12:
            v = rng.randbytes(rng.randrange(self.long_max + 1))
            return v, ExpectedLob(v)
        if code == 13:
            v = datetime_of(rng.randint(MIN_DAYS, MAX_DAYS), rng.randrange(TICKS_PER_DAY))
            return v, v
        if code == 14:
            v = uuid.UUID(int=rng.getrandbits(128))
            return v, v
        if code == 15:
            v = rng.random() < 0.5
            return v, v
        if code == 17:
            v = self.float_value()
            return v, v
        if code == 18:
            units = rng.randrange(-(1 << 63), 1 << 63)
            return Decimal(units).scaleb(-4), float(units) / 10000.0
        if code == 19:
            magnitude = rng.randrange(10 ** (col.precision or 0))
            sign = rng.randrange(2)
            v = Decimal((sign, tuple(int(d) for d in str(magnitude)), -(col.scale or 0)))
            return v, v
        v = rng.randbytes(col.fixed_width)  # unknown type code: its fixed bytes
        return v, v

    def row(self, columns: List[Column], key: int):
        stored: List[Any] = []
        expected: Dict[str, Any] = {}
        for col in columns:
            if col.name == "id":
                s, e = key, key
            elif self.rng.random() < self.null_rate:
                s, e = None, None
            else:
                s, e = self.value(col)
            stored.append(s)
            expected[col.name] = e
        return stored, expected


def _fill(table, columns: List[Column], gen: ValueGenerator, count: int) -> Rows:
    expected = []
    for key in range(count):
        stored, exp = gen.row(columns, key)
        table.add_row(stored)
        expected.append(exp)
    return expected


# --------------------------------------------------------------------------- datasets


def all_types() -> Dataset:
    """Seeded random values of every column type, NULLs included, over several pages."""
    w = SdfWriter()
    columns = all_type_columns()
    table = w.add_table("AllTypes", columns)
    expected = _fill(table, columns, ValueGenerator(seed=1207), 150)
    return Dataset("all_types", w, {"AllTypes": expected})


def boundary_values() -> Dataset:
    """Limits of each encoding: extreme integers, calendar ends, tick rounding, decimal signs."""
    w = SdfWriter()
    t = w.add_table("Limits", [
        Column("k", "int"), Column("tiny", "tinyint"), Column("small", "smallint"),
        Column("big", "bigint"), Column("stamp", "datetime"), Column("amount", "numeric",
                                                                     precision=38, scale=3),
        Column("cash", "money"), Column("guid", "uniqueidentifier"), Column("flag", "bit"),
        Column("ratio", "float"),
    ])
    guid_bytes = bytes.fromhex("33221100554477668899aabbccddeeff")
    rows: List[Any] = [
        # stored row, expected values for the columns after k
        ([255, 32767, -(1 << 63), dt.datetime(1753, 1, 1), Decimal("-0.000"),
          Decimal("922337203685477.5807"), Raw(guid_bytes), True, float("inf")],
         [255, 32767, -(1 << 63), dt.datetime(1753, 1, 1), Decimal("-0.000"),
          float(2**63 - 1) / 10000.0, uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"), True,
          float("inf")]),
        ([0, -32768, (1 << 63) - 1, dt.datetime(1900, 1, 1), Decimal("0.000"),
          Decimal("-922337203685477.5808"), uuid.UUID(int=0), False, -0.0],
         [0, -32768, (1 << 63) - 1, dt.datetime(1900, 1, 1), Decimal("0.000"),
          float(-(1 << 63)) / 10000.0, uuid.UUID(int=0), False, -0.0]),
        ([1, -1, -1, dt.datetime(9999, 12, 31, 23, 59, 59, 997000), Decimal("123.450"),
          Decimal("12.3456"), None, None, 5e-324],
         [1, -1, -1, dt.datetime(9999, 12, 31, 23, 59, 59, 997000), Decimal("123.450"),
          12.3456, None, None, 5e-324]),
        ([None, None, None, raw_datetime(0, 1), Decimal(-5), Decimal("0.0001"), None, None, None],
         [None, None, None, dt.datetime(1900, 1, 1, 0, 0, 0, 3000), Decimal("-5.000"), 0.0001,
          None, None, None]),
        ([None, None, None, raw_datetime(0, 2), Decimal("99999999999999999999999999999999999.999"),
          None, None, None, None],
         [None, None, None, dt.datetime(1900, 1, 1, 0, 0, 0, 7000),
          Decimal("99999999999999999999999999999999999.999"), None, None, None, None]),
        ([None, None, None, raw_datetime(0, 299), None, None, None, None, None],
         [None, None, None, dt.datetime(1900, 1, 1, 0, 0, 0, 997000), None, None, None, None, None]),
        ([None, None, None, raw_datetime(0, 300), None, None, None, None, None],
         [None, None, None, dt.datetime(1900, 1, 1, 0, 0, 1), None, None, None, None, None]),
        ([None, None, None, raw_datetime(-1, 0), None, None, None, None, None],
         [None, None, None, dt.datetime(1899, 12, 31), None, None, None, None, None]),
        ([None, None, None, raw_datetime(36524, 0), None, None, None, None, None],
         [None, None, None, dt.datetime(2000, 1, 1), None, None, None, None, None]),
        ([None, None, None, raw_datetime(0, TICKS_PER_DAY - 1), None, None, None, None, None],
         [None, None, None, dt.datetime(1900, 1, 1, 23, 59, 59, 997000), None, None, None, None,
          None]),
        # a whole day of ticks wraps the hour and leaves the date alone
        ([None, None, None, raw_datetime(0, TICKS_PER_DAY), None, None, None, None, None],
         [None, None, None, dt.datetime(1900, 1, 1), None, None, None, None, None]),
        # any sign byte other than 1 is negative
        ([None, None, None, None,
          Raw(bytes([38, 3, 2]) + (1234).to_bytes(16, "little")), None, None, None, None],
         [None, None, None, None, Decimal("-1.234"), None, None, None, None]),
    ]
    names = ["tiny", "small", "big", "stamp", "amount", "cash", "guid", "flag", "ratio"]
    expected: Rows = []
    for k, (stored, exp) in enumerate(rows):
        t.add_row([k] + stored)
        expected.append(dict(zip(["k"] + names, [k] + exp)))
    prices = w.add_table("Prices", [Column("price", "numeric", precision=18, scale=2),
                                    Column("whole", "numeric", precision=10, scale=0)])
    prices.add_rows([[Decimal("123.45"), Decimal(-5)], [Decimal("-0.00"), Decimal(0)]])
    expected_prices: Rows = [{"price": Decimal("123.45"), "whole": Decimal("-5")},
                             {"price": Decimal("-0.00"), "whole": Decimal("0")}]
    return Dataset("boundary_values", w, {"Limits": expected, "Prices": expected_prices})


def split_rows() -> Dataset:
    """Rows longer than a page, and rows forced into many small fragments."""
    w = SdfWriter()
    wide_cols = [Column("id", "int"), Column("a", "nvarchar", size=8000),
                 Column("b", "varbinary", size=8000), Column("c", "nvarchar", size=8000)]
    wide = w.add_table("Wide", wide_cols)
    rng = random.Random(77)
    expected_wide = []
    for key in range(12):
        a = random_text(rng, _TEXT_POOL, rng.choice([10, 1900, 4000]))
        b = rng.randbytes(rng.choice([0, 3000, 8000]))
        c = "z" * rng.choice([0, 2500])
        wide.add_row([key, a, b, c])
        expected_wide.append({"id": key, "a": a, "b": b, "c": c})
    columns = all_type_columns()
    chopped = w.add_table("Chopped", columns, max_fragment=37)
    expected_chopped = _fill(chopped, columns, ValueGenerator(seed=5, long_max=200), 25)
    sparse = w.add_table("Sparse", [Column("id", "int"), Column("v", "nvarchar")], rows_per_page=2)
    sparse.add_rows([[i, str(i) * i] for i in range(9)])
    expected_sparse = [{"id": i, "v": str(i) * i} for i in range(9)]
    return Dataset("split_rows", w, {"Wide": expected_wide, "Chopped": expected_chopped,
                                     "Sparse": expected_sparse})


LONG_LENGTHS = [0, 1, 248, 249, 4080, 4081, 379440, 379441, 1_000_003]


def long_values() -> Dataset:
    """Long values at every storage boundary: in the row, listed in the row, via an index page."""
    w = SdfWriter()
    t = w.add_table("Lobs", [Column("n", "int"), Column("bin", "image"), Column("txt", "ntext"),
                             Column("latin", "ntext", single_byte=True)])
    rng = random.Random(31)
    expected = []
    for length in LONG_LENGTHS:
        data = rng.randbytes(length)
        text = random_text(rng, "ab\u00e9\u4e2d", length // 2)
        latin = random_text(rng, "xy\u00e9\u00ff", length)
        t.add_row([length, data, text, latin])
        expected.append({"n": length, "bin": ExpectedLob(data), "txt": ExpectedLob(text),
                         "latin": ExpectedLob(latin)})
    return Dataset("long_values", w, {"Lobs": expected})


def catalog_and_layout() -> Dataset:
    """A catalog split into small fragments over many pages, columns declared out of ordinal
    order, an empty table and a table without columns."""
    w = SdfWriter(catalog_fragment_size=40, catalog_records_per_page=3)
    t = w.add_table("Shuffled", [Column("third", "nvarchar", ordinal=3), Column("first", "int", ordinal=1),
                                 Column("second", "bit", ordinal=2)])
    t.add_row(["c", 1, True])
    t.add_row({"first": 2})
    w.add_table("Empty", [Column("id", "int"), Column("v", "ntext")])
    w.add_table("Bare", [])
    expected: Dict[str, Rows] = {
        "Shuffled": [{"first": 1, "second": True, "third": "c"},
                     {"first": 2, "second": None, "third": None}],
        "Empty": [],
        "Bare": [],
    }
    return Dataset("catalog_and_layout", w, expected)


DATASETS: Dict[str, Callable[[], Dataset]] = {
    "all_types": all_types,
    "boundary_values": boundary_values,
    "split_rows": split_rows,
    "long_values": long_values,
    "catalog_and_layout": catalog_and_layout,
}


def large_table(rows: int = 10_000, seed: int = 424242) -> Dataset:
    """Many rows of every column type; every 500th row carries a long value up to 1 MB and
    every 97th a row split over pages."""
    w = SdfWriter()
    columns = all_type_columns() + [Column("wide", "nvarchar", size=8000)]
    table = w.add_table("Big", columns)
    gen = ValueGenerator(seed=seed, long_max=300)
    sizes = [0, 248, 249, 4081, 379441, 1 << 20]
    photo = [c.name for c in columns].index("photo")
    expected = []
    for key in range(rows):
        stored, exp = gen.row(columns, key)
        if key % 500 == 0:
            data = gen.rng.randbytes(sizes[(key // 500) % len(sizes)])
            stored[photo] = data
            exp["photo"] = ExpectedLob(data)
        if key % 97 == 0:
            stored[-1] = exp["wide"] = "w" * 3000
        table.add_row(stored)
        expected.append(exp)
    return Dataset("large_table", w, {"Big": expected})
