"""Columnar output measured against its yardsticks: one table of ratios.

    python bench/arrow.py [--size tiny|small|full] [--reps N]

Uses the typical table of bench/run.py (same generated files, cached under bench/data/; engine
layout, unencrypted) and the same rows in SQLite. Each repetition runs every case once, each in
a fresh child process; the table shows medians of CPU time (user + system) and their ratios:
  to_arrow rows/s       the table's Arrow stream read into a pyarrow.Table, as
                        Database.to_arrow reads it: every value, long values (ntext) read whole
  read_table rows/s     SqlceDatabase.read_table(table): a dict per row, long values left unread
  sqlite3 rows/s        Python sqlite3, the dict row factory, fetchall, on the same rows
  export parquet        sdfreader export FILE -o DIR --format parquet (the whole command)
  export csv            sdfreader export FILE -o DIR --format csv
The reader must be importable (installed, or PYTHONPATH=build/<dir>:python for an in-tree build).
"""

from __future__ import annotations

import argparse
import json
import resource
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as base  # noqa: E402  # the generated files and their rows

SIZES = {"tiny": (0.25,), "small": (4,), "full": (4, 64)}


def child(op: str, path: str) -> dict:
    """One measurement in this (fresh) process: CPU seconds of the operation and rows seen."""
    if op == "sqlite":
        con = sqlite3.connect(path)
        con.row_factory = base._dict_factory
        start = time.process_time()
        rows = len(con.execute(f"select * from {base.SQLITE_TABLE}").fetchall())
        return {"cpu": time.process_time() - start, "rows": rows}
    import _sdfreader

    if op == "to_arrow":
        import pyarrow

        db = _sdfreader.SqlceDatabase(path)
        start = time.process_time()
        rows = pyarrow.RecordBatchReader.from_stream(db.arrow_stream(base.TABLE)).read_all().num_rows
    else:
        db = _sdfreader.SqlceDatabase(path)
        start = time.process_time()
        rows = len(db.read_table(base.TABLE))
    return {"cpu": time.process_time() - start, "rows": rows}


def run_child(op: str, path: Path) -> dict:
    done = subprocess.run([sys.executable, __file__, "--child", op, str(path)], capture_output=True, text=True,
                          check=True)
    return json.loads(done.stdout)


def run_export(path: Path, fmt: str) -> float:
    """CPU seconds of one export command, children's rusage before and after."""
    out = Path(tempfile.mkdtemp(prefix="sdfbench-"))
    try:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([sys.executable, "-m", "sdfreader", "export", str(path), "-o", str(out / "x"),
                        "--format", fmt, "--quiet"], check=True)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    finally:
        shutil.rmtree(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", choices=SIZES, default="small")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--child", nargs=2, metavar=("OP", "PATH"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(*args.child)))
        return 0
    folder = base.data_folder(base.REPO / "bench" / "data")
    lines = [f"sdfreader bench/arrow.py, --size {args.size}: medians of {args.reps} interleaved runs, CPU time "
             f"(user + system); Python {sys.version.split()[0]}, SQLite {sqlite3.sqlite_version}"]
    for mib in SIZES[args.size]:
        files = base.typical_files(folder, mib)
        cpu: Dict[str, List[float]] = {k: [] for k in ("to_arrow", "read_table", "sqlite", "parquet", "csv")}
        rows = 0
        for _ in range(args.reps):
            for op in ("to_arrow", "read_table", "sqlite"):
                result = run_child(op, files["sqlite" if op == "sqlite" else "engine"])
                cpu[op].append(result["cpu"])
                rows = result["rows"]
            for fmt in ("parquet", "csv"):
                cpu[fmt].append(run_export(files["engine"], fmt))
        med = {k: statistics.median(v) for k, v in cpu.items()}
        rate = {k: rows / med[k] for k in ("to_arrow", "read_table", "sqlite")}
        lines += [
            f"{mib:g} MiB file, {rows} rows:",
            f"  to_arrow    {rate['to_arrow']:>12,.0f} rows/s",
            f"  read_table  {rate['read_table']:>12,.0f} rows/s   to_arrow / read_table = "
            f"{rate['to_arrow'] / rate['read_table']:.1f}x",
            f"  sqlite3     {rate['sqlite']:>12,.0f} rows/s   to_arrow / sqlite3 dict rows = "
            f"{rate['to_arrow'] / rate['sqlite']:.1f}x",
            f"  export parquet {med['parquet']:.2f} s, csv {med['csv']:.2f} s   csv / parquet = "
            f"{med['csv'] / med['parquet']:.1f}x",
        ]
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
