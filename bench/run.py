"""The reader measured against its yardsticks: one table of ratios.

    python bench/run.py [--size tiny|small|full] [--reps N] [--json PATH]

Writes, with the project's test writer (tests/support), a table of typical columns (key, short
and long nvarchar, datetime, numeric, float, bit, short ntext) at each size of --size in four
files (plain layout; engine layout unencrypted, mode 3 and mode 4), the same rows into SQLite,
and a table of 10 KiB - 1 MiB images (engine layout, unencrypted and mode 4). Files are cached
under bench/data/ (ignored by git), keyed by the writer's source, and reused by later runs.

Then measures, side by side in the same run: each repetition runs every case once, the reader
and its yardstick one after the other, each in a fresh child process; the table shows medians
of CPU time (user + system) and their ratios:
  open + list_tables            vs  cat FILE > /dev/null
  read_table rows/s             vs  Python sqlite3, dict row factory, fetchall
  iterate_table vs read_table, and both peak RSS
  mode 3 and mode 4 vs unencrypted (open, read_table)
  LazyLob.read() MB/s           vs  reading as many bytes of the file from the page cache
                                    into a reused buffer
  sdfreader export -o DIR/ (CSV) vs  sqlite3 -csv -header DB 'select * from t' > FILE
  time growth from the smallest size to the largest
Only the public API is used: _sdfreader.SqlceDatabase and the command line. The reader must be
importable (installed, or PYTHONPATH=build/<dir>:python for an in-tree build).

A measurement whose first run takes more than --slow seconds of CPU is not repeated (its row
says n=1), so the slow encrypted cases do not stretch a full run to hours.
"""

from __future__ import annotations

import argparse
import datetime as dt
import hashlib
import json
import os
import random
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from decimal import Decimal
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

REPO = Path(__file__).resolve().parents[1]
TESTS_DIR = REPO / "tests"
PASSWORD = "bench password"
TABLE = "Typical"
IMAGES = "Images"
SQLITE_TABLE = "t"
PAGE_SIZE = 4096
GENERATION = "1"  # bump when the generated rows change

# (sizes of the typical table in MiB, number of images)
SIZES = {
    "tiny": ((0.25, 1), 6),
    "small": ((4, 64), 60),
    "full": ((4, 64, 250), 120),  # 250 MiB: the plain layout holds at most 65535 pages
}
VARIANTS = {  # file name part: (layout, mode)
    "plain": ("plain", None),
    "engine": ("engine", None),
    "mode3": ("engine", 3),
    "mode4": ("engine", 4),
}


# --------------------------------------------------------------------------- data


def _writer_module():
    if str(TESTS_DIR) not in sys.path:
        sys.path.insert(0, str(TESTS_DIR))
    from support import sdf_writer
    return sdf_writer


class TypicalRows:
    """Seeded rows of the typical table: the same values go to the .sdf files and to SQLite."""

    def __init__(self, seed: int) -> None:
        rng = random.Random(seed)
        words = ["order", "client", "Zürich", "straße", "delivery", "item", "note", "value",
                 "été", "total", "shipment", "paid", "open", "closed", "返品", "stock"]
        self.titles = [" ".join(rng.choice(words) for _ in range(rng.randrange(12, 45)))[:400]
                       for _ in range(97)]
        self.notes = [" ".join(rng.choice(words) for _ in range(rng.randrange(1, 15)))[:110]
                      for _ in range(61)]
        self.rng = rng

    def row(self, key: int) -> list:
        rng = self.rng
        return [
            key,
            f"C{key:08d}",
            None if key % 23 == 5 else self.titles[rng.randrange(len(self.titles))],
            dt.datetime(2000, 1, 1) + dt.timedelta(seconds=rng.randrange(800_000_000)),
            None if key % 19 == 3 else Decimal(rng.randrange(-10**11, 10**11)).scaleb(-2),
            rng.random() * 1e4,
            key % 3 == 0,
            None if key % 11 == 7 else self.notes[rng.randrange(len(self.notes))],
        ]


