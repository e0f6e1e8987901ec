"""Recovery beside reading: the time of recovering everything from a file against the time of
reading every table of it, measured side by side in one run, and the peak memory of each.

    python bench/recover.py FILE [--password PW] [--rounds N]
"""

from __future__ import annotations

import argparse
import resource
import time

import _sdfreader


def open_db(path: str, password: str) -> _sdfreader.SqlceDatabase:
    return _sdfreader.SqlceDatabase(path, password) if password else _sdfreader.SqlceDatabase(path)


def read_everything(path: str, password: str) -> int:
    db = open_db(path, password)
    return sum(1 for table in db.list_tables() for _ in db.iterate_table(table, on_bad_value="none"))


def recover_everything(path: str, password: str) -> int:
    db = open_db(path, password)
    return sum(1 for _ in db.recover(include_duplicates=True))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--password", default="")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    best = {"read": float("inf"), "recover": float("inf")}
    counts = {}
    for _ in range(args.rounds):  # alternated, so that both see the same load
        for name, step in (("read", read_everything), ("recover", recover_everything)):
            start = time.perf_counter()
            counts[name] = step(args.file, args.password)
            best[name] = min(best[name], time.perf_counter() - start)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"read every table: {counts['read']} rows, best {best['read']:.3f} s")
    print(f"recover everything: {counts['recover']} records, best {best['recover']:.3f} s")
    print(f"recover / read: {best['recover'] / best['read']:.2f}; peak resident set {peak / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
