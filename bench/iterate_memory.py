"""Peak memory of walking a large table with iterate_table, compared with read_table.

Writes a table of every column type with the test writer (tests/support), then reads it in a
fresh child process per method and prints the peak resident set size before and after the walk.
With iterate_table the peak stays where opening left it; read_table holds the whole table.

    PYTHONPATH=build/<dir>/py:python:tests python bench/iterate_memory.py [--rows N]
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TESTS_DIR = Path(__file__).resolve().parents[1] / "tests"


def peak_rss_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # KiB on Linux


def write_file(path: str, rows: int) -> None:
    sys.path.insert(0, str(TESTS_DIR))
    from support.datasets import ValueGenerator, all_type_columns
    from support.sdf_writer import SdfWriter

    writer = SdfWriter()
    columns = all_type_columns()
    table = writer.add_table("Big", columns)
    gen = ValueGenerator(seed=2024, long_max=300)
    for key in range(rows):
        table.add_row(gen.row(columns, key)[0])
    writer.write(path)


def walk(path: str, method: str) -> None:
    import _sdfreader

    db = _sdfreader.SqlceDatabase(path)
    before = peak_rss_mib()
    start = time.perf_counter()
    count = 0
    long_bytes = 0
    rows = db.iterate_table("Big") if method == "iterate_table" else db.read_table("Big")
    for row in rows:
        count += 1
        photo = row["photo"]
        if photo is not None:
            long_bytes += len(photo.read())
    elapsed = time.perf_counter() - start
    print(f"{method:>13}: {count} rows, {long_bytes} image bytes in {elapsed:.1f} s; "
          f"peak RSS {before:.1f} MiB after opening, {peak_rss_mib():.1f} MiB after the walk")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--write", metavar="PATH", help=argparse.SUPPRESS)
    parser.add_argument("--walk", nargs=2, metavar=("PATH", "METHOD"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.write:
        write_file(args.write, args.rows)
        return
    if args.walk:
        walk(*args.walk)
        return
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "big.sdf")
        start = time.perf_counter()
        subprocess.run([sys.executable, __file__, "--write", path, "--rows", str(args.rows)], check=True)
        size = os.path.getsize(path)
        print(f"wrote {args.rows} rows, {size / 2**20:.1f} MiB in {time.perf_counter() - start:.1f} s")
        for method in ("iterate_table", "read_table"):
            subprocess.run([sys.executable, __file__, "--walk", path, method], check=True)


if __name__ == "__main__":
    main()