def typical_columns(w) -> list:
    return [w.Column("id", "int"), w.Column("code", "nvarchar", size=20),
            w.Column("title", "nvarchar", size=400), w.Column("created", "datetime"),
            w.Column("amount", "numeric", precision=18, scale=2), w.Column("ratio", "float"),
            w.Column("active", "bit"), w.Column("note", "ntext")]


def _build(layout: str, rows: List[list]):
    w = _writer_module()
    writer = w.SdfWriter(layout=layout)
    table = writer.add_table(TABLE, typical_columns(w))
    for row in rows:
        table.add_row(row)
    return writer.build()


def rows_for(mib: float) -> int:
    """Rows that make a plain file of about `mib` MiB, from the pages 3000 rows take."""
    sample = TypicalRows(seed=1)
    pages = len(_build("plain", [sample.row(k) for k in range(3000)]).pages)
    return max(100, int(mib * 2**20 / PAGE_SIZE / pages * 3000))


def _write_atomically(path: Path, write: Callable[[str], None]) -> None:
    tmp = path.with_name(path.name + ".part")
    write(str(tmp))
    os.replace(tmp, path)


def write_sqlite_rows(path: Path, create: str, rows) -> None:
    """A new SQLite file holding one table made by `create`, filled with `rows` (an iterable of lists)."""
    def write(target: str) -> None:
        if os.path.exists(target):
            os.remove(target)
        con = sqlite3.connect(target)
        con.execute("pragma journal_mode = off")
        con.execute(create)
        columns = len(con.execute(f"pragma table_info({SQLITE_TABLE})").fetchall())
        con.executemany(f"insert into {SQLITE_TABLE} values ({', '.join('?' * columns)})", rows)
        con.commit()
        con.close()
    _write_atomically(path, write)


def write_sqlite(path: Path, rows: List[list]) -> None:
    write_sqlite_rows(path, f"create table {SQLITE_TABLE} (id integer primary key, code text, title text, "
                      "created text, amount text, ratio real, active integer, note text)",
                      ([r[0], r[1], r[2], str(r[3]), None if r[4] is None else str(r[4]), r[5], int(r[6]), r[7]]
                       for r in rows))


def typical_files(folder: Path, mib: float) -> Dict[str, Path]:
    tag = f"typical-{mib:g}mib"
    paths = {v: folder / f"{tag}-{v}.sdf" for v in VARIANTS}
    paths["sqlite"] = folder / f"{tag}.sqlite"
    if all(p.exists() for p in paths.values()):
        return paths
    start = time.perf_counter()
    count = rows_for(mib)
    source = TypicalRows(seed=int(mib * 1000))
    rows = [source.row(k) for k in range(count)]
    write_sqlite(paths["sqlite"], rows)
    for layout in ("plain", "engine"):
        built = _build(layout, rows)
        for variant, (vlayout, mode) in VARIANTS.items():
            if vlayout == layout:
                password = PASSWORD if mode else None
                _write_atomically(paths[variant], lambda p: built.write(p, password, mode))
        del built
    print(f"# wrote {tag}: {count} rows, {paths['engine'].stat().st_size / 2**20:.1f} MiB per file, "
          f"in {time.perf_counter() - start:.0f} s", file=sys.stderr)
    return paths


def image_files(folder: Path, count: int) -> Dict[str, Path]:
    paths = {v: folder / f"images-{count}-{v}.sdf" for v in ("engine", "mode4")}
    if all(p.exists() for p in paths.values()):
        return paths
    w = _writer_module()
    rng = random.Random(count)
    writer = w.SdfWriter(layout="engine")
    table = writer.add_table(IMAGES, [w.Column("id", "int"), w.Column("name", "nvarchar", size=100),
                                      w.Column("data", "image")])
    for key in range(count):
        size = 10_240 if key == 0 else 1 << 20 if key == 1 else int(10_240 * 102.4 ** rng.random())
        table.add_row([key, f"image {key}.png", rng.randbytes(size)])
    built = writer.build()
    _write_atomically(paths["engine"], lambda p: built.write(p))
    _write_atomically(paths["mode4"], lambda p: built.write(p, PASSWORD, 4))
    return paths


