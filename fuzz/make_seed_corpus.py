"""Writes the seed corpus of the fuzz targets with the test writer.

    python make_seed_corpus.py OUT_DIR [--realfiles DIR]

OUT_DIR/open_and_read   whole small .sdf files, plain and engine layout
OUT_DIR/page_records    single pages cut from those files
OUT_DIR/catalog_row     catalog records of their tables
OUT_DIR/row_decoder     rows of the fuzz column list (fuzz_row_decoder.cpp): a flag byte
                        (bit 0: engine layout), the u16 row length, the row, then the
                        long-value pages of the file the row came from
OUT_DIR/encrypted_open  engine and plain files encrypted in modes 2, 3 and 4, each after
                        a mode byte (0: as stored), the password's length and the password
                        (fuzz_encrypted_open.cpp)
OUT_DIR/page_map        whole engine files, among them one with two second-level map pages

With --realfiles, the real files in DIR seed the whole-file targets too (their first
pages where a target reads no more), their pages and catalog records the page and
catalog-row targets, and the encrypted ones, with the passwords DIR/passwords.tsv
lists, the encrypted-open target. Real files are read, never copied into the project.
"""

import datetime as dt
import os
import struct
import sys
from decimal import Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from support import datasets  # noqa: E402
from support.sdf_writer import Column, SdfWriter, encode_engine_row, encode_row  # noqa: E402

PAGE = 4096
MAX_STORAGE_PAGES = 8  # fuzz_row_decoder.cpp reads no more
MAX_FILE_PAGES = 64  # fuzz_open_and_read.cpp and fuzz_encrypted_open.cpp read no more
MAX_MAP_PAGES = 1024  # fuzz_page_map.cpp reads no more
REAL_PAGES_PER_FILE = 16  # page_records seeds taken from each real file
REAL_CATALOG_RECORDS_PER_FILE = 40  # catalog_row seeds taken from each real file
PASSWORD = "fuzz-pw"
ENGINE_CATALOG_OWNER = 1027


def fuzz_columns():
    """The column list fuzz_row_decoder.cpp decodes against, in ordinal order."""
    cols = datasets.all_type_columns() + [Column("nch", "nchar", size=20), Column("single", "real")]
    return [c._copy(i + 1) for i, c in enumerate(cols)]


def fuzz_values(key, long_len):
    return [key, 7, -3, 1 << 40, "name", "latin", "t" * long_len, b"12345678", b"\x01\x02",
            (bytes(range(256)) * 4)[:long_len], dt.datetime(2001, 2, 3, 4, 5, 6),
            None, True, 1.5, Decimal("12.3400"), Decimal("-9.5"), b"\x00" * 6, None, "nc", 0.25]


def records(page):
    """Bodies of the head records listed in a page's slot directory."""
    out = []
    count = struct.unpack_from("<I", page, 20)[0] & 0xFFF
    for s in range(min(count, 1023)):
        entry = struct.unpack_from("<I", page, PAGE - 4 - 4 * s)[0]
        offset, length = entry & 0xFFF, (entry >> 12) & 0xFFF
        if entry & (1 << 24) or length <= 4 or 24 + offset + length > PAGE:
            continue
        if entry & (1 << 25):
            out.append(bytes(page[24 + offset + 4:24 + offset + length]))
    return out


def small_files():
    """(name, writer) of a few small files: every column type, long values in and out of the
    row, split rows, a fragmented catalog, and the same in the engine layout."""
    files = []
    for layout in ("plain", "engine"):
        w = SdfWriter(layout=layout)
        t = w.add_table("Fuzz", fuzz_columns())
        for key, long_len in enumerate([0, 3, 100, 300, 1000]):
            values = fuzz_values(key, long_len)
            if layout == "plain":
                values[-2:] = [None, None]  # nchar and real are engine types
            t.add_row(values)
        t.add_row([None] * len(t.columns))
        s = w.add_table("Small", [Column("id", "int"), Column("v", "nvarchar", size=50)],
                        max_fragment=24)
        s.add_rows([[i, "v" * (i * 7)] for i in range(6)])
        files.append((layout + "_fuzz", w))
    files.append(("plain_catalog", datasets.catalog_and_layout().writer))
    files.append(("plain_boundary", datasets.boundary_values().writer))
    e = SdfWriter(layout="engine", catalog_fragment_size=40, page_order="reversed")
    t = e.add_table("T", [Column("a", "int"), Column("b", "nchar", size=20), Column("c", "real"),
                          Column("d", "ntext")])
    t.add_row([1, "x", 0.5, "long" * 100])
    t.add_row([2, None, None, None], stored=1)
    e.add_stale_copy("T")
    files.append(("engine_stale", e))
    return files


def encrypted_seed(password, image, mode_choice=0):
    """An input of fuzz_encrypted_open.cpp."""
    pw = password.encode("latin-1")
    return bytes([mode_choice, len(pw)]) + pw + image[:MAX_FILE_PAGES * PAGE]


def two_map_pages_file():
    """An engine file whose pids reach the second second-level map page."""
    w = SdfWriter(layout="engine", first_page_id=2554)
    t = w.add_table("Far", [Column("id", "int"), Column("v", "ntext")])
    t.add_rows([[i, "far" * (i * 40)] for i in range(4)])
    return w


