"""Row decoding measured against its yardsticks: one table of ratios.

    python bench/decode.py [--size tiny|small|full] [--reps N] [--json PATH]

Writes, with the project's test writer (tests/support), one table of nine columns
    id int, name nvarchar(100) (10-50 characters, 5 % NULL), code nvarchar(20), stamp datetime,
    amount numeric(18,2), price money, ratio float, flag bit, note ntext (5-60 characters,
    stored in the row, 20 % NULL)
at each size of --size (tiny 0.25 MiB; small 4 and 32 MiB; full 4, 32 and 250 MiB) in the plain
and engine layouts, unencrypted and (engine) mode 4, and the same rows into SQLite and Parquet.
Files are cached under bench/data/ (ignored by git), keyed by the writer's source.

Then measures, side by side: each repetition runs every case once, each in a fresh child
process, and the table shows the best of the repetitions (CPU time, user + system, unless the
row says wall time):
  to_arrow (every column; one int column)   vs  cat FILE > /dev/null (the file from the page cache)
  to_arrow with 2 threads vs 1 thread       wall time
  read_table rows/s                         vs  Python sqlite3, dict row factory, fetchall
  read_table                                vs  the object-building floor: the same dicts made by
                                                the module from rows decoded beforehand
  to_arrow                                  vs  read_table, and vs DuckDB reading the Parquet file
  db.query(grouped aggregate)               vs  the sqlite3 shell on its own file, and DuckDB on
                                                the Parquet file (wall time)
  mode 4 vs unencrypted (to_arrow, read_table)
  time growth from the smallest size to the largest
Measures that the build does not offer (columns=, threads=) say so in their row. The reader must
be importable (installed, or PYTHONPATH=build/<dir>:python for an in-tree build).
"""

from __future__ import annotations

import argparse
import datetime as dt
import json
import os
import random
import resource
import shutil
import sqlite3
import subprocess
import sys
import time
from decimal import Decimal
from pathlib import Path
from typing import Callable, Dict, List, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as base  # noqa: E402  # the writer, the data folder and the sqlite3 yardstick's row factory

TABLE = "Decoding"
SQLITE_TABLE = "t"
PASSWORD = "bench password"
GENERATION = "decode-1"  # bump when the generated rows change
ROWS_PER_MIB = 162_000 / 32  # the engine file of 162 k rows is 32 MiB
QUERY = ("select flag, count(*) as n, sum(amount) as total, max(stamp) as latest "
         "from {table} group by flag order by flag")
SIZES = {"tiny": (0.25,), "small": (4, 32), "full": (4, 32, 250)}
VARIANTS = {"plain": ("plain", None), "engine": ("engine", None), "mode4": ("engine", 4)}


# --------------------------------------------------------------------------- data


class DecodingRows:
    """Seeded rows of the table: the same values go to the .sdf files, SQLite and Parquet."""

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        letters = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ éüßø"
        rng = self.rng
        self.names = ["".join(rng.choice(letters) for _ in range(rng.randrange(10, 51))) for _ in range(4099)]
        self.notes = ["".join(rng.choice(letters) for _ in range(rng.randrange(5, 61))) for _ in range(1021)]

    def row(self, key: int) -> list:
        rng = self.rng
        return [
            key,
            None if rng.random() < 0.05 else self.names[rng.randrange(len(self.names))],
            f"K-{rng.randrange(10**8):08d}",
            dt.datetime(2001, 1, 1) + dt.timedelta(seconds=rng.randrange(700_000_000)),
            Decimal(rng.randrange(-10**12, 10**12)).scaleb(-2),
            Decimal(rng.randrange(-10**9, 10**9)).scaleb(-4),
            rng.random() * 1e3,
            rng.random() < 0.5,
            None if rng.random() < 0.2 else self.notes[rng.randrange(len(self.notes))],
        ]

    def rows(self, count: int) -> List[list]:
        return [self.row(k) for k in range(count)]


def columns(w) -> list:
    return [w.Column("id", "int"), w.Column("name", "nvarchar", size=100), w.Column("code", "nvarchar", size=20),
            w.Column("stamp", "datetime"), w.Column("amount", "numeric", precision=18, scale=2),
            w.Column("price", "money"), w.Column("ratio", "float"), w.Column("flag", "bit"),
            w.Column("note", "ntext")]


def build_file(layout: str, rows: List[list]):
    w = base._writer_module()
    writer = w.SdfWriter(layout=layout)
    table = writer.add_table(TABLE, columns(w))
    for row in rows:
        table.add_row(row)
    return writer.build()


def write_sqlite(path: Path, rows: List[list]) -> None:
    base.write_sqlite_rows(path, f"create table {SQLITE_TABLE} (id integer primary key, name text, code text, "
                           "stamp text, amount real, price real, ratio real, flag integer, note text)",
                           ([r[0], r[1], r[2], r[3].isoformat(sep=" "), float(r[4]), float(r[5]), r[6], int(r[7]),
                             r[8]] for r in rows))


