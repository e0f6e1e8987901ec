"""Deterministic writer of .sdf files for tests only: the plain page layout, and the engine
layout of files written by the real database engine (page map, stale copies, links by page id).

The reader's decoders document the byte layouts (file_header.h, page_header.cpp, page_layout.cpp,
engine_page_map.cpp, plain_page_sweep.cpp, catalog_page_scanner.cpp, catalog_row_decoder.cpp,
row_placement.cpp, row_decoder.cpp, lob_source_factory.cpp, sdf_page_cipher.cpp); this module writes exactly those
layouts. The same input always gives the
same bytes: the header salt, the page salts and the page ids are fixed functions of position,
and nothing depends on time or on random numbers.

Typical use::

    from support.sdf_writer import SdfWriter, Column
    w = SdfWriter()
    t = w.add_table("Orders", [Column("id", "int"), Column("name", "nvarchar", size=100),
                               Column("price", "numeric", precision=18, scale=2),
                               Column("photo", "image")])
    t.add_row([1, "Widget", Decimal("9.99"), b"..."])   # list in column order, or dict by name
    w.write(path)                                        # plain file, mode 0
    w.write(path, password="pw", mode=3)                 # encrypted twin: modes 2, 3 and 4
    w.write(path, mode=7)                                # any header mode, pages left plain

    e = SdfWriter(layout="engine")                       # a file as the database engine writes it
    t = e.add_table("T", [Column("a", "int"), Column("b", "nchar", size=20), Column("c", "real")])
    t.add_row([1, "x", 0.5]); t.add_row([2, None, None], stored=1)   # a row of one stored column
    e.add_stale_copy("T")                                # an unmapped older copy of T's page 0

Public API
  SdfWriter(*, catalog_fragment_size=None, catalog_records_per_page=None, layout="plain",
            page_order="pid", first_page_id=None)
      add_table(name, columns, *, object_id=None, table_page_id=None, max_fragment=None,
                rows_per_page=None, row_count=None, identity=None) -> Table
      Table.lost_from_catalog = True or [column names]: engine files, the table's records (or
                those columns') are counted by the catalog's header page but not written
      add_catalog_record(body)   an extra catalog record, stored after the generated ones
      add_stale_copy(table=None, page_index=0)   engine: an unmapped copy of a live page
      add_older_copy(table, rows, *, page_index=0, version=None)   engine: an unmapped older
                copy of a live data page holding other rows (older versions, rows since deleted)
      add_orphan_page(table, rows, *, version=1, stored=None)   engine: data pages under a page
                id no map names
      add_old_map(version=1)   engine: an old second-level map naming the older copies
      add_dropped_table(name, columns, *, table_page_id=None, catalog="stale",
                catalog_version=100) -> Table   a dropped table: rows on unmapped pages, catalog
                records on an older copy or an orphan catalog page (or lost)
      build() -> BuiltFile       the unencrypted pages and where everything went
      write(path, password=None, mode=None, check_values=True) -> BuiltFile
  Table.add_row(values, *, stored=None, deleted=False), Table.add_rows(rows), Table.live_rows,
      Table.columns (ordinals resolved), Table.object_id, Table.table_page_id
  Deleted(values): in the rows of add_older_copy / add_orphan_page, a row deleted there.
  What recovery reads, as the engine leaves it: a deleted row keeps its bytes, its slot entry
      becomes 0x01000000, trailing free slots are dropped (count and free-space pointer
      lowered); an older copy has the page id of a live page and a lower page version (u64 at
      8); an orphan page a page id no map names.
  Column(name, type, *, size=None, precision=None, scale=None, ordinal=None, single_byte=False,
         position=None, fixed=None, cedb_high=None, nullable=True, identity=False, default=None)
      type: one of TYPE_CODES ("tinyint" ... "numeric", "nchar", "real") or a raw integer type
      code (laid out like an unknown type: fixed, its size or 4 bytes). "nchar" is fixed, `size`
      bytes of UTF-16LE padded with spaces; "real" fixed, a 4-byte single.
      Ordinals default to 1..n in list order; `ordinal=k` overrides (rows are still given in
      list order). `single_byte=True` stores nvarchar/ntext text one byte per character and sets
      bit 15 of the column's offset entry. `position` sets SysColumnPosition (default: class
      order, see column_positions); engine rows place the column there, plain rows ignore it.
      `fixed` sets SysColumnFixed (default: set unless bit or variable); `fixed=False` on a raw
      type code makes the column variable. `cedb_high` replaces the ordinal in the high half of
      SysObjectCedbInfo (SysObjectOrdinal keeps ordinal - 1).
  Values: None (NULL), int, float, bool, str, bytes, datetime.datetime, decimal.Decimal,
      uuid.UUID; Raw(data) stores the column's bytes exactly as given (for a long value: the
      whole reference, length word included); raw_datetime(days, ticks) a datetime by its fields.
      Long values (ntext as UTF-16LE, image as bytes) are kept in the row up to 248 bytes, listed
      by packed page ids in the row up to 379440 bytes, and through one index page above that.
      Rows longer than a page's room are split into fragments on following pages (head flag only
      on the first); `max_fragment` forces smaller fragments.
  BuiltFile: pages (list of 4096-byte bytearrays, unencrypted, page 0 the mode-0 header),
      table_pages {name: [page numbers]}, catalog_pages, lob_pages, page_ids {number: id},
      engine files also page_of_pid {page id: live page number}, header_pages {name: number},
      stale_pages, map_pages (second-level pages, then the root); unmapped (UnmappedPage:
      number, page_id, version, status, owner, records) and deleted_records
      ({table: [DeletedRecord(page, offset, length, values)]}), old_map_pages,
      to_bytes(password=None, mode=None), write(path, password=None, mode=None).
  Low-level pieces, for files with one field changed:
      Record, build_record_page, link_word, pid_link_word, slot_entry, page_word, pack_page_ids,
      header_page, map_page, object_header_page, catalog_record, catalog_table_record,
      catalog_column_record, catalog_index_record, catalog_constraint_record, key_entries,
      catalog_field_offset, column_positions, encode_row,
      encode_engine_row, inline_lob_reference, encode_password, derive_key,
      encrypt_pages(pages, password, mode, encoded=None), write_pages.
  Plain pages: header page 0, then the catalog's pages (object id 3, SysTablePageId 1027;
      table rows are owned by "__SysObjects", which carries the catalog marker "__Sys"), then
      each table's pages in add_table order (one page without records for a table without
      rows), then long-value pages (class 5) and index pages (class 9). Record pages have class
      4 (type byte 0x40); bytes 16..17 hold the owner's SysTablePageId.
  Engine pages (SdfWriter._build_engine): page ids from 1027 named by a two-level page map
      whose root header offset 44 names (one second-level page per 1527 page ids, as many as
      the file needs; the root's u64 at 4088 is 1, as in real files, not their number); the
      catalog's header page (1027) and each table's (its SysTablePageId) are class 3 with the
      data-page count at 16 and the row count at 388; link words name the next fragment's
      page id; rows start with their stored column count and place columns by
      SysColumnPosition. `page_order="reversed"` stores the live pages in
      descending page id; `first_page_id` is where data and long-value page ids start (above
      65535 they set bits in byte 6).

Encryption needs the `cryptography` package, imported only when a password is given.
"""

from __future__ import annotations

import datetime as _dt
import decimal
import hashlib
import struct
import uuid
from dataclasses import dataclass, field
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

PAGE_SIZE = 4096
RECORD_AREA = 24
IN_ROW_LIMIT = 248
PAGE_PAYLOAD = PAGE_SIZE - 16
DIRECT_LIMIT = 93 * PAGE_PAYLOAD  # 379440
INDEX_LIMIT = 1527
END_OF_IDS = 0xFFFFF
MAX_FRAGMENTS = 65
LINK_PAGE_BIAS = 1022
MAX_PASSWORD_BYTES = 48  # the 96-byte verifier holds at most 48 widened bytes

# Page classes (bits 20..23 of the page word); pages of class 3 and above are encrypted.
CLASS_DATA = 4  # type byte 0x40: record pages of the catalog and of user tables
CLASS_LOB = 5  # long-value data pages
CLASS_INDEX = 9  # type byte 0x90: long-value index pages
# Engine layout only: map pages (never encrypted), an object's header page, and the class of
# the page of pid 1028 that real files always map (its content is not read).
CLASS_MAP_ROOT = 1
CLASS_MAP = 2
CLASS_HEADER = 3
CLASS_1028 = 6
DELETED_SLOT = 0x01000000  # a deleted row's slot entry: free bit, offset and length zero

CATALOG_TABLE_PAGE_ID = 1027  # the catalog's SysTablePageId; object id 3
# Engine layout: header offset 44 names the root map page (class 1, page id 1), whose entries
# name the second-level map pages (class 2, page ids 2, 3, ...); entry k of second-level page i
# names the page of page id 1027 + 1527*i + k.
ROOT_OFFSET = 44
# Engine layout: the version stamp at header offset 16 (one of those real files carry).
ENGINE_STAMP_OFFSET = 16
ENGINE_STAMP = 0x003D0900
MAP_ROOT_PID = 1
MAP_FIRST_PID = 2
MAP_ENTRIES = 1527
PID_1028 = 1028
MAX_PAGE_ID = 0xFFFFF
CATALOG_OWNER = "__SysObjects"  # owner of every table row; carries the catalog marker "__Sys"
HEADER_SALT = bytes.fromhex("5a17c39e")

