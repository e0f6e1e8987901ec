"""Deterministic writer of .sdf files in the plain page layout, for tests only.

The reader's decoders document the byte layouts (page_layout.cpp, catalog_row_decoder.cpp,
row_decoder.cpp, lob_chain_registry.cpp, sdf_page_cipher.cpp); this module writes exactly those
layouts. The same input always gives the same bytes: the header salt, the page salts and the page
ids are fixed functions of position, and nothing depends on time or on random numbers.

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

Public API
  SdfWriter(*, catalog_fragment_size=None, catalog_records_per_page=None)
      add_table(name, columns, *, object_id=None, table_page_id=None, max_fragment=None,
                rows_per_page=None) -> Table
      add_catalog_record(body)   an extra catalog record, stored after the generated ones
      build() -> BuiltFile       the plain pages and where everything went
      write(path, password=None, mode=None) -> BuiltFile
  Table.add_row(values), Table.add_rows(rows), Table.columns (ordinals resolved), Table.object_id
  Column(name, type, *, size=None, precision=None, scale=None, ordinal=None, single_byte=False)
      type: one of TYPE_CODES ("tinyint" ... "numeric") or a raw integer type code (-> Unknown).
      Ordinals default to 1..n in list order; `ordinal=k` overrides (rows are still given in
      list order). `single_byte=True` stores nvarchar/ntext text one byte per character and sets
      bit 15 of the column's offset entry.
  Values: None (NULL), int, float, bool, str, bytes, datetime.datetime, decimal.Decimal,
      uuid.UUID; Raw(data) stores the column's bytes exactly as given (for a long value: the
      whole reference, length word included); raw_datetime(days, ticks) a datetime by its fields.
      Long values (ntext as UTF-16LE, image as bytes) are kept in the row up to 248 bytes, listed
      by packed page ids in the row up to 379440 bytes, and through one index page above that.
      Rows longer than a page's room are split into fragments on following pages (head flag only
      on the first); `max_fragment` forces smaller fragments.
  BuiltFile: pages (list of 4096-byte bytearrays, unencrypted, page 0 the mode-0 header),
      table_pages {name: [page numbers]}, catalog_pages, lob_pages, page_ids {number: id},
      to_bytes(password=None, mode=None), write(path, password=None, mode=None).
  Low-level pieces, for files with one field changed:
      Record, build_record_page, link_word, slot_entry, page_word, pack_page_ids, header_page,
      catalog_record, catalog_table_record, catalog_column_record, catalog_field_offset,
      encode_row, inline_lob_reference, encode_password, derive_key,
      encrypt_pages(pages, password, mode, encoded=None), write_pages.
  Pages: header page 0, then the catalog's pages (object id 3, SysTablePageId 1027; table rows
      are owned by "__SysObjects", which carries the catalog marker), then each table's pages
      in add_table order (one page without records for a table without rows), then long-value
      pages (class 5) and index pages (class 9). Record pages have class 4 (type byte 0x40).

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

CATALOG_TABLE_PAGE_ID = 1027  # the catalog's SysTablePageId; object id 3
CATALOG_OWNER = "__SysObjects"  # owner of every table row; carries the catalog marker "__Sys"
HEADER_SALT = bytes.fromhex("5a17c39e")

TYPE_CODES = {
    "tinyint": 0, "smallint": 1, "int": 3, "bigint": 5, "nvarchar": 8, "ntext": 9,
    "binary": 10, "varbinary": 11, "image": 12, "datetime": 13, "uniqueidentifier": 14,
    "bit": 15, "float": 17, "money": 18, "numeric": 19,
}
_FIXED_WIDTHS = {0: 1, 1: 2, 3: 4, 5: 8, 13: 8, 14: 16, 17: 8, 18: 8, 19: 19}
_VARIABLE = {8, 9, 11, 12}
_LONG = {9, 12}
_TEXT = {8, 9}
_BIT = 15
_DEFAULT_SIZES = {0: 1, 1: 2, 3: 4, 5: 8, 8: 8000, 9: 8000, 10: 1, 11: 8000, 12: 8000,
                  13: 8, 14: 16, 15: 1, 17: 8, 18: 8, 19: 19}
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
                 ordinal: Optional[int] = None, single_byte: bool = False) -> None:
        if isinstance(type, str):
            if type not in TYPE_CODES:
                raise ValueError("unknown column type: " + type)
            self.type_code = TYPE_CODES[type]
        else:
            self.type_code = int(type)
        self.name = name
        self.type = type
        self.size = _DEFAULT_SIZES.get(self.type_code, 0) if size is None else size
        if precision is None and self.type_code == 19:
            precision = 18
        if scale is None and self.type_code == 19:
            scale = 0
        self.precision = precision
        self.scale = scale
        self.ordinal = ordinal
        self.single_byte = single_byte

    def __repr__(self) -> str:
        return f"Column({self.name!r}, {self.type!r}, ordinal={self.ordinal})"

    @property
    def is_bit(self) -> bool:
        return self.type_code == _BIT

    @property
    def is_variable(self) -> bool:
        return self.type_code in _VARIABLE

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
        if self.type_code == 10:
            return self.size or 1
        return self.size or 4  # any other code: Unknown

    def _copy(self, ordinal: int) -> "Column":
        c = Column(self.name, self.type, size=self.size, precision=self.precision,
                   scale=self.scale, ordinal=ordinal, single_byte=self.single_byte)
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


def _fixed_bytes(col: Column, value) -> bytes:
    code, width = col.type_code, col.fixed_width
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
    if code == 11:
        return bytes(value)
    stored = _stored_text(col, value) if code == 9 else bytes(value)
    return lob_reference(stored)


def encode_row(columns: Sequence[Column], values, *,
               lob_reference: Callable[[bytes], bytes] = inline_lob_reference) -> bytes:
    """The row record of one row: column count, null bitmap, bit area, fixed area, offset
    array, variable data. `columns` carry their ordinals; `values` is a list in the order of
    `columns` or a dict by name. Long values go through `lob_reference(stored bytes)`, which
    returns the column's data (by default only values that fit in the row)."""
    if isinstance(values, dict):
        unknown = set(values) - {c.name for c in columns}
        if unknown:
            raise ValueError(f"no such columns: {sorted(unknown)}")
        values = [values.get(c.name) for c in columns]
    values = list(values)
    if len(values) != len(columns):
        raise ValueError(f"{len(values)} values for {len(columns)} columns")
    pairs = sorted(zip(columns, values), key=lambda p: p[0].ordinal or 0)  # stable: class order
    n = len(pairs)
    bitmap = bytearray((n + 7) // 8)
    for col, value in pairs:
        if value is None:
            bit = (col.ordinal or 0) - 1
            if bit < 0 or bit >= 8 * len(bitmap):
                raise ValueError(f"column {col.name}: ordinal {col.ordinal} has no null bit")
            bitmap[bit // 8] |= 1 << (bit % 8)
    bit_cols = [p for p in pairs if p[0].is_bit]
    bit_area = bytearray((len(bit_cols) + 7) // 8)
    for k, (_, value) in enumerate(bit_cols):
        if value is not None and value:
            bit_area[k // 8] |= 1 << (k % 8)
    fixed = bytearray()
    for col, value in pairs:
        if col.is_bit or col.is_variable:
            continue
        fixed += bytes(col.fixed_width) if value is None else _fixed_bytes(col, value)
    offsets = bytearray()
    data = bytearray()
    for col, value in pairs:
        if not col.is_variable:
            continue
        if len(data) > 0x7FFF:
            raise ValueError("variable data beyond 32767 bytes cannot be addressed")
        offsets += _u16(len(data) | (0x8000 if col.single_byte else 0))
        if value is not None:
            data += _variable_bytes(col, value, lob_reference)
    return _u32(n) + bytes(bitmap) + bytes(bit_area) + bytes(fixed) + bytes(offsets) + bytes(data)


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
                   bits: Optional[Dict[str, bool]] = None, lead: int = 38) -> bytes:
    """One catalog record: u32 `lead`, 5-byte null bitmap, 2-byte bit area, 58-byte fixed
    area, ten u16 variable offsets, variable area. Owner and name are stored zero-terminated,
    as UTF-8. Every property not given is marked null; SysObjectType is always present."""
    values = dict(values or {})
    values["SysObjectType"] = object_type
    bits = bits or {}
    texts = {"SysObjectOwner": owner, "SysObjectName": name}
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
            present = text is not None
            var_values.append(b"" if text is None else text.encode("utf-8") + b"\0")
        else:
            width = _WIDTHS.get(klass, 0)
            present = prop in values
            fixed += (values.get(prop, 0) & ((1 << 8 * width) - 1)).to_bytes(width, "little")
        if not present:
            null[pid // 8] |= 1 << (pid % 8)
    offsets = bytearray()
    variable = bytearray()
    for v in var_values:
        offsets += _u16(len(variable))
        variable += v
    return _u32(lead) + bytes(null) + _u16(bit_area) + bytes(fixed) + bytes(offsets) + bytes(variable)


def catalog_table_record(name: str, table_page_id: int, *, owner: Optional[str] = CATALOG_OWNER) -> bytes:
    """Catalog row of a table (SysObjectType 1); data pages carry the low byte of
    `table_page_id` at offset 16."""
    return catalog_record(CATALOG_TABLE, owner=owner, name=name,
                          values={"SysTablePageId": table_page_id, "SysObjectCedbInfo": 0},
                          bits={"SysObjectIsSystem": False})


def catalog_column_record(owner: str, name: str, ordinal: int, type_code: int, size: int, *,
                          precision: Optional[int] = 0, scale: Optional[int] = 0,
                          position: int = 0, fixed: bool = True, cedb_low: int = 0) -> bytes:
    """Catalog row of a column (SysObjectType 4): the ordinal in the high half of
    SysObjectCedbInfo; precision or scale None leaves that property null."""
    values = {"SysObjectCedbInfo": (ordinal & 0xFFFF) << 16 | (cedb_low & 0xFFFF),
              "SysObjectOrdinal": ordinal - 1, "SysColumnType": type_code,
              "SysColumnSize": size, "SysColumnAutoType": 0, "SysColumnPosition": position}
    if precision is not None:
        values["SysColumnPrecision"] = precision
    if scale is not None:
        values["SysColumnScale"] = scale
    return catalog_record(CATALOG_COLUMN, owner=owner, name=name, values=values,
                          bits={"SysObjectIsSystem": False, "SysColumnFixed": fixed,
                                "SysColumnNullable": True, "SysColumnWriteable": True})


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


def write_pages(path, pages: Sequence[Union[bytes, bytearray]]) -> None:
    with open(path, "wb") as f:
        for page in pages:
            f.write(page)


# --------------------------------------------------------------------------- layout

_MIN_SPLIT = 16  # below this much room a record starts on a new page instead of splitting


class _Page:
    """A page under construction; numbered when the file is assembled."""

    def __init__(self, page_id: int) -> None:
        self.page_id = page_id
        self.number = -1

    def render(self) -> bytearray:
        raise NotImplementedError


class _RecordPage(_Page):
    def __init__(self, page_id: int, table_page_id: int) -> None:
        super().__init__(page_id)
        self.table_page_id = table_page_id
        self.records: List[list] = []  # [body, head, (next page, next slot) or None]
        self.used = 0

    def room(self) -> int:
        """Body bytes a new record can have on this page."""
        return PAGE_SIZE - RECORD_AREA - self.used - 4 * (len(self.records) + 1) - 4

    def add(self, body: bytes, head: bool) -> int:
        self.records.append([body, head, None])
        self.used += len(body) + 4
        return len(self.records) - 1

    def render(self) -> bytearray:
        records = []
        for body, head, nxt in self.records:
            link = link_word(nxt[0].number, nxt[1]) if nxt is not None else 0
            records.append(Record(body, head=head, link=link))
        return build_record_page(records, object_id=self.table_page_id & 0xFF,
                                 owner_high=self.table_page_id >> 8 & 0xFF, page_id=self.page_id,
                                 salt=_page_salt(self.number))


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


class _RecordStream:
    """Places records of one object (catalog or table) on its pages, splitting a record into
    fragments on following pages when it does not fit."""

    def __init__(self, ids: _PageIds, table_page_id: int, max_fragment: Optional[int],
                 records_per_page: Optional[int]) -> None:
        self.ids = ids
        self.table_page_id = table_page_id
        self.max_fragment = max_fragment
        self.records_per_page = records_per_page
        self.pages: List[_RecordPage] = []

    def new_page(self) -> _RecordPage:
        page = _RecordPage(self.ids.next(), self.table_page_id)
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

    def append(self, body: bytes) -> None:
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


# --------------------------------------------------------------------------- writer


class Table:
    """A user table being written; rows are kept as given and encoded when the file is built."""

    def __init__(self, name: str, columns: Sequence[Column], object_id: int, table_page_id: int,
                 max_fragment: Optional[int], rows_per_page: Optional[int]) -> None:
        self.name = name
        self.columns = [c._copy(c.ordinal if c.ordinal is not None else i + 1)
                        for i, c in enumerate(columns)]
        self.object_id = object_id
        self.table_page_id = table_page_id
        self.max_fragment = max_fragment
        self.rows_per_page = rows_per_page
        self.rows: List[list] = []

    def add_row(self, values) -> None:
        """Values as a list in column order, or a dict by column name (missing names: NULL)."""
        if isinstance(values, dict):
            unknown = set(values) - {c.name for c in self.columns}
            if unknown:
                raise ValueError(f"no such columns: {sorted(unknown)}")
            values = [values.get(c.name) for c in self.columns]
        values = list(values)
        if len(values) != len(self.columns):
            raise ValueError(f"{len(values)} values for {len(self.columns)} columns")
        self.rows.append(values)

    def add_rows(self, rows: Iterable) -> None:
        for row in rows:
            self.add_row(row)

    def positions(self) -> Dict[str, int]:
        """SysColumnPosition of each column: byte offset in the fixed area, index in the
        offset array, or bit index in the bit area."""
        out: Dict[str, int] = {}
        fixed = var = bit = 0
        for c in sorted(self.columns, key=lambda c: c.ordinal or 0):
            if c.is_bit:
                out[c.name], bit = bit, bit + 1
            elif c.is_variable:
                out[c.name], var = var, var + 1
            else:
                out[c.name], fixed = fixed, fixed + c.fixed_width
        return out

    def catalog_records(self) -> List[bytes]:
        records = [catalog_table_record(self.name, self.table_page_id)]
        positions = self.positions()
        for c in self.columns:
            records.append(catalog_column_record(
                self.name, c.name, c.ordinal or 0, c.type_code, c.size,
                precision=c.precision if c.precision is not None else 0,
                scale=c.scale if c.scale is not None else 0,
                position=positions[c.name], fixed=not (c.is_bit or c.is_variable)))
        return records


@dataclass
class BuiltFile:
    """The plain pages of a file and where each object's pages went."""

    pages: List[bytearray]
    table_pages: Dict[str, List[int]] = field(default_factory=dict)
    catalog_pages: List[int] = field(default_factory=list)
    lob_pages: List[int] = field(default_factory=list)
    page_ids: Dict[int, int] = field(default_factory=dict)

    def to_bytes(self, password: Optional[str] = None, mode: Optional[int] = None) -> bytes:
        """The file's bytes: plain with header mode `mode` (default 0) when no password is
        given, else encrypted for `mode` (2, 3 or 4; default 3)."""
        return b"".join(self._final_pages(password, mode))

    def write(self, path, password: Optional[str] = None, mode: Optional[int] = None) -> None:
        write_pages(path, self._final_pages(password, mode))

    def _final_pages(self, password: Optional[str], mode: Optional[int]) -> List[bytes]:
        if password is None:
            header = bytearray(self.pages[0])
            header[184:188] = _u32(0 if mode is None else mode)
            return [bytes(header)] + [bytes(p) for p in self.pages[1:]]
        return encrypt_pages(self.pages, password, 3 if mode is None else mode)


class SdfWriter:
    """Collects tables and rows and writes them as one .sdf file (see the module docstring)."""

    def __init__(self, *, catalog_fragment_size: Optional[int] = None,
                 catalog_records_per_page: Optional[int] = None) -> None:
        self.catalog_fragment_size = catalog_fragment_size
        self.catalog_records_per_page = catalog_records_per_page
        self.tables: List[Table] = []
        self.extra_catalog_records: List[bytes] = []

    def add_table(self, name: str, columns: Sequence[Column], *, object_id: Optional[int] = None,
                  table_page_id: Optional[int] = None, max_fragment: Optional[int] = None,
                  rows_per_page: Optional[int] = None) -> Table:
        """A new table. Object ids default to 4, 5, ... (3 is the catalog's); SysTablePageId
        defaults to 0x400 | object id, so its low byte is the object id."""
        if object_id is None:
            object_id = (table_page_id & 0xFF) if table_page_id is not None else 4 + len(self.tables)
        if not 0 <= object_id <= 0xFF:
            raise ValueError("object id must fit one byte")
        if table_page_id is None:
            table_page_id = 0x400 | object_id
        table = Table(name, columns, object_id, table_page_id, max_fragment, rows_per_page)
        self.tables.append(table)
        return table

    def add_catalog_record(self, body: bytes) -> None:
        self.extra_catalog_records.append(bytes(body))

    def build(self) -> BuiltFile:
        ids = _PageIds()
        lob_pages: List[_BytesPage] = []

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

        catalog = _RecordStream(ids, CATALOG_TABLE_PAGE_ID, self.catalog_fragment_size,
                                self.catalog_records_per_page)
        for table in self.tables:
            for record in table.catalog_records():
                catalog.append(record)
        for record in self.extra_catalog_records:
            catalog.append(record)

        streams = []
        for table in self.tables:
            stream = _RecordStream(ids, table.table_page_id, table.max_fragment, table.rows_per_page)
            for values in table.rows:
                stream.append(encode_row(table.columns, values, lob_reference=lob_reference))
            if not stream.pages:
                stream.new_page()  # an empty table still owns a page without records
            streams.append((table, stream))

        ordered: List[_Page] = list(catalog.pages)
        for _, stream in streams:
            ordered += stream.pages
        ordered += lob_pages
        for number, page in enumerate(ordered, start=1):
            page.number = number
        built = BuiltFile(pages=[header_page(0)] + [p.render() for p in ordered])
        built.catalog_pages = [p.number for p in catalog.pages]
        for table, stream in streams:
            built.table_pages[table.name] = [p.number for p in stream.pages]
        built.lob_pages = [p.number for p in lob_pages]
        built.page_ids = {p.number: p.page_id for p in ordered}
        return built

    def write(self, path, password: Optional[str] = None, mode: Optional[int] = None) -> BuiltFile:
        """Build and write the file: plain with header mode `mode` (default 0) without a
        password; encrypted for `mode` 2, 3 (default) or 4 with one."""
        built = self.build()
        built.write(path, password, mode)
        return built