def write_parquet(path: Path, rows: List[list]) -> bool:
    try:
        import pyarrow as pa
        import pyarrow.parquet as pq
    except ImportError:
        return False
    schema = pa.schema([("id", pa.int32()), ("name", pa.string()), ("code", pa.string()),
                        ("stamp", pa.timestamp("us")), ("amount", pa.decimal128(18, 2)),
                        ("price", pa.decimal128(19, 4)), ("ratio", pa.float64()), ("flag", pa.bool_()),
                        ("note", pa.large_string())])
    table = pa.Table.from_arrays([pa.array([r[i] for r in rows], type=f.type) for i, f in enumerate(schema)],
                                 schema=schema)
    base._write_atomically(path, lambda p: pq.write_table(table, p))
    return True


def files_for(folder: Path, mib: float) -> Dict[str, Path]:
    tag = f"decoding-{mib:g}mib"
    paths = {v: folder / f"{tag}-{v}.sdf" for v in VARIANTS}
    paths["sqlite"] = folder / f"{tag}.sqlite"
    paths["parquet"] = folder / f"{tag}.parquet"
    if all(p.exists() for p in paths.values()):
        return paths
    start = time.perf_counter()
    count = max(100, int(mib * ROWS_PER_MIB))
    rows = DecodingRows(seed=int(mib * 1000)).rows(count)
    write_sqlite(paths["sqlite"], rows)
    if not write_parquet(paths["parquet"], rows):
        paths.pop("parquet")
    for layout in ("plain", "engine"):
        built = build_file(layout, rows)
        for variant, (vlayout, mode) in VARIANTS.items():
            if vlayout == layout:
                password = PASSWORD if mode else None
                base._write_atomically(paths[variant], lambda p: built.write(p, password, mode))
        del built
    print(f"# wrote {tag}: {count} rows, {paths['engine'].stat().st_size / 2**20:.1f} MiB per file, "
          f"in {time.perf_counter() - start:.0f} s", file=sys.stderr)
    return paths


def data_folder(root: Path) -> Path:
    folder = base.data_folder(root) / GENERATION
    folder.mkdir(parents=True, exist_ok=True)
    return folder


# --------------------------------------------------------------------------- children


def _cpu() -> float:
    return time.process_time()


def child(op: str, path: str, password: Optional[str]) -> dict:
    """One measurement inside a fresh process: CPU seconds (and wall seconds) of the operation only."""
    if op == "sqlite":
        con = sqlite3.connect(path)
        con.row_factory = base._dict_factory
        start = _cpu()
        rows = con.execute(f"select * from {SQLITE_TABLE}").fetchall()
        return {"cpu": _cpu() - start, "rows": len(rows)}
    if op.startswith("duckdb"):
        import duckdb
        con = duckdb.connect(":memory:")
        con.sql("select 1").fetchall()  # DuckDB's own start-up, outside the clock
        wall, start = time.perf_counter(), _cpu()
        if op == "duckdb-query":
            got = con.sql(QUERY.format(table=f"read_parquet('{path}')")).fetchall()
            rows = len(got)
        else:
            got = con.sql(f"select * from read_parquet('{path}')").arrow()
            rows = got.num_rows if hasattr(got, "num_rows") else got.read_all().num_rows
        return {"cpu": _cpu() - start, "wall": time.perf_counter() - wall, "rows": rows}

    import sdfreader
    import _sdfreader
    if op == "read":
        db = _sdfreader.SqlceDatabase(path, password) if password else _sdfreader.SqlceDatabase(path)
        start = _cpu()
        rows = db.read_table(TABLE)
        return {"cpu": _cpu() - start, "rows": len(rows)}
    if op == "floor":
        db = _sdfreader.SqlceDatabase(path, password) if password else _sdfreader.SqlceDatabase(path)
        floor = getattr(_sdfreader, "_object_floor", None)
        if floor is None:
            return {"missing": "this build has no _object_floor"}
        rows, seconds = floor(db, TABLE)
        return {"cpu": seconds, "rows": rows}
    db = sdfreader.open(path, password)
    if op == "query":
        import pyarrow  # noqa: F401 - imported before the clock, as the package needs it
        import duckdb
        duckdb.connect(":memory:").sql("select 1").fetchall()  # DuckDB's own start-up, outside the clock
        wall, start = time.perf_counter(), _cpu()
        got = db.query(QUERY.format(table=TABLE))
        return {"cpu": _cpu() - start, "wall": time.perf_counter() - wall, "rows": got.num_rows}
    import pyarrow  # noqa: F401
    kwargs: dict = {}
    if op == "arrow-id":
        kwargs["columns"] = ["id"]
    elif op.startswith("arrow-threads"):
        import inspect
        if "threads" not in inspect.signature(db.to_arrow).parameters:
            return {"missing": "this build's to_arrow takes no threads="}
        kwargs["threads"] = int(op.rsplit("-", 1)[1])
    wall, start = time.perf_counter(), _cpu()
    got = db.to_arrow(TABLE, **kwargs)
    return {"cpu": _cpu() - start, "wall": time.perf_counter() - wall, "rows": got.num_rows}