def write_real_seeds(dirs, realfiles):
    """Seeds from the real files in `realfiles`."""
    passwords = {}
    listing = realfiles / "passwords.tsv"
    if listing.exists():
        for line in listing.read_text(encoding="utf-8").splitlines():
            name, _, password = line.partition("\t")
            passwords[name] = password
    for path in sorted(realfiles.glob("*.sdf")):
        data = path.read_bytes()
        if len(data) < PAGE or len(data) % PAGE:
            continue
        stem = "real_" + path.stem
        mode = struct.unpack_from("<I", data, 184)[0]
        if len(data) <= MAX_MAP_PAGES * PAGE:
            (dirs["page_map"] / stem).write_bytes(data)  # map pages are never encrypted
        if mode != 0:
            if path.name in passwords:
                (dirs["encrypted_open"] / stem).write_bytes(encrypted_seed(passwords[path.name], data))
            continue
        (dirs["open_and_read"] / stem).write_bytes(data[:MAX_FILE_PAGES * PAGE])
        pages = [data[i:i + PAGE] for i in range(0, len(data), PAGE)]
        for n, page in enumerate(pages[:REAL_PAGES_PER_FILE]):
            (dirs["page_records"] / f"{stem}_p{n}").write_bytes(page)
        catalog = [(n, k, rec) for n, page in enumerate(pages)
                   if (struct.unpack_from("<I", page, 4)[0] >> 20) & 0xF == 4
                   and struct.unpack_from("<H", page, 16)[0] == ENGINE_CATALOG_OWNER
                   for k, rec in enumerate(records(page))]
        for n, k, rec in catalog[:REAL_CATALOG_RECORDS_PER_FILE]:
            (dirs["catalog_row"] / f"{stem}_cat_p{n}_{k}").write_bytes(rec)


def main(out_dir, realfiles=None):
    out = Path(out_dir)
    dirs = {n: out / n for n in ("open_and_read", "page_records", "catalog_row", "row_decoder",
                                 "encrypted_open", "page_map")}
    for d in dirs.values():
        d.mkdir(parents=True, exist_ok=True)
        for old in d.iterdir():  # a seed no longer written must not linger
            old.unlink()
    for name, writer in small_files():
        built = writer.build()
        data = built.to_bytes()
        (dirs["open_and_read"] / f"{name}.sdf").write_bytes(data)
        if name.startswith("engine"):
            (dirs["page_map"] / f"{name}.sdf").write_bytes(data)
        if name.endswith("_fuzz"):
            for mode in (2, 3, 4):
                image = built.to_bytes(password=PASSWORD, mode=mode)
                (dirs["encrypted_open"] / f"{name}_mode{mode}").write_bytes(encrypted_seed(PASSWORD, image))
        pages = [data[i:i + PAGE] for i in range(0, len(data), PAGE)]
        for n, page in enumerate(pages):
            (dirs["page_records"] / f"{name}_p{n}").write_bytes(page)
        for t in writer.tables:
            for k, rec in enumerate(t.catalog_records()):
                (dirs["catalog_row"] / f"{name}_{t.name}_{k}").write_bytes(rec)
        for n in built.catalog_pages:
            for k, rec in enumerate(records(pages[n])):
                (dirs["catalog_row"] / f"{name}_cat_p{n}_{k}").write_bytes(rec)
        if name.endswith("_fuzz"):
            flag = b"\x01" if name.startswith("engine") else b"\x00"
            # the long-value pages keep their page ids, which is all a lookup needs
            storage = b"".join(pages[n] for n in sorted(built.lob_pages)[:MAX_STORAGE_PAGES])
            for n in built.table_pages["Fuzz"]:
                for k, rec in enumerate(records(pages[n])):
                    row = flag + struct.pack("<H", len(rec)) + rec + storage
                    (dirs["row_decoder"] / f"{name}_p{n}_{k}").write_bytes(row)
    # rows written straight by the encoders, no pages behind them
    cols = fuzz_columns()
    for key, long_len in enumerate([0, 3, 100]):
        values = fuzz_values(key, long_len)
        plain = encode_row(cols, values[:-2] + [None, None])
        engine = encode_engine_row(cols, values)
        (dirs["row_decoder"] / f"encoded_plain_{key}").write_bytes(b"\x00" + struct.pack("<H", len(plain)) + plain)
        (dirs["row_decoder"] / f"encoded_engine_{key}").write_bytes(b"\x01" + struct.pack("<H", len(engine)) + engine)
    short = encode_engine_row(cols, [1] + [None] * (len(cols) - 1), stored=1)
    (dirs["row_decoder"] / "encoded_engine_stored1").write_bytes(b"\x01" + struct.pack("<H", len(short)) + short)
    (dirs["page_map"] / "engine_two_map_pages.sdf").write_bytes(two_map_pages_file().build().to_bytes())
    if realfiles is not None and Path(realfiles).is_dir():
        write_real_seeds(dirs, Path(realfiles))


if __name__ == "__main__":
    args = sys.argv[1:]
    real = None
    if len(args) == 3 and args[1] == "--realfiles":
        real = args[2]
    elif len(args) != 1:
        sys.exit("usage: make_seed_corpus.py OUT_DIR [--realfiles DIR]")
    main(args[0], real)