TYPE_CODES = {
    "tinyint": 0, "smallint": 1, "int": 3, "bigint": 5, "nvarchar": 8, "ntext": 9,
    "binary": 10, "varbinary": 11, "image": 12, "datetime": 13, "uniqueidentifier": 14,
    "bit": 15, "float": 17, "money": 18, "numeric": 19,
    "nchar": 7, "real": 16,  # types of engine files; a plain file's reader calls them unknown
}
_FIXED_WIDTHS = {0: 1, 1: 2, 3: 4, 5: 8, 13: 8, 14: 16, 17: 8, 18: 8, 19: 19}
_NCHAR, _REAL = 7, 16
_LISTED = set(TYPE_CODES.values())
_VARIABLE = {8, 9, 11, 12}
_LONG = {9, 12}
_TEXT = {8, 9}
_BIT = 15
_DEFAULT_SIZES = {0: 1, 1: 2, 3: 4, 5: 8, 8: 8000, 9: 8000, 10: 1, 11: 8000, 12: 8000,
                  13: 8, 14: 16, 15: 1, 17: 8, 18: 8, 19: 19}
# "nchar" and "real" by name; the raw codes 7 and 16 are laid out like any unlisted code.
_NAMED_SIZES = {"nchar": 2, "real": 4}
_EPOCH = _dt.date(1900, 1, 1)


def _u16(v: int) -> bytes:
    return struct.pack("<H", v)


def _u32(v: int) -> bytes:
    return struct.pack("<I", v)


# --------------------------------------------------------------------------- columns and values


class Column:
    """One column of a table as the catalog describes it."""

    def __init__(self, name: str, type: Union[str, int], *, size: Optional[int] = None,
                 precision: Optional[int] = None, scale: Optional[int] = None,
                 ordinal: Optional[int] = None, single_byte: bool = False,
                 position: Optional[int] = None, fixed: Optional[bool] = None,
                 cedb_high: Optional[int] = None, nullable: bool = True, identity: bool = False,
                 default: Optional[str] = None) -> None:
        if isinstance(type, str):
            if type not in TYPE_CODES:
                raise ValueError("unknown column type: " + type)
            self.type_code = TYPE_CODES[type]
        else:
            self.type_code = int(type)
        self.name = name
        self.type = type
        self.size = _NAMED_SIZES.get(type, _DEFAULT_SIZES.get(self.type_code, 0)) if size is None else size
        if precision is None and self.type_code == 19:
            precision = 18
        if scale is None and self.type_code == 19:
            scale = 0
        self.precision = precision
        self.scale = scale
        self.ordinal = ordinal
        self.single_byte = single_byte
        self.position = position
        self.fixed = fixed
        self.cedb_high = cedb_high
        self.nullable = nullable
        self.identity = identity
        self.default = default

    def __repr__(self) -> str:
        return f"Column({self.name!r}, {self.type!r}, ordinal={self.ordinal})"

    @property
    def is_bit(self) -> bool:
        return self.type_code == _BIT

    @property
    def is_variable(self) -> bool:
        """Variable columns: nvarchar, ntext, varbinary, image, and an unlisted type code
        whose SysColumnFixed is cleared (`fixed=False`; only engine files' readers place such a
        column by the flag)."""
        return self.type_code in _VARIABLE or (self.fixed is False and self.type_code not in _LISTED)

    @property
    def is_long(self) -> bool:
        return self.type_code in _LONG

    @property
    def fixed_width(self) -> int:
        """Bytes the column takes in the fixed area (0 for bit and variable columns)."""
        if self.is_bit or self.is_variable:
            return 0
        if self.type_code in _FIXED_WIDTHS:
            return _FIXED_WIDTHS[self.type_code]
        if self.type == "real":
            return 4
        if self.type == "nchar":
            return self.size
        if self.type_code == 10:
            return self.size or 1
        return self.size or 4  # any other code: Unknown

    def _copy(self, ordinal: int) -> "Column":
        c = Column(self.name, self.type, size=self.size, precision=self.precision,
                   scale=self.scale, ordinal=ordinal, single_byte=self.single_byte,
                   position=self.position, fixed=self.fixed, cedb_high=self.cedb_high,
                   nullable=self.nullable, identity=self.identity, default=self.default)
        c.type_code = self.type_code
        return c


@dataclass(frozen=True)
class Raw:
    """Column bytes stored exactly as given."""

    data: bytes


def raw_datetime(days: int, ticks: int) -> Raw:
    """A datetime stored from its fields: ticks (1/300 s since midnight) first, then days."""
    return Raw(struct.pack("<Ii", ticks, days))


def _datetime_bytes(value: _dt.datetime) -> bytes:
    days = (value.date() - _EPOCH).days
    us = ((value.hour * 60 + value.minute) * 60 + value.second) * 1_000_000 + value.microsecond
    ticks = (us * 3 + 5000) // 10000  # 1/300 s, rounded to nearest
    return struct.pack("<Ii", ticks, days)


def _to_decimal(value) -> decimal.Decimal:
    if isinstance(value, decimal.Decimal):
        return value
    if isinstance(value, float):
        return decimal.Decimal(repr(value))
    return decimal.Decimal(value)


def _scaled_integer(value, scale: int) -> int:
    """value × 10**scale as an exact integer (no context rounding); ValueError if inexact."""
    d = _to_decimal(value)
    _, digits, exponent = d.as_tuple()
    if not isinstance(exponent, int):
        raise ValueError(f"{value} is not a finite number")
    coefficient = int("".join(map(str, digits)) or "0")
    shift = exponent + scale
    if shift >= 0:
        result = coefficient * 10 ** shift
    elif coefficient % 10 ** -shift:
        raise ValueError(f"{value} has more than {scale} digits after the point")
    else:
        result = coefficient // 10 ** -shift
    return -result if d.is_signed() else result


def _numeric_bytes(col: Column, value) -> bytes:
    scale = col.scale or 0
    magnitude = abs(_scaled_integer(value, scale))
    if magnitude >= 1 << 128:
        raise ValueError(f"{value} does not fit 128 bits")
    positive = 0 if _to_decimal(value).is_signed() else 1
    return bytes([col.precision or 0, scale, positive]) + magnitude.to_bytes(16, "little")


def _money_bytes(value) -> bytes:
    return struct.pack("<q", _scaled_integer(value, 4))