def run_child(op: str, path: Path, password: Optional[str] = None) -> dict:
    env = dict(os.environ)
    if password:
        env["BENCH_PASSWORD"] = password
    done = subprocess.run([sys.executable, __file__, "--child", op, str(path)], check=True, capture_output=True,
                          text=True, env=env)
    return json.loads(done.stdout)


def run_command(args: List[str]) -> dict:
    """CPU seconds (user + system) and wall seconds of a command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = time.perf_counter()
    with open(os.devnull, "wb") as out:
        subprocess.run(args, check=True, stdout=out, stderr=subprocess.PIPE)
    wall = time.perf_counter() - wall
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return {"cpu": (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), "wall": wall}


# --------------------------------------------------------------------------- table


class Samples:
    def __init__(self) -> None:
        self.values: Dict[str, List[float]] = {}
        self.notes: Dict[str, str] = {}
        self.rows: Dict[str, int] = {}

    def add(self, key: str, result: dict, what: str = "cpu") -> None:
        if "missing" in result:
            self.notes[key] = result["missing"]
            return
        self.values.setdefault(key, []).append(result[what])
        if "rows" in result:
            self.rows[key] = result["rows"]

    def best(self, key: str) -> Optional[float]:
        values = self.values.get(key)
        return min(values) if values else None


def measure(label: str, files: Dict[str, Path], s: Samples, sqlite_shell: Optional[str]) -> None:
    def add(key: str, op: str, variant: str, what: str = "cpu") -> None:
        password = PASSWORD if variant == "mode4" else None
        s.add(f"{label} | {key}", run_child(op, files[variant], password), what)

    for variant in VARIANTS:
        s.add(f"{label} | cat {variant}", run_command(["cat", str(files[variant])]))
        add(f"to_arrow {variant}", "arrow", variant)
        add(f"read_table {variant}", "read", variant)
    add("to_arrow id engine", "arrow-id", "engine")
    add("to_arrow 1 thread engine", "arrow-threads-1", "engine", "wall")
    add("to_arrow 2 threads engine", "arrow-threads-2", "engine", "wall")
    add("floor engine", "floor", "engine")
    add("query engine", "query", "engine", "wall")
    s.add(f"{label} | sqlite", run_child("sqlite", files["sqlite"]))
    if sqlite_shell:
        s.add(f"{label} | sqlite shell query",
              run_command([sqlite_shell, str(files["sqlite"]), QUERY.format(table=SQLITE_TABLE)]), "wall")
    if "parquet" in files:
        try:
            import duckdb  # noqa: F401
        except ImportError:
            s.notes[f"{label} | duckdb"] = "duckdb is not installed"
        else:
            s.add(f"{label} | duckdb arrow", run_child("duckdb-arrow", files["parquet"]))
            s.add(f"{label} | duckdb query", run_child("duckdb-query", files["parquet"]), "wall")


def _seconds(v: float) -> str:
    return f"{v * 1000:.1f} ms" if v < 1 else f"{v:.2f} s"


def _times(r: float) -> str:
    return f"{r:.0f}×" if r >= 10 else f"{r:.1f}×" if r >= 1 else f"{r:.2g}×"


def table(s: Samples, labels: List[str], sizes: Dict[str, int]) -> List[str]:
    lines = ["| measure | file | sdfreader | yardstick | ratio | target | met |", "|---|---|---|---|---|---|---|"]

    def row(measure: str, label: str, ours: str, theirs: str, ratio: str, target: str = "", met: str = "") -> None:
        lines.append(f"| {measure} | {label} | {ours} | {theirs} | {ratio} | {target} | {met} |")

    def time_ratio(measure: str, label: str, ours_key: str, theirs_key: str, target: Optional[float]) -> None:
        ours, theirs = s.best(f"{label} | {ours_key}"), s.best(f"{label} | {theirs_key}")
        if ours is None or theirs is None:
            note = s.notes.get(f"{label} | {ours_key}") or s.notes.get(f"{label} | {theirs_key}") or "not measured"
            row(measure, label, note, "", "", f"≤ {target:g}×" if target else "", "")
            return
        ratio = ours / max(theirs, 1e-9)
        met = "" if target is None else "yes" if ratio <= target else f"no: {ratio / target:.3g}× over"
        row(measure, label, _seconds(ours), _seconds(theirs), f"{_times(ratio)} the time",
            f"≤ {target:g}×" if target else "", met)

    def speed_ratio(measure: str, label: str, ours_key: str, theirs_key: str, target: Optional[float]) -> None:
        ours, theirs = s.best(f"{label} | {ours_key}"), s.best(f"{label} | {theirs_key}")
        rows = s.rows.get(f"{label} | {ours_key}")
        if ours is None or theirs is None or not rows:
            note = s.notes.get(f"{label} | {ours_key}") or s.notes.get(f"{label} | {theirs_key}") or "not measured"
            row(measure, label, note, "", "", f"≥ {target:g}×" if target else "", "")
            return
        ratio = theirs / max(ours, 1e-9)
        met = "" if target is None else "yes" if ratio >= target else f"no: {target / ratio:.3g}× short"
        row(measure, label, f"{rows / ours / 1000:.0f} k rows/s", f"{rows / theirs / 1000:.0f} k rows/s",
            _times(ratio), f"≥ {target:g}×" if target else "", met)

    for label in labels:
        for variant in VARIANTS:
            time_ratio(f"to_arrow, every column ({variant}) vs cat", label, f"to_arrow {variant}", f"cat {variant}",
                       5)
        time_ratio("to_arrow, columns=[id] (engine) vs cat", label, "to_arrow id engine", "cat engine", 2)
        time_ratio("to_arrow, 2 threads vs 1 (engine), wall", label, "to_arrow 2 threads engine",
                   "to_arrow 1 thread engine", 0.6)
        for variant in ("plain", "engine"):
            speed_ratio(f"read_table rows/s ({variant}) vs sqlite3 dict rows", label, f"read_table {variant}",
                        "sqlite", 1.5)
        speed_ratio("to_arrow rows/s vs read_table (engine)", label, "to_arrow engine", "read_table engine", 5)
        time_ratio("read_table vs the object-building floor (engine)", label, "read_table engine", "floor engine",
                   None)
        time_ratio("to_arrow (engine) vs DuckDB reading the Parquet file", label, "to_arrow engine", "duckdb arrow",
                   None)
        time_ratio("query, grouped aggregate (engine) vs sqlite3 shell, wall", label, "query engine",
                   "sqlite shell query", 0.5)
        time_ratio("query, grouped aggregate (engine) vs DuckDB on Parquet, wall", label, "query engine",
                   "duckdb query", None)
        for what in ("to_arrow", "read_table"):
            time_ratio(f"{what}, mode 4 vs unencrypted (engine)", label, f"{what} mode4", f"{what} engine", 1.3)
    if len(labels) > 1:
        small, large = labels[0], labels[-1]
        grow = sizes[large] / sizes[small]
        for key in ("to_arrow engine", "read_table engine", "to_arrow id engine", "cat engine", "sqlite"):
            a, b = s.best(f"{small} | {key}"), s.best(f"{large} | {key}")
            if a is None or b is None:
                continue
            row(f"time growth, {key}", f"{large} / {small}", _seconds(b), _seconds(a),
                f"{_times(b / a)} (size {grow:.1f}×)")
    return lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--data", type=Path, default=base.REPO / "bench" / "data")
    parser.add_argument("--json", type=Path, metavar="PATH", help="also write every sample here")
    parser.add_argument("--child", nargs=2, metavar=("OP", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(args.child[0], args.child[1], os.environ.get("BENCH_PASSWORD"))))
        return 0
    folder = data_folder(args.data)
    labels = [f"{mib:g} MiB" for mib in SIZES[args.size]]
    files = {label: files_for(folder, mib) for label, mib in zip(labels, SIZES[args.size])}
    sizes = {label: files[label]["engine"].stat().st_size for label in labels}
    shell = shutil.which("sqlite3")
    s = Samples()
    start = time.perf_counter()
    for rep in range(args.reps):
        for label in labels:
            measure(label, files[label], s, shell)
        print(f"# repetition {rep + 1} of {args.reps} done at {time.perf_counter() - start:.0f} s", file=sys.stderr)
    uname = os.uname()
    print(f"sdfreader bench/decode.py, --size {args.size}: best of {args.reps} interleaved runs, CPU time (user + "
          f"system) unless wall; {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}, {uname.sysname} "
          f"{uname.release}, Python {sys.version.split()[0]}, SQLite {sqlite3.sqlite_version}")
    print("files: " + ", ".join(f"{label} = {sizes[label] / 2**20:.1f} MiB (engine), "
                                f"{s.rows.get(f'{label} | read_table engine', 0)} rows" for label in labels))
    if not shell:
        print("(no sqlite3 shell: its query row is not measured)")
    print()
    print("\n".join(table(s, labels, sizes)))
    if args.json:
        args.json.write_text(json.dumps(s.values, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
