"""Many files as one table, measured against the same work on one file done as often.

    python bench/many.py [--copies 200] [--mib 4] [--reps 3] [--no-spark]

Uses the typical table of bench/run.py (engine layout, unencrypted, cached under bench/data/)
and gives it COPIES names in a scratch folder (hard links where the file system allows, else
copies: either way every file's pages come from the page cache, so the figures are the reader's
and the frameworks' work, not the disk's). Each case runs REPS times; the table shows the median
wall-clock seconds (Spark's work runs in other processes, so CPU time of this one would miss it)
and rows per second:

  read_many             sdfreader.read_many over the COPIES files: one table, a path column
  to_arrow x COPIES     Database.to_arrow of one file, COPIES times over (the work read_many
                        does without the schema pass, the matching by name and the path column)
  spark count           spark.read.format("sdf")...load(COPIES files).count(), local[2]
  spark count, 1 file   the same of one file, times COPIES (one partition's cost, in series)
  spark grouped sum     groupBy("active").sum("amount") over the COPIES files, collected
  spark grouped, 1 file the same of one file, times COPIES

The reader must be importable (installed, or PYTHONPATH=build/<dir>:python for an in-tree
build); the Spark cases need pyspark 4 and Java, and are left out (saying so) without them.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, List

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run as base  # noqa: E402  # the generated files and their rows


def names_for(source: Path, folder: Path, copies: int) -> List[str]:
    paths = []
    for index in range(copies):
        target = folder / f"device-{index:04d}.sdf"
        try:
            os.link(source, target)
        except OSError:
            shutil.copyfile(source, target)
        paths.append(str(target))
    return paths


def timed(work: Callable[[], Any], reps: int) -> tuple[float, Any]:
    seconds, result = [], None
    for _ in range(reps):
        start = time.perf_counter()
        result = work()
        seconds.append(time.perf_counter() - start)
    return statistics.median(seconds), result


def spark_session() -> Any:
    try:
        import pyspark
        from pyspark.sql import SparkSession
    except ImportError:
        print("# spark cases left out: pyspark is not installed", file=sys.stderr)
        return None
    if shutil.which("java") is None or int(pyspark.__version__.split(".")[0]) < 4:
        print("# spark cases left out: they need Java and pyspark 4", file=sys.stderr)
        return None
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    import sdfreader.spark

    session = (SparkSession.builder.master("local[2]").appName("sdfreader-bench")
               .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
               .config("spark.sql.shuffle.partitions", "2").getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    sdfreader.spark.register(session)
    return session


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--copies", type=int, default=200)
    parser.add_argument("--mib", type=float, default=4)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--no-spark", action="store_true")
    args = parser.parse_args()

    import sdfreader

    source = base.typical_files(base.data_folder(base.REPO / "bench" / "data"), args.mib)["engine"]
    scratch = Path(tempfile.mkdtemp(prefix="sdfmany-"))
    try:
        files = names_for(source, scratch, args.copies)
        one = files[0]
        print(f"# {args.copies} names of one {os.path.getsize(source) / 2**20:.1f} MiB file, "
              f"median of {args.reps}, wall clock", flush=True)

        def add(name: str, seconds: float, rows: int) -> None:  # printed at once: Spark cases take long
            print(f"{name:<24} {seconds:9.3f} s {rows / seconds:14,.0f} rows/s {rows:12,} rows", flush=True)

        def each_file() -> int:
            return sum(sdfreader.open(one).to_arrow(base.TABLE).num_rows for _ in files)

        sdfreader.read_many(files[:1], base.TABLE)  # imports done before any case is timed
        seconds, table = timed(lambda: sdfreader.read_many(files, base.TABLE), args.reps)
        add("read_many", seconds, table.num_rows)
        del table
        seconds, rows = timed(each_file, args.reps)
        add(f"to_arrow x {args.copies}", seconds, rows)

        spark = None if args.no_spark else spark_session()
        if spark is not None:
            def frame(paths: Any) -> Any:
                return spark.read.format("sdf").option("table", base.TABLE).load(paths)

            def grouped(paths: Any) -> int:
                return len(frame(paths).groupBy("active").sum("amount").collect())

            frame(one).count()  # the workers started once before any case is timed
            seconds, rows = timed(lambda: frame(files).count(), args.reps)
            add("spark count", seconds, rows)
            seconds, single = timed(lambda: frame(one).count(), args.reps)
            add("spark count, 1 file", seconds * args.copies, single * args.copies)
            seconds, _ = timed(lambda: grouped(files), args.reps)
            add("spark grouped sum", seconds, rows)
            seconds, _ = timed(lambda: grouped(one), args.reps)
            add("spark grouped, 1 file", seconds * args.copies, single * args.copies)
            spark.stop()
    finally:
        shutil.rmtree(scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