def _fixed_bytes(col: Column, value, width: Optional[int] = None) -> bytes:
    code = col.type_code
    if width is None:
        width = col.fixed_width
    if isinstance(value, Raw):
        data = value.data
    elif code == 0:
        data = struct.pack("<B", value)
    elif code == 1:
        data = struct.pack("<h", value)
    elif code == 3:
        data = struct.pack("<i", value)
    elif code == 5:
        data = struct.pack("<q", value)
    elif code == 17:
        data = struct.pack("<d", value)
    elif code == _REAL and not isinstance(value, (bytes, bytearray)):
        data = struct.pack("<f", value)
    elif code == _NCHAR and isinstance(value, str):  # padded with spaces to the width, as stored
        data = value.encode("utf-16-le")
        if len(data) < width:
            data += " ".encode("utf-16-le") * ((width - len(data)) // 2) + bytes((width - len(data)) % 2)
    elif code == 18:
        data = _money_bytes(value)
    elif code == 13:
        data = _datetime_bytes(value)
    elif code == 14:
        data = value.bytes_le if isinstance(value, uuid.UUID) else bytes(value)
    elif code == 19:
        data = _numeric_bytes(col, value)
    else:  # binary and unknown codes: the bytes, zero-padded to the width
        data = bytes(value)
        if len(data) < width:
            data += bytes(width - len(data))
    if len(data) != width:
        raise ValueError(f"column {col.name}: {len(data)} bytes for a width of {width}")
    return data


def _stored_text(col: Column, value: str) -> bytes:
    return value.encode("latin-1") if col.single_byte else value.encode("utf-16-le")


def inline_lob_reference(stored: bytes) -> bytes:
    """Column data of a long value held in the row: length, 4 unread bytes, the value."""
    if len(stored) > IN_ROW_LIMIT:
        raise ValueError("long value above 248 bytes needs pages")
    return struct.pack("<II", len(stored), 0) + stored


def _variable_bytes(col: Column, value, lob_reference: Callable[[bytes], bytes]) -> bytes:
    if isinstance(value, Raw):
        return value.data
    code = col.type_code
    if code == 8:
        return _stored_text(col, value)
    if code == 11 or code not in _LISTED:  # varbinary, or an unlisted code made variable
        return bytes(value)
    stored = _stored_text(col, value) if code == 9 else bytes(value)
    return lob_reference(stored)


def values_in_column_order(columns: Sequence[Column], values) -> list:
    """`values` (a list in the order of `columns`, or a dict by name) as a list in column order."""
    if isinstance(values, dict):
        unknown = set(values) - {c.name for c in columns}
        if unknown:
            raise ValueError(f"no such columns: {sorted(unknown)}")
        values = [values.get(c.name) for c in columns]
    values = list(values)
    if len(values) != len(columns):
        raise ValueError(f"{len(values)} values for {len(columns)} columns")
    return values


def encode_row(columns: Sequence[Column], values, *,
               lob_reference: Callable[[bytes], bytes] = inline_lob_reference) -> bytes:
    """The row record of one row: column count, null bitmap, bit area, fixed area, offset
    array, variable data. `columns` carry their ordinals; `values` is a list in the order of
    `columns` or a dict by name. Long values go through `lob_reference(stored bytes)`, which
    returns the column's data (by default only values that fit in the row)."""
    return _PlainRowLayout(columns).encode(values, lob_reference)


class _PlainRowLayout:
    """Where each column goes in a plain row (class order: by ordinal, stable), worked out
    once per table so that writing many rows costs only their values."""

    def __init__(self, columns: Sequence[Column]) -> None:
        self.columns = list(columns)
        order = sorted(range(len(self.columns)), key=lambda i: self.columns[i].ordinal or 0)
        self.count = len(order)
        self.nulls = [(i, (self.columns[i].ordinal or 0) - 1) for i in order]
        self.bits = [i for i in order if self.columns[i].is_bit]
        self.fixed = [(i, self.columns[i], self.columns[i].fixed_width) for i in order
                      if not (self.columns[i].is_bit or self.columns[i].is_variable)]
        self.variable = [(i, self.columns[i], 0x8000 if self.columns[i].single_byte else 0)
                         for i in order if self.columns[i].is_variable]

    def encode(self, values, lob_reference: Callable[[bytes], bytes] = inline_lob_reference) -> bytes:
        values = values_in_column_order(self.columns, values)
        bitmap = bytearray((self.count + 7) // 8)
        for i, bit in self.nulls:
            if values[i] is None:
                if bit < 0 or bit >= 8 * len(bitmap):
                    col = self.columns[i]
                    raise ValueError(f"column {col.name}: ordinal {col.ordinal} has no null bit")
                bitmap[bit // 8] |= 1 << (bit % 8)
        bit_area = bytearray((len(self.bits) + 7) // 8)
        for k, i in enumerate(self.bits):
            if values[i] is not None and values[i]:
                bit_area[k // 8] |= 1 << (k % 8)
        fixed = bytearray()
        for i, col, width in self.fixed:
            fixed += bytes(width) if values[i] is None else _fixed_bytes(col, values[i], width)
        offsets = bytearray()
        data = bytearray()
        for i, col, flag in self.variable:
            if len(data) > 0x7FFF:
                raise ValueError("variable data beyond 32767 bytes cannot be addressed")
            offsets += _u16(len(data) | flag)
            if values[i] is not None:
                data += _variable_bytes(col, values[i], lob_reference)
        return (_u32(self.count) + bytes(bitmap) + bytes(bit_area) + bytes(fixed) + bytes(offsets)
                + bytes(data))


def column_positions(columns: Sequence[Column]) -> Dict[str, int]:
    """SysColumnPosition of each column: byte offset in the fixed area, index in the offset
    array, or bit index in the bit area. A column's own `position` is kept; the others follow
    in class order (by ordinal) after the highest position given in their class."""
    out: Dict[str, int] = {}
    ends = {"bit": 0, "var": 0, "fixed": 0}
    def kind(c: Column) -> str:
        return "bit" if c.is_bit else "var" if c.is_variable else "fixed"
    for c in columns:
        if c.position is not None:
            width = c.fixed_width if kind(c) == "fixed" else 1
            ends[kind(c)] = max(ends[kind(c)], c.position + width)
            out[c.name] = c.position
    for c in sorted(columns, key=lambda c: c.ordinal or 0):
        if c.position is None:
            out[c.name] = ends[kind(c)]
            ends[kind(c)] += c.fixed_width if kind(c) == "fixed" else 1
    return out


def encode_engine_row(columns: Sequence[Column], values, *, stored: Optional[int] = None,
                      lob_reference: Callable[[bytes], bytes] = inline_lob_reference) -> bytes:
    """A row as the database engine writes it: u32 k (the number of columns the row stores,
    `stored`, default all), null bitmap of (k + 7) / 8 bytes, then bit area, fixed area and
    offset array sized over the stored columns (those with ordinal <= k) and each column at
    its SysColumnPosition (column_positions), then the variable data in position order.
    Columns past k must be None. With every column stored and positions in class order the
    bytes equal encode_row's."""
    return _EngineRowLayout(columns).encode(values, stored, lob_reference)


class _EngineRowLayout:
    """Where each column goes in an engine row that stores k columns, worked out once per
    table and k, so that writing many rows costs only their values."""

    def __init__(self, columns: Sequence[Column]) -> None:
        self.columns = list(columns)
        self.positions = column_positions(self.columns)
        self.plans: Dict[int, tuple] = {}

    def _plan(self, k: int) -> tuple:
        if k not in self.plans:
            kept = [i for i, c in enumerate(self.columns) if 1 <= (c.ordinal or 0) <= k]
            unstored = sorted(set(range(len(self.columns))) - set(kept))
            cols, pos = self.columns, self.positions
            bits = [(i, pos[cols[i].name]) for i in kept if cols[i].is_bit]
            fixed = [(i, pos[cols[i].name], pos[cols[i].name] + cols[i].fixed_width, cols[i])
                     for i in kept if not (cols[i].is_bit or cols[i].is_variable)]
            variable = {pos[cols[i].name]: i for i in kept if cols[i].is_variable}
            slots = [variable.get(p) for p in range(max(variable) + 1 if variable else 0)]
            self.plans[k] = (
                unstored, [(i, cols[i].ordinal - 1) for i in kept], bits,
                (max(p for _, p in bits) + 8) // 8 if bits else 0,
                fixed, max((end for _, _, end, _ in fixed), default=0),
                [(i, None if i is None else cols[i],
                  0x8000 if i is not None and cols[i].single_byte else 0) for i in slots])
        return self.plans[k]

    def encode(self, values, stored: Optional[int] = None,
               lob_reference: Callable[[bytes], bytes] = inline_lob_reference) -> bytes:
        values = values_in_column_order(self.columns, values)
        k = len(self.columns) if stored is None else stored
        unstored, nulls, bits, bit_size, fixed, fixed_size, slots = self._plan(k)
        for i in unstored:
            if values[i] is not None:
                raise ValueError(f"column {self.columns[i].name} is not stored in a row of {k} columns")
        bitmap = bytearray((k + 7) // 8)
        for i, bit in nulls:
            if values[i] is None:
                bitmap[bit // 8] |= 1 << (bit % 8)
        bit_area = bytearray(bit_size)
        for i, p in bits:
            if values[i]:
                bit_area[p // 8] |= 1 << (p % 8)
        fixed_area = bytearray(fixed_size)
        for i, start, end, col in fixed:
            if values[i] is not None:
                fixed_area[start:end] = _fixed_bytes(col, values[i], end - start)
        offsets = bytearray()
        data = bytearray()
        for i, col, flag in slots:
            if len(data) > 0x7FFF:
                raise ValueError("variable data beyond 32767 bytes cannot be addressed")
            offsets += _u16(len(data) | flag)
            if i is not None and values[i] is not None:
                data += _variable_bytes(col, values[i], lob_reference)
        return _u32(k) + bytes(bitmap) + bytes(bit_area) + bytes(fixed_area) + bytes(offsets) + bytes(data)


# --------------------------------------------------------------------------- pages


def page_word(page_id: int, page_class: int) -> int:
    """Page word: bits 0..19 page id, bits 20..23 page class."""
    return (page_id & 0xFFFFF) | (page_class & 0xF) << 20


def link_word(page_number: int, slot: int) -> int:
    """Link word naming slot `slot` of page `page_number`."""
    return (page_number + LINK_PAGE_BIAS) << 12 | slot


def slot_entry(offset: int, length: int, *, head: bool = True, free: bool = False) -> int:
    """Slot entry: offset (from the record area) in bits 0..11, length incl. the link word in
    bits 12..23, bit 24 free, bit 25 head."""
    return offset | length << 12 | (1 << 24 if free else 0) | (1 << 25 if head else 0)


@dataclass
class Record:
    """One record of a record page. `slot` defaults to the next slot number; `entry`, when
    given, is written as the slot entry instead of the one computed from the record."""

    body: bytes
    head: bool = True
    link: int = 0
    slot: Optional[int] = None
    free: bool = False
    entry: Optional[int] = None


def build_record_page(records: Sequence[Record], *, object_id: int, page_id: int = 1,
                      page_class: int = CLASS_DATA, owner_high: int = 0,
                      salt: bytes = bytes(4), slot_count: Optional[int] = None) -> bytearray:
    """A 4096-byte record page: salt, page word, owner (object id at 16), slot count at 20,
    records one after another from offset 24, slot entries from the end of the page."""
    page = bytearray(PAGE_SIZE)
    page[0:4] = salt
    page[4:8] = _u32(page_word(page_id, page_class))
    page[16] = object_id & 0xFF
    page[17] = owner_high & 0xFF
    offset = 0
    highest = -1
    for i, rec in enumerate(records):
        slot = i if rec.slot is None else rec.slot
        length = len(rec.body) + 4
        start = RECORD_AREA + offset
        if start + length > PAGE_SIZE - 4 * (slot + 1):
            raise ValueError("records overflow the page")
        page[start:start + 4] = _u32(rec.link)
        page[start + 4:start + length] = rec.body
        entry = rec.entry if rec.entry is not None else slot_entry(
            offset, length, head=rec.head, free=rec.free)
        page[PAGE_SIZE - 4 - 4 * slot:PAGE_SIZE - 4 * slot] = _u32(entry)
        offset += length
        highest = max(highest, slot)
    page[20:24] = _u32(highest + 1 if slot_count is None else slot_count)
    return page


def pack_page_ids(ids: Sequence[int]) -> bytes:
    """Page ids packed three to a little-endian u64 (bits 0..19, 20..39, 40..59); unused
    places of the last word hold 0xFFFFF."""
    out = bytearray()
    for w in range(0, len(ids), 3):
        group = list(ids[w:w + 3]) + [END_OF_IDS] * (3 - len(ids[w:w + 3]))
        word = 0
        for k, pid in enumerate(group):
            word |= (pid & 0xFFFFF) << (20 * k)
        out += struct.pack("<Q", word)
    return bytes(out)


def page_check_value(page: Union[bytes, bytearray]) -> int:
    """The check value the engine keeps in the high half of a page's u32 at offset 0: S, the
    16-bit one's-complement sum of the little-endian u16 words at 4..4094, less 1 when the
    salt (the low half) plus S overflows 16 bits."""
    total = sum(struct.unpack_from("<2046H", page, 4))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    salt = struct.unpack_from("<H", page, 0)[0]
    return (total - ((salt + total) >> 16)) & 0xFFFF


def with_check_value(page: Union[bytes, bytearray]) -> bytearray:
    """A copy of the page (unencrypted, or page 0 as stored) holding its check value."""
    out = bytearray(page)
    out[2:4] = struct.pack("<H", page_check_value(out))
    return out


def _page_salt(page_number: int) -> bytes:
    return _u32((page_number * 0x9E3779B1 ^ 0x5EED5EED) & 0xFFFFFFFF)


def header_page(mode: int = 0, *, salt: bytes = HEADER_SALT, verifier: bytes = bytes(96)) -> bytearray:
    """Page 0: password verifier at 76..171, encryption mode (u32) at 184, salt at 188."""
    page = bytearray(PAGE_SIZE)
    page[76:172] = verifier
    page[184:188] = _u32(mode)
    page[188:192] = salt
    return page


# --------------------------------------------------------------------------- catalog records

# (name, storage class, object type) in property order; the order is the record format.
_PROPERTIES: List[Tuple[str, int, int]] = [
    ("SysObjectType", 2, 0xFF), ("SysObjectOwner", 8, 0xFF), ("SysObjectName", 8, 0xFF),
    ("SysObjectIsSystem", 15, 0xFF), ("SysObjectVersion", 10, 0xFF), ("SysObjectOrdinal", 2, 0xFF),
    ("SysObjectCedbInfo", 4, 0xFF), ("SysTablePageId", 4, 1), ("SysTableNick", 3, 1),
    ("SysTableTrackingType", 2, 1), ("SysTableDdlGranted", 4, 1), ("SysTableReadOnly", 15, 1),
    ("SysTableCompressed", 15, 1), ("SysColumnType", 2, 4), ("SysColumnSize", 2, 4),
    ("SysColumnPrecision", 0, 4), ("SysColumnScale", 0, 4), ("SysColumnFixed", 15, 4),
    ("SysColumnNullable", 15, 4), ("SysColumnWriteable", 15, 4), ("SysColumnAutoType", 2, 4),
    ("SysColumnPosition", 2, 4), ("SysColumnDefault", 8, 4), ("SysColumnCompressed", 15, 4),
    ("SysIndexRoot", 4, 2), ("SysIndexKey", 11, 2), ("SysIndexUnique", 15, 2),
    ("SysIndexNullOption", 2, 2), ("SysIndexPositional", 15, 2), ("SysIndexHistogram", 12, 2),
    ("SysConstraintType", 4, 8), ("SysConstraintIndex", 8, 8), ("SysConstraintTargetIndex", 8, 8),
    ("SysConstraintTargetTable", 8, 8), ("SysConstraintOnDelete", 4, 8),
    ("SysConstraintOnUpdate", 4, 8), ("SysConstraintKey", 11, 8), ("SysConstraintColumn", 8, 8),
]
_WIDTHS = {0: 1, 2: 2, 3: 4, 4: 4, 10: 8}
_VARIABLE_CLASSES = {8, 11, 12}

CATALOG_TABLE, CATALOG_INDEX, CATALOG_COLUMN, CATALOG_CONSTRAINT = 1, 2, 4, 8
AUTO_IDENTITY, AUTO_ROWVERSION, AUTO_NONE = 0, 2, 1000  # SysColumnAutoType


def catalog_field_offset(name: str) -> int:
    """Offset of a fixed property inside a catalog record (SysObjectType is 11)."""
    offset = 11
    for prop, klass, _ in _PROPERTIES:
        if prop == name:
            return offset
        offset += _WIDTHS.get(klass, 0)
    raise KeyError(name)


def catalog_record(object_type: int, *, owner: Optional[str] = None, name: Optional[str] = None,
                   values: Optional[Dict[str, int]] = None,
                   bits: Optional[Dict[str, bool]] = None, lead: int = 38,
                   variables: Optional[Dict[str, bytes]] = None, single_byte: Sequence[str] = ()) -> bytes:
    """One catalog record: u32 `lead`, 5-byte null bitmap, 2-byte bit area, 58-byte fixed
    area, ten u16 variable offsets, variable area. Owner and name are stored zero-terminated,
    as UTF-8; `variables` gives other variable properties as stored, and the offset entry
    of each property in `single_byte` has its single-byte-text flag (bit 15) set. Every
    property not given is marked null; SysObjectType is always present."""
    values = dict(values or {})
    values["SysObjectType"] = object_type
    bits = bits or {}
    texts = {"SysObjectOwner": owner, "SysObjectName": name}
    stored = dict(variables or {})
    null = bytearray(5)
    fixed = bytearray()
    bit_area = 0
    bit_index = 0
    var_values: List[bytes] = []
    for pid, (prop, klass, _) in enumerate(_PROPERTIES):
        present = False
        if klass == 15:
            if prop in bits:
                present = True
                if bits[prop]:
                    bit_area |= 1 << bit_index
            bit_index += 1
        elif klass in _VARIABLE_CLASSES:
            text = texts.get(prop)
            value = stored.get(prop, None if text is None else text.encode("utf-8") + b"\0")
            present = value is not None
            var_values.append((prop, value or b""))
        else:
            width = _WIDTHS.get(klass, 0)
            present = prop in values
            fixed += (values.get(prop, 0) & ((1 << 8 * width) - 1)).to_bytes(width, "little")
        if not present:
            null[pid // 8] |= 1 << (pid % 8)
    offsets = bytearray()
    variable = bytearray()
    for prop, v in var_values:
        offsets += _u16(len(variable) | (0x8000 if prop in single_byte else 0))
        variable += v
    return _u32(lead) + bytes(null) + _u16(bit_area) + bytes(fixed) + bytes(offsets) + bytes(variable)


def catalog_table_record(name: str, table_page_id: int, *, owner: Optional[str] = CATALOG_OWNER,
                         version: Optional[int] = None) -> bytes:
    """Catalog row of a table (SysObjectType 1); data pages carry the low byte of
    `table_page_id` at offset 16. `version` sets SysObjectVersion (left null by default)."""
    values = {"SysTablePageId": table_page_id, "SysObjectCedbInfo": 0}
    if version is not None:
        values["SysObjectVersion"] = version
    return catalog_record(CATALOG_TABLE, owner=owner, name=name, values=values,
                          bits={"SysObjectIsSystem": False})


def catalog_column_record(owner: str, name: str, ordinal: int, type_code: int, size: int, *,
                          precision: Optional[int] = 0, scale: Optional[int] = 0,
                          position: int = 0, fixed: bool = True, cedb_low: int = 0,
                          cedb_high: Optional[int] = None, nullable: bool = True,
                          auto_type: int = AUTO_NONE, default: Optional[str] = None,
                          version: Optional[int] = None) -> bytes:
    """Catalog row of a column (SysObjectType 4): the ordinal in the high half of
    SysObjectCedbInfo (`cedb_high` replaces it there) and, 0-based, in SysObjectOrdinal;
    precision or scale None leaves that property null. SysColumnAutoType is `auto_type`
    (AUTO_IDENTITY, AUTO_ROWVERSION or AUTO_NONE); a `default` expression is stored as
    single-byte text; `version` sets SysObjectVersion."""
    high = ordinal if cedb_high is None else cedb_high
    values = {"SysObjectCedbInfo": (high & 0xFFFF) << 16 | (cedb_low & 0xFFFF),
              "SysObjectOrdinal": ordinal - 1, "SysColumnType": type_code,
              "SysColumnSize": size, "SysColumnAutoType": auto_type, "SysColumnPosition": position}
    if version is not None:
        values["SysObjectVersion"] = version
    if precision is not None:
        values["SysColumnPrecision"] = precision
    if scale is not None:
        values["SysColumnScale"] = scale
    variables = {} if default is None else {"SysColumnDefault": default.encode("latin-1") + b"\0"}
    return catalog_record(CATALOG_COLUMN, owner=owner, name=name, values=values,
                          bits={"SysObjectIsSystem": False, "SysColumnFixed": fixed,
                                "SysColumnNullable": nullable, "SysColumnWriteable": auto_type == AUTO_NONE},
                          variables=variables, single_byte=["SysColumnDefault"])


def key_entries(ordinals: Sequence[int]) -> bytes:
    """SysIndexKey / SysConstraintKey: 20 bytes per key column, u32 at 0 = its 0-based
    SysObjectOrdinal (the type code above bit 14 is left 0), byte 8 = 1."""
    return b"".join(_u32(o & 0x3FFF) + bytes(4) + b"\x01" + bytes(11) for o in ordinals)


def catalog_index_record(owner: str, name: str, key: Sequence[int], *, unique: bool = False,
                         null_option: int = 0, positional: bool = False) -> bytes:
    """Catalog row of an index (SysObjectType 2) of table `owner`; `key`: 0-based ordinals.
    (unique, null_option, positional): (1,1,1) primary key, (1,0,1) UNIQUE constraint,
    (1,0,0) unique index, (0,0,0) index."""
    return catalog_record(CATALOG_INDEX, owner=owner, name=name,
                          values={"SysIndexNullOption": null_option, "SysIndexRoot": 0},
                          bits={"SysObjectIsSystem": False, "SysIndexUnique": unique,
                                "SysIndexPositional": positional},
                          variables={"SysIndexKey": key_entries(key)})


def catalog_constraint_record(owner: str, name: str, kind: int, *, key: Sequence[int] = (),
                              index: Optional[str] = None, target_table: Optional[str] = None,
                              target_index: Optional[str] = None, on_delete: int = 0xFFFFFFFF,
                              on_update: int = 0xFFFFFFFF, column: Optional[str] = None) -> bytes:
    """Catalog row of a constraint (SysObjectType 8) of table `owner`: `kind` 0 primary key,
    1 unique, 2 foreign key, 3 default; `key`: 0-based ordinals of its columns."""
    texts = {"SysConstraintIndex": index, "SysConstraintTargetTable": target_table,
             "SysConstraintTargetIndex": target_index, "SysConstraintColumn": column}
    variables = {k: v.encode("utf-8") + b"\0" for k, v in texts.items() if v is not None}
    if key:
        variables["SysConstraintKey"] = key_entries(key)
    return catalog_record(CATALOG_CONSTRAINT, owner=owner, name=name,
                          values={"SysConstraintType": kind, "SysConstraintOnDelete": on_delete,
                                  "SysConstraintOnUpdate": on_update},
                          bits={"SysObjectIsSystem": False}, variables=variables)


# --------------------------------------------------------------------------- encryption


def encode_password(password: str) -> bytes:
    """The password as key derivation uses it: each UTF-8 byte widened to 16 bits."""
    out = bytearray()
    for b in password.encode("utf-8"):
        out += bytes((b, 0))
    return bytes(out)


def derive_key(mode: int, encoded_password: bytes, salt: bytes) -> bytes:
    """AES key of a page (or of the verifier) from the encoded password and a 4-byte salt."""
    data = encoded_password + salt
    if mode == 3:
        return hashlib.sha256(data).digest()[:16]
    if mode == 4:
        return hashlib.sha512(data).digest()[:32]
    if mode == 2:
        h = hashlib.sha1(data).digest()
        inner = bytes((0x36 ^ h[i]) if i < len(h) else 0x36 for i in range(64))
        outer = bytes((0x5C ^ h[i]) if i < len(h) else 0x5C for i in range(64))
        return (hashlib.sha1(inner).digest() + hashlib.sha1(outer).digest())[:16]
    raise ValueError(f"no key derivation for mode {mode}")


def _aes_cbc_encrypt(key: bytes, data: bytes) -> bytes:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    encryptor = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def encrypt_pages(pages: Sequence[Union[bytes, bytearray]], password: str, mode: int, *,
                  encoded: Optional[bytes] = None) -> List[bytes]:
    """Encrypted copies of plain pages. Page 0 gets the password verifier (the encoded
    password, zero-padded to 96 bytes, encrypted with the header salt's key) and `mode`;
    every other page of class 3 or above is encrypted from byte 16 with its own salt's key.
    `encoded` replaces encode_password(password), for files keyed by another encoding."""
    if mode not in (2, 3, 4):
        raise ValueError(f"cannot encrypt for mode {mode}")
    if encoded is None:
        encoded = encode_password(password)
    if not encoded or len(encoded) > 2 * MAX_PASSWORD_BYTES:
        raise ValueError("password must be 1 to 48 bytes")
    header = bytearray(pages[0])
    salt = bytes(header[188:192])
    plain_verifier = encoded + bytes(96 - len(encoded))
    header[76:172] = _aes_cbc_encrypt(derive_key(mode, encoded, salt), plain_verifier)
    header[184:188] = _u32(mode)
    out = [bytes(header)]
    for page in pages[1:]:
        word = struct.unpack_from("<I", page, 4)[0]
        if (word & 0xF00000) > 0x200000:
            key = derive_key(mode, encoded, bytes(page[0:4]))
            out.append(bytes(page[0:16]) + _aes_cbc_encrypt(key, bytes(page[16:])))
        else:
            out.append(bytes(page))
    return out


def _row_tuple(values) -> tuple:
    return tuple(values.values()) if isinstance(values, dict) else tuple(values)


def write_pages(path, pages: Sequence[Union[bytes, bytearray]]) -> None:
    with open(path, "wb") as f:
        for page in pages:
            f.write(page)


# --------------------------------------------------------------------------- layout

_MIN_SPLIT = 16  # below this much room a record starts on a new page instead of splitting


class _Page:
    """A page under construction; numbered when the file is assembled. `version` is the
    engine's per-page write counter (u64 at offset 8): among the pages of one page id the
    one the map names has the highest."""

    def __init__(self, page_id: int) -> None:
        self.page_id = page_id
        self.number = -1
        self.version = 0

    def render(self) -> bytearray:
        raise NotImplementedError

    def rendered(self) -> bytearray:
        page = self.render()
        if self.version:
            page[8:16] = struct.pack("<Q", self.version)
        return page


class _RecordPage(_Page):
    def __init__(self, page_id: int, table_page_id: int, link_by_pid: bool = False) -> None:
        super().__init__(page_id)
        self.table_page_id = table_page_id
        self.link_by_pid = link_by_pid
        self.records: List[list] = []  # [body, head, (next page, next slot) or None, deleted values or None]
        self.used = 0

    def room(self) -> int:
        """Body bytes a new record can have on this page."""
        return PAGE_SIZE - RECORD_AREA - self.used - 4 * (len(self.records) + 1) - 4

    def add(self, body: bytes, head: bool, deleted: Optional[tuple] = None) -> int:
        """`deleted`: the values of a deleted row, whose slot is freed."""
        self.records.append([body, head, None, deleted])
        self.used += len(body) + 4
        return len(self.records) - 1

    def deleted_records(self) -> List["DeletedRecord"]:
        """The deleted records, whose bytes stay in the page (numbered by then)."""
        out, offset = [], RECORD_AREA
        for body, _, _, deleted in self.records:
            if deleted is not None:
                out.append(DeletedRecord(self.number, offset, len(body) + 4, deleted))
            offset += len(body) + 4
        return out

    def render(self) -> bytearray:
        records = []
        for body, head, nxt, deleted in self.records:
            link = 0
            if nxt is not None:
                link = pid_link_word(nxt[0].page_id, nxt[1]) if self.link_by_pid else link_word(nxt[0].number, nxt[1])
            records.append(Record(body, head=head, link=link, entry=None if deleted is None else DELETED_SLOT))
        kept = max((i + 1 for i, r in enumerate(self.records) if r[3] is None), default=0)
        page = build_record_page(records, object_id=self.table_page_id & 0xFF,
                                 owner_high=self.table_page_id >> 8 & 0xFF, page_id=self.page_id,
                                 salt=_page_salt(self.number), slot_count=kept)
        if any(r[3] is not None for r in self.records):
            # Trailing deleted slots are dropped from the directory, whose count is lowered,
            # and the free-space pointer (bits 12..31 at 20, a record offset) is set back to
            # the end of the last record kept: the deleted ones after it lie in the tail.
            page[PAGE_SIZE - 4 * len(self.records):PAGE_SIZE - 4 * kept] = bytes(4 * (len(self.records) - kept))
            end = sum(len(body) + 4 for body, *_ in self.records[:kept])
            page[20:24] = _u32(kept | end << 12)
        return page


class _BytesPage(_Page):
    def __init__(self, page_id: int, page_class: int, payload: bytes) -> None:
        super().__init__(page_id)
        self.page_class = page_class
        self.payload = payload

    def render(self) -> bytearray:
        page = bytearray(PAGE_SIZE)
        page[0:4] = _page_salt(self.number)
        page[4:8] = _u32(page_word(self.page_id, self.page_class))
        page[16:16 + len(self.payload)] = self.payload
        return page


class _StaleCopy(_Page):
    """An older copy of a live page, left behind at another place: the same page id and
    content, a salt of its own place. No map entry names it."""

    def __init__(self, live: _Page) -> None:
        super().__init__(live.page_id)
        self.live = live

    def render(self) -> bytearray:
        page = self.live.render()
        page[0:4] = _page_salt(self.number)
        return page


class _PageIds:
    """Distinct page ids below 65536 (so bits 16..19 stay clear and type bytes stay exact),
    deliberately unrelated to page numbers: an odd multiplier permutes 1..65535."""

    def __init__(self) -> None:
        self.count = 0

    def next(self) -> int:
        self.count += 1
        if self.count > 0xFFFF:
            raise ValueError("more than 65535 pages")
        return self.count * 40503 & 0xFFFF


class _CopiedIds:
    """The page ids of the live pages an older copy spans, in order."""

    def __init__(self, page_ids: Sequence[int]) -> None:
        self.page_ids = list(page_ids)

    def next(self) -> int:
        if not self.page_ids:
            raise ValueError("the rows of an older copy run past the last page it copies")
        return self.page_ids.pop(0)


class _EnginePageIds:
    """Page ids of an engine file, in allocation order from `first`, skipping ids in use."""

    def __init__(self, first: int, used: Iterable[int]) -> None:
        self.current = first
        self.used = set(used)

    def next(self) -> int:
        while self.current in self.used:
            self.current += 1
        if self.current > MAX_PAGE_ID:
            raise ValueError("page ids exhausted")
        self.used.add(self.current)
        return self.current


class _RecordStream:
    """Places records of one object (catalog or table) on its pages, splitting a record into
    fragments on following pages when it does not fit."""

    def __init__(self, ids, table_page_id: int, max_fragment: Optional[int],
                 records_per_page: Optional[int], link_by_pid: bool = False) -> None:
        self.ids = ids
        self.table_page_id = table_page_id
        self.max_fragment = max_fragment
        self.records_per_page = records_per_page
        self.link_by_pid = link_by_pid
        self.pages: List[_RecordPage] = []

    def new_page(self) -> _RecordPage:
        page = _RecordPage(self.ids.next(), self.table_page_id, self.link_by_pid)
        self.pages.append(page)
        return page

    def _current(self) -> _RecordPage:
        if not self.pages:
            return self.new_page()
        page = self.pages[-1]
        full = self.records_per_page is not None and len(page.records) >= self.records_per_page
        if full or page.room() < 1:
            return self.new_page()
        return page

    def append(self, body: bytes, deleted: Optional[tuple] = None) -> None:
        """`deleted`: the values of a row deleted since, kept whole on one page."""
        if deleted is not None:
            page = self._current()
            if page.room() < len(body):
                page = self.new_page()
            if page.room() < len(body):
                raise ValueError(f"a deleted record of {len(body)} bytes does not fit in one page")
            page.add(bytes(body), head=True, deleted=deleted)
            return
        remaining = bytes(body)
        previous: Optional[Tuple[_RecordPage, int]] = None
        fragments = 0
        while True:
            page = self._current()
            room = page.room()
            limit = room if self.max_fragment is None else min(room, self.max_fragment)
            if len(remaining) <= limit:
                take = len(remaining)
            elif room < _MIN_SPLIT and page.records:
                self.new_page()
                continue
            else:
                take = limit
            slot = page.add(remaining[:take], head=previous is None)
            if previous is not None:
                previous[0].records[previous[1]][2] = (page, slot)
            fragments += 1
            if fragments > MAX_FRAGMENTS:
                raise ValueError(f"record of {len(body)} bytes needs more than {MAX_FRAGMENTS} fragments")
            remaining = remaining[take:]
            if not remaining:
                return
            previous = (page, slot)
            self.new_page()


# --------------------------------------------------------------------------- engine layout


def pid_link_word(pid: int, slot: int) -> int:
    """Link word of an engine file: bits 12..31 the page id of the next fragment's page."""
    return (pid & 0xFFFFF) << 12 | slot


def map_page(page_class: int, pid: int, entries: Sequence[int], count: int, *,
             salt: bytes = bytes(4)) -> bytearray:
    """A page of the page map: `entries` (page numbers, 0 = unallocated) packed as 20-bit
    numbers three to a u64 from offset 16, at most 1527; u64 `count` at 4088."""
    if len(entries) > MAP_ENTRIES:
        raise ValueError(f"a map page holds at most {MAP_ENTRIES} entries")
    page = bytearray(PAGE_SIZE)
    page[0:4] = salt
    page[4:8] = _u32(page_word(pid, page_class))
    for w in range(0, len(entries), 3):
        word = 0
        for k, number in enumerate(entries[w:w + 3]):
            word |= (number & 0xFFFFF) << (20 * k)
        page[16 + 8 * (w // 3):24 + 8 * (w // 3)] = struct.pack("<Q", word)
    page[4088:4096] = struct.pack("<Q", count)
    return page


def object_header_page(data_pages: int, rows: int, identity: Optional[Sequence[int]] = None) -> bytes:
    """Payload of an object's header page (class 3, page id = its SysTablePageId) from offset
    16: u32 number of data pages, at page offsets 312, 320 and 328 the identity's next value,
    seed and increment (signed 64-bit, when given), and at 388 the u32 row count."""
    payload = bytearray(388 + 4 - 16)
    payload[0:4] = _u32(data_pages)
    for offset, value in zip((312, 320, 328), identity or ()):
        payload[offset - 16:offset - 8] = struct.pack("<q", value)
    payload[388 - 16:392 - 16] = _u32(rows)
    return bytes(payload)


class _MapPage(_Page):
    """A page of the page map, filled in once every page has its number."""

    def __init__(self, page_id: int, page_class: int) -> None:
        super().__init__(page_id)
        self.page_class = page_class
        self.entries: List[int] = []
        self.count = 0

    def render(self) -> bytearray:
        return map_page(self.page_class, self.page_id, self.entries, self.count, salt=_page_salt(self.number))


# --------------------------------------------------------------------------- writer


class Table:
    """A user table being written; rows are kept as given and encoded when the file is built."""

    def __init__(self, name: str, columns: Sequence[Column], object_id: int, table_page_id: int,
                 max_fragment: Optional[int], rows_per_page: Optional[int],
                 row_count: Optional[int] = None, identity: Optional[Sequence[int]] = None) -> None:
        self.name = name
        self.columns = [c._copy(c.ordinal if c.ordinal is not None else i + 1)
                        for i, c in enumerate(columns)]
        self.object_id = object_id
        self.table_page_id = table_page_id
        self.max_fragment = max_fragment
        self.rows_per_page = rows_per_page
        self.row_count = row_count
        self.identity = identity  # (next value, seed, increment) for the header page
        self.rows: List[list] = []
        self.stored: List[Optional[int]] = []  # per row: columns it stores (engine files), None = all
        self.deleted: List[bool] = []  # per row: deleted, its bytes left in the page, its slot freed
        self.catalog_version: Optional[int] = None  # SysObjectVersion of its columns' records, less 1
        # Catalog records counted by the catalog's header page but not written (engine files):
        # True for every record of the table, else the names of the columns whose records are lost.
        self.lost_from_catalog: Union[bool, Sequence[str]] = ()

    def add_row(self, values, *, stored: Optional[int] = None, deleted: bool = False) -> None:
        """Values as a list in column order, or a dict by column name (missing names: NULL).
        `stored` (engine files): the row stores only the columns of ordinal 1..stored, as a
        row written before the later columns were added; their values must be None.
        `deleted`: the row is written and then deleted as the engine deletes: its bytes stay
        where they lie, its slot entry becomes 0x01000000 (a trailing one is dropped and the
        slot count lowered); it must fit in one piece on its page."""
        if isinstance(values, dict):
            unknown = set(values) - {c.name for c in self.columns}
            if unknown:
                raise ValueError(f"no such columns: {sorted(unknown)}")
            values = [values.get(c.name) for c in self.columns]
        values = list(values)
        if len(values) != len(self.columns):
            raise ValueError(f"{len(values)} values for {len(self.columns)} columns")
        self.rows.append(values)
        self.stored.append(stored)
        self.deleted.append(deleted)

    @property
    def live_rows(self) -> List[list]:
        """The rows a reader returns: those not deleted, in order."""
        return [row for row, gone in zip(self.rows, self.deleted) if not gone]

    def add_rows(self, rows: Iterable) -> None:
        for row in rows:
            self.add_row(row)

    def positions(self) -> Dict[str, int]:
        """SysColumnPosition of each column: byte offset in the fixed area, index in the
        offset array, or bit index in the bit area (see column_positions)."""
        return column_positions(self.columns)

    def catalog_records(self, *, written: bool = False) -> List[bytes]:
        """The table's catalog records; `written`: only those not lost from the catalog."""
        lost = self.lost_from_catalog if written else ()
        if lost is True:
            return []
        # With a catalog version, the columns take the versions after it and the table record
        # the next one: the engine rewrites a table's record after its columns.
        base = self.catalog_version
        version = None if base is None else base + len(self.columns) + 1
        records = [catalog_table_record(self.name, self.table_page_id, version=version)]
        positions = self.positions()
        for n, c in enumerate(self.columns, start=1):
            if c.name in lost:
                continue
            records.append(catalog_column_record(
                self.name, c.name, c.ordinal or 0, c.type_code, c.size,
                precision=c.precision if c.precision is not None else 0,
                scale=c.scale if c.scale is not None else 0,
                position=positions[c.name],
                fixed=c.fixed if c.fixed is not None else not (c.is_bit or c.is_variable),
                cedb_high=c.cedb_high, nullable=c.nullable and not c.identity,
                auto_type=AUTO_IDENTITY if c.identity else AUTO_ROWVERSION if c.type_code == 20 else AUTO_NONE,
                default=c.default, version=None if base is None else base + n))
        return records


@dataclass(frozen=True)
class Deleted:
    """A row of an older copy or an orphan page (add_older_copy, add_orphan_page) that was
    deleted there: its bytes stay, its slot is freed as Table.add_row(deleted=True) does."""

    values: Union[list, tuple, dict]


@dataclass(frozen=True)
class UnmappedPage:
    """A data page no map names: `status` "stale" (an older copy of the live page of its page
    id) or "orphan"; `owner` the table's name (None: the catalog); `records` how many it
    holds (deleted ones and continuations included)."""

    number: int
    page_id: int
    version: int
    status: str
    owner: Optional[str]
    records: int


@dataclass(frozen=True)
class DeletedRecord:
    """A deleted row whose bytes stay in its page: page number, page offset of its link
    word, length with the link word, and its values as given."""

    page: int
    offset: int
    length: int
    values: tuple


@dataclass
class BuiltFile:
    """The plain pages of a file and where each object's pages went. Engine files also tell
    the live page of each page id, each table's header page, the unmapped stale copies and
    the map pages."""

    pages: List[bytearray]
    table_pages: Dict[str, List[int]] = field(default_factory=dict)
    catalog_pages: List[int] = field(default_factory=list)
    lob_pages: List[int] = field(default_factory=list)
    page_ids: Dict[int, int] = field(default_factory=dict)
    page_of_pid: Dict[int, int] = field(default_factory=dict)
    header_pages: Dict[str, int] = field(default_factory=dict)
    stale_pages: List[int] = field(default_factory=list)
    map_pages: List[int] = field(default_factory=list)
    # Pages recovery reads: older copies and orphan data pages, in the order they were asked
    # for (a dropped table's pages after them), and each table's deleted records.
    unmapped: List["UnmappedPage"] = field(default_factory=list)
    old_map_pages: List[int] = field(default_factory=list)
    deleted_records: Dict[str, List["DeletedRecord"]] = field(default_factory=dict)

    def to_bytes(self, password: Optional[str] = None, mode: Optional[int] = None, *,
                 check_values: bool = True) -> bytes:
        """The file's bytes: plain with header mode `mode` (default 0) when no password is
        given, else encrypted for `mode` (2, 3 or 4; default 3). Every page holds its check
        value, computed as the pages are now (changes made to `pages` included), unless
        `check_values` is False (a plain file need not keep them)."""
        return b"".join(self._final_pages(password, mode, check_values))

    def write(self, path, password: Optional[str] = None, mode: Optional[int] = None, *,
              check_values: bool = True) -> None:
        write_pages(path, self._final_pages(password, mode, check_values))

    def _final_pages(self, password: Optional[str], mode: Optional[int], check_values: bool = True) -> List[bytes]:
        stamp = with_check_value if check_values else bytearray
        if password is None:
            header = bytearray(self.pages[0])
            header[184:188] = _u32(0 if mode is None else mode)
            return [bytes(stamp(header))] + [bytes(stamp(p)) for p in self.pages[1:]]
        # Encrypted pages keep the check value of their plain bytes (and use it as part of
        # their salt); the header's is over the verifier as stored.
        pages = encrypt_pages([stamp(p) for p in self.pages], password, 3 if mode is None else mode)
        return [bytes(stamp(pages[0]))] + pages[1:]


class SdfWriter:
    """Collects tables and rows and writes them as one .sdf file (see the module docstring)."""

    def __init__(self, *, catalog_fragment_size: Optional[int] = None,
                 catalog_records_per_page: Optional[int] = None, layout: str = "plain",
                 page_order: str = "pid", first_page_id: Optional[int] = None) -> None:
        if layout not in ("plain", "engine"):
            raise ValueError("layout must be 'plain' or 'engine'")
        if page_order not in ("pid", "reversed"):
            raise ValueError("page_order must be 'pid' or 'reversed'")
        if layout == "plain" and (page_order != "pid" or first_page_id is not None):
            raise ValueError("page_order and first_page_id belong to the engine layout")
        self.catalog_fragment_size = catalog_fragment_size
        self.catalog_records_per_page = catalog_records_per_page
        self.layout = layout
        self.page_order = page_order
        self.first_page_id = first_page_id
        self.tables: List[Table] = []
        self.extra_catalog_records: List[bytes] = []
        self.stale_copies: List[Tuple[Optional[str], int]] = []
        self.older_copies: List[Tuple[Optional[str], int, list, Optional[int]]] = []
        self.orphan_pages: List[Tuple[Optional[str], list, int, Optional[int]]] = []
        self.dropped_tables: List[Tuple[Table, Optional[str]]] = []
        self.old_maps: List[int] = []

    def add_table(self, name: str, columns: Sequence[Column], *, object_id: Optional[int] = None,
                  table_page_id: Optional[int] = None, max_fragment: Optional[int] = None,
                  rows_per_page: Optional[int] = None, row_count: Optional[int] = None,
                  identity: Optional[Sequence[int]] = None) -> Table:
        """A new table. Plain files: object ids default to 4, 5, ... (3 is the catalog's);
        SysTablePageId defaults to 0x400 | object id, so its low byte is the object id.
        Engine files: SysTablePageId is the page id of the table's header page, by default the
        next one after 1028 and the tables before; `row_count` replaces the row count that
        page stores, and `identity` (next value, seed, increment) goes into it."""
        if self.layout == "engine":
            if object_id is not None:
                raise ValueError("engine files know a table by its SysTablePageId")
            used = {t.table_page_id for t in self.tables} | {CATALOG_TABLE_PAGE_ID, PID_1028}
            if table_page_id is None:
                table_page_id = max(used) + 1
            if table_page_id in used or not CATALOG_TABLE_PAGE_ID < table_page_id <= 0xFFFF:
                raise ValueError(f"SysTablePageId {table_page_id} is taken or not a table's")
            object_id = table_page_id & 0xFF
        if object_id is None:
            object_id = (table_page_id & 0xFF) if table_page_id is not None else 4 + len(self.tables)
        if not 0 <= object_id <= 0xFF:
            raise ValueError("object id must fit one byte")
        if table_page_id is None:
            table_page_id = 0x400 | object_id
        table = Table(name, columns, object_id, table_page_id, max_fragment, rows_per_page, row_count, identity)
        self.tables.append(table)
        return table

    def add_catalog_record(self, body: bytes) -> None:
        self.extra_catalog_records.append(bytes(body))

    def add_stale_copy(self, table: Optional[str] = None, page_index: int = 0) -> None:
        """Engine files: leave an older copy of a live page behind, with the same page id and
        content but no map entry: data page `page_index` of `table`, of the catalog when
        `table` is None, or the two map pages when `table` is "#map" (the stale map names no
        page, and lies before the live one)."""
        if self.layout != "engine":
            raise ValueError("stale copies belong to the engine layout")
        self.stale_copies.append((table, page_index))

    def add_older_copy(self, table: Optional[str], rows: Sequence, *, page_index: int = 0,
                       version: Optional[int] = None) -> None:
        """Engine files: an older copy of data page `page_index` of `table` (the catalog when
        None), left unmapped where it was written, holding `rows` in slots 0, 1, ... (values of
        the table's columns, or catalog record bodies); rows that do not fit go on, split into
        fragments as on live pages, to older copies of the table's following pages. Each copy's
        page version is `version` (default: 1 for the first copy of a page, 2 for the next,
        ...), and the live page gets one above the highest of its copies."""
        if self.layout != "engine":
            raise ValueError("older copies belong to the engine layout")
        self.older_copies.append((table, page_index, list(rows), version))

    def add_old_map(self, version: int = 1) -> None:
        """Engine files: an old second-level map page (page id 2) left behind, an earlier state
        of the file: it names each page id's newest older copy (add_older_copy) where there is
        one, else its live page. `version` is its page version; recovery follows the link
        words of an older copy through the newest old map naming that copy."""
        if self.layout != "engine":
            raise ValueError("old maps belong to the engine layout")
        self.old_maps.append(version)

    def add_orphan_page(self, table: Optional[str], rows: Sequence, *, version: int = 1,
                        stored: Optional[int] = None) -> None:
        """Engine files: data pages of `table` (the catalog when None) holding `rows`, under a
        page id no map names: pages freed and not yet reused. `stored`: the rows store only
        the columns of ordinal 1..stored, written before the later ones were added."""
        if self.layout != "engine":
            raise ValueError("orphan pages belong to the engine layout")
        self.orphan_pages.append((table, list(rows), version, stored))

    def add_dropped_table(self, name: str, columns: Sequence[Column], *,
                          table_page_id: Optional[int] = None, catalog: Optional[str] = "stale",
                          catalog_version: int = 100) -> Table:
        """A table that was dropped: the rows added to the returned table stay on data pages
        of its owner that no map names (plain files: of an owner no table has). Its catalog
        records (SysObjectVersion from `catalog_version` + 1, the table record last) survive,
        engine files only, on an older copy of the catalog's first data page
        (`catalog="stale"`), on an orphan catalog page ("orphan"), or nowhere (None). A live
        table of the same name may be added too: a table dropped and created again."""
        if catalog not in (None, "stale", "orphan") or (catalog and self.layout != "engine"):
            raise ValueError("catalog is None, or 'stale' or 'orphan' in the engine layout")
        index = len(self.dropped_tables)
        if table_page_id is None:
            table_page_id = 0xE000 + index if self.layout == "engine" else 0x400 | (0xF0 - index)
        table = Table(name, columns, table_page_id & 0xFF, table_page_id, None, None)
        table.catalog_version = catalog_version
        self.dropped_tables.append((table, catalog))
        return table

    def _row_encoder(self, table: Table, lob_reference: Callable[[bytes], bytes]) -> Callable:
        """encode(values, stored=None): a row of `table` in this file's layout."""
        if self.layout == "engine":
            layout = _EngineRowLayout(table.columns)
            return lambda values, stored=None: layout.encode(values, stored, lob_reference)
        plain = _PlainRowLayout(table.columns)

        def encode(values, stored=None):
            if stored is not None:
                raise ValueError("rows with fewer stored columns belong to the engine layout")
            return plain.encode(values, lob_reference)
        return encode

    @staticmethod
    def _owned_pages(streams: list, copies: list, orphans: list) -> List[Tuple[Optional[str], _RecordPage]]:
        return ([(table.name, page) for table, stream in streams for page in stream.pages]
                + [(name, copy) for _, copy, name in copies] + [(name, page) for page, name, _ in orphans])

    def _unmapped_pages(self, ids, lob_reference, catalog_pages: Sequence[_RecordPage],
                        table_pages: Dict[str, List[_RecordPage]]) -> Tuple[list, list]:
        """The pages recovery reads: older copies, as (live page, copy, owner name), and orphan
        pages, as (page, owner name, records); dropped tables' pages among the orphans, their
        catalog records among either."""
        owners = {None: CATALOG_TABLE_PAGE_ID}
        owners.update({t.name: t.table_page_id for t in self.tables})
        encoders: Dict[Optional[str], Callable] = {None: lambda body, stored=None: bytes(body)}
        for t in self.tables:
            encoders[t.name] = self._row_encoder(t, lob_reference)
        engine = self.layout == "engine"

        copies = []
        counts: Dict[int, int] = {}
        for name, index, rows, version in self.older_copies:
            lives = (catalog_pages if name is None else table_pages[name])[index:]
            stream = _RecordStream(_CopiedIds([p.page_id for p in lives]), owners[name], None, None,
                                   link_by_pid=True)
            for values in rows:
                gone = isinstance(values, Deleted)
                stream.append(encoders[name](values.values if gone else values),
                              _row_tuple(values.values) if gone else None)
            for live, copy in zip(lives, stream.pages):
                counts[live.page_id] = counts.get(live.page_id, 0) + 1
                copy.version = counts[live.page_id] if version is None else version
                copies.append((live, copy, name))
        for live, copy, _ in copies:
            live.version = max(live.version, copy.version + 1)

        orphans = []

        def place(owner_name, owner_id, bodies, version):
            """`bodies`: record bytes, or (bytes, values) of a deleted row."""
            stream = _RecordStream(ids, owner_id, None, None, link_by_pid=engine)
            for body in bodies:
                if isinstance(body, tuple):
                    stream.append(*body)
                else:
                    stream.append(body)
            for page in stream.pages:
                page.version = version if engine else 0  # plain files keep no page versions
                orphans.append((page, owner_name, len(page.records)))

        for name, rows, version, stored in self.orphan_pages:
            place(name, owners[name], [(encoders[name](v.values, stored), _row_tuple(v.values))
                                       if isinstance(v, Deleted) else encoders[name](v, stored) for v in rows], version)
        for table, catalog in self.dropped_tables:
            encode = self._row_encoder(table, lob_reference)
            place(table.name, table.table_page_id,
                  [(encode(values, stored), tuple(values)) if gone else encode(values, stored)
                   for values, stored, gone in zip(table.rows, table.stored, table.deleted)], 1)
            if catalog == "orphan":
                place(None, CATALOG_TABLE_PAGE_ID, table.catalog_records(written=True), 1)
            elif catalog == "stale":
                live = catalog_pages[0]
                counts[live.page_id] = counts.get(live.page_id, 0) + 1
                copy = _RecordPage(live.page_id, CATALOG_TABLE_PAGE_ID, link_by_pid=True)
                copy.version = counts[live.page_id]
                for body in table.catalog_records(written=True):
                    copy.add(body, head=True)
                live.version = max(live.version, copy.version + 1)
                copies.append((live, copy, None))
        return copies, orphans

    @staticmethod
    def _place_rows(stream: _RecordStream, table: Table, encode: Callable) -> None:
        for values, stored, deleted in zip(table.rows, table.stored, table.deleted):
            stream.append(encode(values, stored), tuple(values) if deleted else None)

    @staticmethod
    def _note_unmapped(built: BuiltFile, copies: list, orphans: list) -> None:
        for _, copy, name in copies:
            built.unmapped.append(UnmappedPage(copy.number, copy.page_id, copy.version, "stale", name,
                                               len(copy.records)))
        for page, name, rows in orphans:
            built.unmapped.append(UnmappedPage(page.number, page.page_id, page.version, "orphan", name, rows))

    @staticmethod
    def _note_deleted(built: BuiltFile, owned: Iterable[Tuple[Optional[str], _RecordPage]]) -> None:
        """Each deleted record, by the name of the table whose page holds it."""
        for name, page in owned:
            for record in page.deleted_records():
                built.deleted_records.setdefault(name, []).append(record)

    def build(self) -> BuiltFile:
        if self.layout == "engine":
            return self._build_engine()
        ids = _PageIds()
        lob_pages: List[_BytesPage] = []
        lob_reference = self._lob_writer(ids, lob_pages)

        catalog = self._catalog_stream(ids, link_by_pid=False)
        streams = []
        for table in self.tables:
            stream = _RecordStream(ids, table.table_page_id, table.max_fragment, table.rows_per_page)
            self._place_rows(stream, table, self._row_encoder(table, lob_reference))
            if not stream.pages:
                stream.new_page()  # an empty table still owns a page without records
            streams.append((table, stream))
        _, orphans = self._unmapped_pages(ids, lob_reference, catalog.pages, {})

        ordered: List[_Page] = list(catalog.pages)
        for _, stream in streams:
            ordered += stream.pages
        ordered += [page for page, _, _ in orphans]
        ordered += lob_pages
        for number, page in enumerate(ordered, start=1):
            page.number = number
        built = BuiltFile(pages=[header_page(0)] + [p.rendered() for p in ordered])
        self._note_unmapped(built, [], orphans)
        self._note_deleted(built, self._owned_pages(streams, [], orphans))
        built.catalog_pages = [p.number for p in catalog.pages]
        for table, stream in streams:
            built.table_pages[table.name] = [p.number for p in stream.pages]
        built.lob_pages = [p.number for p in lob_pages]
        built.page_ids = {p.number: p.page_id for p in ordered}
        return built

    def _lob_writer(self, ids, lob_pages: List[_BytesPage]) -> Callable[[bytes], bytes]:
        """The lob_reference of encode_row: long values above 248 bytes go to data pages,
        listed in the row up to 379440 bytes and through an index page above."""

        def lob_reference(stored: bytes) -> bytes:
            length = struct.pack("<II", len(stored), 0)
            if len(stored) <= IN_ROW_LIMIT:
                return length + stored
            chunk_ids = []
            for start in range(0, len(stored), PAGE_PAYLOAD):
                page = _BytesPage(ids.next(), CLASS_LOB, stored[start:start + PAGE_PAYLOAD])
                lob_pages.append(page)
                chunk_ids.append(page.page_id)
            if len(stored) <= DIRECT_LIMIT:
                return length + pack_page_ids(chunk_ids)
            if len(chunk_ids) > INDEX_LIMIT:
                raise ValueError(f"long value of {len(stored)} bytes exceeds {INDEX_LIMIT} pages")
            index = _BytesPage(ids.next(), CLASS_INDEX, pack_page_ids(chunk_ids))
            lob_pages.append(index)
            return length + pack_page_ids([index.page_id])

        return lob_reference

    def _catalog_stream(self, ids, link_by_pid: bool) -> _RecordStream:
        catalog = _RecordStream(ids, CATALOG_TABLE_PAGE_ID, self.catalog_fragment_size,
                                self.catalog_records_per_page, link_by_pid)
        for table in self.tables:
            for record in table.catalog_records(written=True):
                catalog.append(record)
        for record in self.extra_catalog_records:
            catalog.append(record)
        return catalog

    def _build_engine(self) -> BuiltFile:
        """Engine layout. Page ids from 1027: the catalog's header page (1027, class 3), the
        page of 1028 (class 6), each table's header page (its SysTablePageId, class 3), then
        from `first_page_id` (default: after those) the catalog's data pages, each table's
        data pages (class 4, u16 owner at 16 = SysTablePageId) and the long-value pages.
        Physical order: header page 0, stale map copies, the live pages in ascending page id
        (descending with page_order="reversed"), stale copies of data pages, the second-level
        map pages, the root; header offset 44 names the root."""
        tables = self.tables
        header_pids = {CATALOG_TABLE_PAGE_ID, PID_1028} | {t.table_page_id for t in tables}
        first = self.first_page_id if self.first_page_id is not None else max(header_pids) + 1
        ids = _EnginePageIds(first, header_pids)
        lob_pages: List[_BytesPage] = []
        lob_reference = self._lob_writer(ids, lob_pages)

        catalog = self._catalog_stream(ids, link_by_pid=True)
        catalog_records = sum(len(t.catalog_records()) for t in tables) + len(self.extra_catalog_records)
        live: List[_Page] = [
            _BytesPage(CATALOG_TABLE_PAGE_ID, CLASS_HEADER, object_header_page(
                len(catalog.pages), catalog_records)),
            _BytesPage(PID_1028, CLASS_1028, b""),
        ]
        live += catalog.pages
        streams = []
        for table in tables:
            stream = _RecordStream(ids, table.table_page_id, table.max_fragment, table.rows_per_page,
                                   link_by_pid=True)
            self._place_rows(stream, table, self._row_encoder(table, lob_reference))
            rows = len(table.live_rows) if table.row_count is None else table.row_count
            live.append(_BytesPage(table.table_page_id, CLASS_HEADER,
                                   object_header_page(len(stream.pages), rows, table.identity)))
            live += stream.pages
            streams.append((table, stream))
        copies, orphans = self._unmapped_pages(ids, lob_reference, catalog.pages,
                                               {t.name: st.pages for t, st in streams})
        live += lob_pages
        live.sort(key=lambda p: p.page_id, reverse=self.page_order == "reversed")

        stale: List[_Page] = []
        stale_map: List[_Page] = []
        for name, index in self.stale_copies:
            if name == "#map":
                root_copy = _MapPage(MAP_ROOT_PID, CLASS_MAP_ROOT)
                stale_map += [_MapPage(MAP_FIRST_PID, CLASS_MAP), root_copy]
                continue
            pages = catalog.pages if name is None else dict((t.name, st.pages) for t, st in streams)[name]
            stale.append(_StaleCopy(pages[index]))

        by_pid = {p.page_id: p for p in live}
        levels = max((pid - CATALOG_TABLE_PAGE_ID) // MAP_ENTRIES for pid in by_pid) + 1
        second: Dict[int, _MapPage] = {}
        for level in range(levels):
            first_pid = CATALOG_TABLE_PAGE_ID + MAP_ENTRIES * level
            if level == 0 or any(first_pid <= pid < first_pid + MAP_ENTRIES for pid in by_pid):
                second[level] = _MapPage(MAP_FIRST_PID + level, CLASS_MAP)
        root = _MapPage(MAP_ROOT_PID, CLASS_MAP_ROOT)

        old_maps = [_MapPage(MAP_FIRST_PID, CLASS_MAP) for _ in self.old_maps]
        unmapped: List[_Page] = [copy for _, copy, _ in copies] + [page for page, _, _ in orphans] + old_maps
        ordered: List[_Page] = (stale_map + live + stale + unmapped + [second[level] for level in sorted(second)]
                                + [root])
        for number, page in enumerate(ordered, start=1):
            page.number = number
        if stale_map:
            stale_map[1].entries, stale_map[1].count = [stale_map[0].number], 1
        # An old map names, for each page id, its newest older copy, else its live page.
        earlier = {pid: p.number for pid, p in by_pid.items()}
        earlier.update({copy.page_id: copy.number for _, copy, _ in sorted(copies, key=lambda c: c[1].version)})
        for page, version in zip(old_maps, self.old_maps):
            page.version = version
            page.entries = [earlier.get(pid, 0) for pid in range(CATALOG_TABLE_PAGE_ID, CATALOG_TABLE_PAGE_ID + MAP_ENTRIES)]
            page.count = sum(1 for e in page.entries if e)
        for level, page in second.items():
            first_pid = CATALOG_TABLE_PAGE_ID + MAP_ENTRIES * level
            page.entries = [by_pid[pid].number if pid in by_pid else 0
                            for pid in range(first_pid, first_pid + MAP_ENTRIES)]
            page.count = sum(1 for e in page.entries if e)
        root.entries = [second[level].number if level in second else 0 for level in range(levels)]
        root.count = 1  # as real files have it, whatever the number of second-level pages

        header = header_page(0)
        header[ENGINE_STAMP_OFFSET:ENGINE_STAMP_OFFSET + 4] = _u32(ENGINE_STAMP)
        header[ROOT_OFFSET:ROOT_OFFSET + 4] = _u32(root.number)
        built = BuiltFile(pages=[header] + [p.rendered() for p in ordered])
        self._note_unmapped(built, copies, orphans)
        self._note_deleted(built, self._owned_pages(streams, copies, orphans))
        built.catalog_pages = [p.number for p in catalog.pages]
        for table, stream in streams:
            built.table_pages[table.name] = [p.number for p in stream.pages]
            built.header_pages[table.name] = by_pid[table.table_page_id].number
        built.lob_pages = [p.number for p in lob_pages]
        built.page_ids = {p.number: p.page_id for p in ordered}
        built.page_of_pid = {pid: p.number for pid, p in by_pid.items()}
        built.stale_pages = [p.number for p in stale + stale_map]
        built.map_pages = [p.number for p in second.values()] + [root.number]
        built.old_map_pages = [p.number for p in old_maps]
        return built

    def write(self, path, password: Optional[str] = None, mode: Optional[int] = None, *,
              check_values: bool = True) -> BuiltFile:
        """Build and write the file: plain with header mode `mode` (default 0) without a
        password; encrypted for `mode` 2, 3 (default) or 4 with one; every page holding its
        check value unless `check_values` is False."""
        built = self.build()
        built.write(path, password, mode, check_values=check_values)
        return built