def data_folder(root: Path) -> Path:
    """The cache folder for the current writer: files made by another writer are not reused."""
    digest = hashlib.sha256(GENERATION.encode())
    digest.update((TESTS_DIR / "support" / "sdf_writer.py").read_bytes())
    folder = root / digest.hexdigest()[:12]
    folder.mkdir(parents=True, exist_ok=True)
    return folder


# --------------------------------------------------------------------------- children


def _max_rss_mib() -> float:
    """Peak resident set of this process so far. Read from /proc: getrusage's ru_maxrss of a
    child starts at its parent's size at fork, which the generated data can make large."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux


def _dict_factory(cursor, row):  # the row factory of Python's sqlite3 documentation
    fields = [column[0] for column in cursor.description]
    return {key: value for key, value in zip(fields, row)}


def child(op: str, path: str, password: Optional[str]) -> dict:
    """One measurement inside a fresh process; CPU seconds of the operation only."""
    clock = time.process_time
    out: dict = {}
    base = _max_rss_mib()
    if op == "sqlite":
        con = sqlite3.connect(path)
        con.row_factory = _dict_factory
        start = clock()
        rows = con.execute(f"select * from {SQLITE_TABLE}").fetchall()
        out["read"] = clock() - start
        out["rows"] = len(rows)
        out["peak_mib"] = _max_rss_mib() - base
        return out

    import _sdfreader
    base = _max_rss_mib()
    start = clock()
    db = _sdfreader.SqlceDatabase(path, password) if password else _sdfreader.SqlceDatabase(path)
    db.list_tables()
    out["open"] = clock() - start
    out["open_mib"] = _max_rss_mib() - base
    if op == "read":
        start = clock()
        rows = db.read_table(TABLE)
        out["read"] = clock() - start
        out["rows"] = len(rows)
    elif op == "arrow":  # the table's Arrow stream read whole into a pyarrow.Table
        import pyarrow

        start = clock()
        out["rows"] = pyarrow.RecordBatchReader.from_stream(db.arrow_stream(TABLE)).read_all().num_rows
        out["read"] = clock() - start
    elif op == "iterate":
        start = clock()
        count = 0
        for _ in db.iterate_table(TABLE):
            count += 1
        out["read"] = clock() - start
        out["rows"] = count
    elif op == "lobs":
        lobs = [row["data"] for row in db.read_table(IMAGES)]
        sizes = [len(lob.read()) for lob in lobs]  # warms the page cache for both sides
        lob_times, cache_times = [], []
        for _ in range(3):
            start = clock()
            for lob in lobs:
                lob.read()
            lob_times.append(clock() - start)
            cache_times.append(_page_cache_read(path, sizes))
        out["lob"], out["cache"] = statistics.median(lob_times), statistics.median(cache_times)
        out["bytes"] = sum(sizes)
    out["peak_mib"] = _max_rss_mib() - base
    return out


def _page_cache_read(path: str, sizes: List[int]) -> float:
    """CPU seconds to read sum(sizes) bytes of the file, a value's size at a time, into one
    reused buffer."""
    buffer = memoryview(bytearray(max(sizes)))
    start = time.process_time()
    with open(path, "rb", buffering=0) as f:
        for size in sizes:
            done = 0
            while done < size:
                got = f.readinto(buffer[done:size])
                if not got:
                    f.seek(0)  # past the end: more bytes than the file holds
                    continue
                done += got
    return time.process_time() - start


def run_child(op: str, path: Path, password: Optional[str] = None) -> dict:
    args = [sys.executable, __file__, "--child", op, str(path)]
    env = dict(os.environ)
    if password:
        env["BENCH_PASSWORD"] = password
    result = subprocess.run(args, check=True, capture_output=True, text=True, env=env)
    return json.loads(result.stdout)


def run_command(args: List[str], stdout_path: Optional[str] = None) -> float:
    """CPU seconds (user + system) of a command and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(stdout_path or os.devnull, "wb") as out:
        subprocess.run(args, check=True, stdout=out, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


# --------------------------------------------------------------------------- cases


class Results:
    """Samples by (size label, name); cases too slow to repeat are run once."""

    def __init__(self, slow: float) -> None:
        self.samples: Dict[Tuple[str, str], List[float]] = {}
        self.slow = slow
        self.skip: set = set()

    def add(self, size: str, name: str, value: float) -> None:
        self.samples.setdefault((size, name), []).append(value)

    def median(self, size: str, name: str) -> Optional[float]:
        values = self.samples.get((size, name))
        return statistics.median(values) if values else None

    def count(self, size: str, name: str) -> int:
        return len(self.samples.get((size, name), []))


def measure_size(label: str, files: Dict[str, Path], res: Results, rep: int,
                 shell: Optional[str], encrypted_read: bool) -> None:
    def once(key: str, run: Callable[[], None]) -> None:
        if (label, key) in res.skip:
            return
        start = time.process_time() + _children_cpu()
        run()
        if rep == 0 and time.process_time() + _children_cpu() - start > res.slow:
            res.skip.add((label, key))

    for variant in ("plain", "engine", "mode3", "mode4"):
        path = files[variant]
        password = PASSWORD if variant.startswith("mode") else None
        op = "read" if variant in ("plain", "engine") or (variant == "mode4" and encrypted_read) else "open"

        def reader(variant=variant, path=path, password=password, op=op) -> None:
            r = run_child(op, path, password)
            res.add(label, f"open {variant}", r["open"])
            res.add(label, f"open memory {variant}", r["open_mib"])
            if op == "read":
                res.add(label, f"read {variant}", r["read"])
                res.add(label, f"read peak {variant}", r["peak_mib"])
                res.add(label, "rows", r["rows"])
        once(f"reader {variant}", reader)
        res.add(label, f"cat {variant}", run_command(["cat", str(path)]))

    def sqlite_read() -> None:
        r = run_child("sqlite", files["sqlite"], None)
        res.add(label, "sqlite read", r["read"])
        res.add(label, "sqlite peak", r["peak_mib"])
    once("sqlite", sqlite_read)

    def iterate() -> None:
        r = run_child("iterate", files["engine"], None)
        res.add(label, "iterate engine", r["read"])
        res.add(label, "iterate peak engine", r["peak_mib"])
    once("iterate", iterate)

    with tempfile.TemporaryDirectory(prefix="sdf-bench-") as out:
        res.add(label, "export", run_command(
            [sys.executable, "-m", "sdfreader", "export", str(files["engine"]), "-o", out + "/sdf/",
             "-t", TABLE, "--quiet"]))
        if shell:
            res.add(label, "shell csv", run_command(
                [shell, "-csv", "-header", str(files["sqlite"]), f"select * from {SQLITE_TABLE}"],
                stdout_path=os.path.join(out, "t.csv")))


def measure_images(files: Dict[str, Path], res: Results) -> None:
    for variant in ("engine", "mode4"):
        r = run_child("lobs", files[variant], PASSWORD if variant == "mode4" else None)
        res.add("images", f"lob {variant}", r["lob"])
        res.add("images", f"cache {variant}", r["cache"])
        res.add("images", "bytes", r["bytes"])


def _children_cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


# --------------------------------------------------------------------------- table


def _seconds(v: float) -> str:
    return f"{v * 1000:.1f} ms" if v < 1 else f"{v:.2f} s"


def _times(r: float) -> str:
    """A ratio to about two significant digits: 0.0061×, 0.53×, 5.6×, 114×."""
    return f"{r:.0f}×" if r >= 10 else f"{r:.1f}×" if r >= 1 else f"{r:.2g}×"


def _verdict(ratio: float, target: float, at_most: bool) -> str:
    if at_most:
        return "yes" if ratio <= target else f"no: {ratio / target:.3g}× over"
    return "yes" if ratio >= target else f"no: {target / ratio:.3g}× short"


def table(res: Results, labels: List[str], sizes: Dict[str, int], shell_note: Optional[str]) -> List[str]:
    lines = ["| measure | file | sdfreader | yardstick | ratio | target | met | n |",
             "|---|---|---|---|---|---|---|---|"]

    def row(measure, label, ours, theirs, ratio, target, met, n) -> None:
        lines.append(f"| {measure} | {label} | {ours} | {theirs} | {ratio} | {target} | {met} | {n} |")

    for label in labels:
        m, n = (lambda k: res.median(label, k)), (lambda k: res.count(label, k))
        for variant in ("plain", "engine", "mode3", "mode4"):
            ours, cat = m(f"open {variant}"), m(f"cat {variant}")
            if ours is None or cat is None:
                continue
            ratio = ours / max(cat, 1e-9)
            row(f"open + list_tables ({variant}) vs cat", label, _seconds(ours), _seconds(cat),
                f"{_times(ratio)} the time", "≤ 2×", _verdict(ratio, 2, True), n(f"open {variant}"))
        rows = m("rows")
        for variant in ("plain", "engine"):
            ours, theirs = m(f"read {variant}"), m("sqlite read")
            if ours is not None and theirs is not None:
                ratio = theirs / ours
                row(f"read_table rows/s ({variant}) vs sqlite3 dict rows", label,
                    f"{rows / ours / 1000:.0f} k rows/s", f"{rows / theirs / 1000:.0f} k rows/s",
                    _times(ratio), "≥ 1.5×", _verdict(ratio, 1.5, False), n(f"read {variant}"))
        ours, read = m("iterate engine"), m("read engine")
        if ours is not None and read is not None:
            ratio = read / ours
            row("iterate_table vs read_table speed (engine)", label, _seconds(ours), _seconds(read),
                _times(ratio), "≥ 0.9×", _verdict(ratio, 0.9, False), n("iterate engine"))
            row("peak RSS above the interpreter: iterate_table vs read_table (sqlite3 fetchall)",
                label, f"{m('iterate peak engine'):.1f} MiB",
                f"{m('read peak engine'):.1f} MiB ({m('sqlite peak'):.1f} MiB)", "",
                "iterate_table flat in table size", "see growth", n("iterate engine"))
        opened = m("open memory engine")
        if opened is not None:
            row("peak RSS added by open (engine)", label, f"{opened:.1f} MiB", "", "",
                "size-independent", "see growth", n("open engine"))
        for variant in ("mode3", "mode4"):
            for what in ("open", "read"):
                ours, plain = m(f"{what} {variant}"), m(f"{what} engine")
                if ours is None or plain is None:
                    continue
                ratio = plain / ours
                target = "≥ 0.7×" if variant == "mode4" else ""
                met = _verdict(ratio, 0.7, False) if variant == "mode4" else ""
                name = "open" if what == "open" else "read_table"
                row(f"{name} speed, {variant} vs unencrypted (engine)", label, _seconds(ours),
                    _seconds(plain), _times(ratio), target, met, n(f"{what} {variant}"))
        ours, theirs = m("export"), m("shell csv")
        if ours is not None and theirs is not None:
            ratio = ours / theirs
            row("sdfreader export -o DIR/ (CSV) vs sqlite3 -csv shell", label, _seconds(ours),
                _seconds(theirs), f"{_times(ratio)} the time", "≤ 2×", _verdict(ratio, 2, True),
                n("export"))
        elif ours is not None:
            row("sdfreader export -o DIR/ (CSV) vs sqlite3 -csv shell", label, _seconds(ours),
                "skipped", "", "≤ 2×", shell_note or "", n("export"))

    total = res.median("images", "bytes")
    for variant in ("engine", "mode4"):
        lob, cache = res.median("images", f"lob {variant}"), res.median("images", f"cache {variant}")
        if lob is None or cache is None:
            continue
        ratio = cache / lob
        row(f"LazyLob.read() vs page-cache read ({variant})", "images",
            f"{total / lob / 2**20:.0f} MiB/s", f"{total / cache / 2**20:.0f} MiB/s", _times(ratio),
            "≥ 0.5×", _verdict(ratio, 0.5, False), res.count("images", f"lob {variant}"))

    if len(labels) > 1:
        small, large = labels[0], labels[-1]
        grow = sizes[large] / sizes[small]
        limit = 70 / 64 * grow  # 70× for 256 MB over 4 MB
        for key, name in (("open engine", "open (engine)"), ("read engine", "read_table (engine)"),
                          ("iterate engine", "iterate_table (engine)"), ("export", "export CSV"),
                          ("open mode4", "open (mode4)")):
            a, b = res.median(small, key), res.median(large, key)
            if a is None or b is None:
                continue
            ratio = b / a
            row(f"time growth, {name}", f"{large} / {small}", _seconds(b), _seconds(a),
                f"{_times(ratio)} (size {grow:.1f}×)", f"≤ {limit:.0f}×", _verdict(ratio, limit, True),
                "")
        for key, name in (("open memory engine", "peak RSS added by open (engine)"),
                          ("iterate peak engine", "peak RSS of iterate_table (engine)"),
                          ("read peak engine", "peak RSS of read_table (engine)")):
            a, b = res.median(small, key), res.median(large, key)
            if a is None or b is None:
                continue
            row(f"memory growth, {name}", f"{large} / {small}", f"{b:.1f} MiB", f"{a:.1f} MiB",
                f"+{b - a:.1f} MiB (size {grow:.1f}×)", "flat" if "read_table" not in name
                else "linear", "", "")
    return lines


# --------------------------------------------------------------------------- main


def sqlite_shell() -> Tuple[Optional[str], Optional[str]]:
    shell = shutil.which("sqlite3")
    if shell:
        return shell, None
    return None, "skipped: no sqlite3 shell (Debian package sqlite3; scripts/run_tests.sh installs it)"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--reps", type=int, help="repetitions (default 3; tiny: 2)")
    parser.add_argument("--slow", type=float, default=60.0, metavar="SECONDS",
                        help="a case whose first run takes longer is not repeated (default 60)")
    parser.add_argument("--encrypted-read-max", type=float, metavar="MIB",
                        help="read_table of the mode-4 file only up to this size (default: every size)")
    parser.add_argument("--data", type=Path, default=REPO / "bench" / "data",
                        help="cache of generated files (default bench/data)")
    parser.add_argument("--json", type=Path, metavar="PATH", help="also write every sample here")
    parser.add_argument("--child", nargs=2, metavar=("OP", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(args.child[0], args.child[1], os.environ.get("BENCH_PASSWORD"))))
        return

    mibs, image_count = SIZES[args.size]
    reps = args.reps or (2 if args.size == "tiny" else 3)
    folder = data_folder(args.data)
    start = time.perf_counter()
    labels = [f"{mib:g} MiB" for mib in mibs]
    files = {label: typical_files(folder, mib) for label, mib in zip(labels, mibs)}
    images = image_files(folder, image_count)
    sizes = {label: files[label]["engine"].stat().st_size for label in labels}
    print(f"# data ready in {time.perf_counter() - start:.0f} s ({folder})", file=sys.stderr)
    shell, shell_note = sqlite_shell()
    if shell_note:
        print("# " + shell_note, file=sys.stderr)

    res = Results(args.slow)
    start = time.perf_counter()
    for rep in range(reps):
        for label, mib in zip(labels, mibs):
            encrypted_read = args.encrypted_read_max is None or mib <= args.encrypted_read_max
            measure_size(label, files[label], res, rep, shell, encrypted_read)
        measure_images(images, res)
        print(f"# repetition {rep + 1} of {reps} done at {time.perf_counter() - start:.0f} s",
              file=sys.stderr)

    uname = os.uname()
    print(f"sdfreader bench, --size {args.size}: medians of {reps} interleaved runs (n: runs "
          f"kept), CPU time (user + system) of each side; {os.cpu_count()} cores, "
          f"{uname.sysname} {uname.release} {uname.machine}, Python {sys.version.split()[0]}, "
          f"SQLite {sqlite3.sqlite_version}")
    print(f"files (engine layout): " + ", ".join(
        f"{label} = {sizes[label] / 2**20:.1f} MiB, {int(res.median(label, 'rows') or 0)} rows"
        for label in labels) + f"; images: {image_count} values of 10 KiB - 1 MiB, "
        f"{images['engine'].stat().st_size / 2**20:.1f} MiB")
    print()
    print("\n".join(table(res, labels, sizes, shell_note)))
    if args.json:
        args.json.write_text(json.dumps({f"{k[0]} | {k[1]}": v for k, v in res.samples.items()},
                                        indent=1))


if __name__ == "__main__":
    main()
