"""Compare what two builds of the native module read from the same files.

    python scripts/compare_builds.py OLD_DIR NEW_DIR [--copies N] [--realfiles DIR] [--damaged DIR]

OLD_DIR and NEW_DIR each hold a built `_sdfreader` module (a CMake build folder). The files:
the test writer's small files (every column type, long values, split rows, a fragmented
catalog, stale pages; plain and engine layout, unencrypted and modes 2-4), N copies of each
with a few bytes changed at fixed-seed random places, and, when given, the real files (with the
passwords their README lists) and the damaged real files. Each build reads every file in a
child process through the native module alone: the opening's outcome (or its exception), the
layout, each table's schema, constraints, stored row count and rows (long values read whole),
a row walk's outcome, and the damage log. The script prints each file whose reading differs
and exits 1 when any does.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PASSWORD = "fuzz-pass"

DUMP = r'''
import hashlib, json, sys
import _sdfreader as n

def value(v):
    if isinstance(v, n.LazyLob):
        try:
            return ("lob", b"".join(v.read_chunks()).hex(), repr(v.read()))
        except Exception as e:
            return ("lob-error", type(e).__name__, str(e))
    return repr(v)

def read_table(db, t):
    out = [("table", t, [(c.ordinal, c.name, c.type_name, c.type_code, c.declared_size, c.sql_type, c.nullable,
                          c.default, repr(c.identity and (c.identity.seed, c.identity.increment,
                          c.identity.next_value))) for c in db.table_schema(t)])]
    k = db.table_constraints(t)
    out.append(("keys", repr(k.primary_key and (k.primary_key.name, k.primary_key.columns)),
                [(u.name, u.columns) for u in k.unique], len(k.foreign_keys), len(k.indexes)))
    out.append(("stored", db.stored_row_count(t)))
    try:
        rows = [[(name, value(v)) for name, v in row.items()] for row in db.iterate_table(t, on_bad_value="bytes")]
        out.append(("rows", hashlib.sha256(repr(rows).encode()).hexdigest(), len(rows)))
    except Exception as e:
        out.append(("rows-error", type(e).__name__, str(e)))
    return out

def read(path, password):
    out = []
    try:
        db = n.SqlceDatabase(path, password) if password else n.SqlceDatabase(path)
    except Exception as e:
        return [("open", type(e).__name__, str(e))]
    out.append(("layout", db.layout, db.catalog_record_count, repr(db.get_encryption_mode())))
    try:
        tables = db.list_tables()
    except Exception as e:
        return out + [("tables-error", type(e).__name__, str(e))]
    for t in tables:
        try:
            out.extend(read_table(db, t))
        except Exception as e:
            out.append(("table-error", repr(t), type(e).__name__, str(e)))
    try:
        out.append(("damage", [repr(f) for f in db.damage()]))
    except Exception as e:
        out.append(("damage-error", type(e).__name__, str(e)))
    return out

results = {}
for line in sys.stdin:
    path, password = json.loads(line)
    results[path] = read(path, password)
json.dump(results, sys.stdout)
'''


def writer_files(folder: Path, copies: int) -> list:
    sys.path.insert(0, str(REPO))
    sys.path.insert(0, str(REPO / "fuzz"))
    from make_seed_corpus import small_files  # noqa: E402
    from tests.support import datasets  # noqa: E402

    made = []
    writers = list(small_files())
    for name in ("all_types", "split_rows", "long_values", "boundary_values"):
        writers.append((name, getattr(datasets, name)().writer))
    for name, writer in writers:
        built = writer.build()
        images = [(name, built.to_bytes(), "")]
        for mode in (2, 3, 4):
            images.append((f"{name}_mode{mode}", built.to_bytes(password=PASSWORD, mode=mode), PASSWORD))
        for stem, image, password in images:
            path = folder / f"{stem}.sdf"
            path.write_bytes(image)
            made.append((str(path), password))
            if password:
                continue  # damaged copies of the unencrypted images only: a changed byte of an
                # encrypted page changes a whole block, which the plain copies already cover
            rng = random.Random(stem)
            for k in range(copies):
                damaged = bytearray(image)
                for _ in range(rng.randint(1, 4)):
                    at = rng.randrange(len(damaged))
                    damaged[at] = rng.randrange(256)
                copy = folder / f"{stem}_damaged{k}.sdf"
                copy.write_bytes(bytes(damaged))
                made.append((str(copy), ""))
    return made


def real_files(realfiles: Path) -> list:
    passwords = {}
    readme = realfiles / "README.md"
    if readme.exists():
        for line in readme.read_text(encoding="utf-8").splitlines():
            cells = [c.strip() for c in line.split("|")]
            if len(cells) > 4 and cells[1].startswith("`") and cells[4].startswith("`"):
                passwords[cells[1].strip("`")] = cells[4].strip("`")
    return [(str(p), passwords.get(p.name, "")) for p in sorted(realfiles.glob("*.sdf"))]


def read_with(build: str, files: list) -> dict:
    env = dict(os.environ, PYTHONPATH=build)
    stdin = "".join(json.dumps(f) + "\n" for f in files)
    done = subprocess.run([sys.executable, "-c", DUMP], input=stdin, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise SystemExit(f"reading with {build} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--copies", type=int, default=40, help="damaged copies of each writer file")
    parser.add_argument("--realfiles", type=Path)
    parser.add_argument("--damaged", type=Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = writer_files(Path(tmp), args.copies)
        if args.realfiles:
            files += real_files(args.realfiles)
        if args.damaged:
            files += real_files(args.damaged)
        old = read_with(args.old, files)
        new = read_with(args.new, files)
    differ = [path for path, _ in files if old[path] != new[path]]
    for path in differ:
        print(f"differs: {path}")
        for a, b in zip(old[path], new[path]):
            if a != b:
                print(f"  old: {str(a)[:300]}\n  new: {str(b)[:300]}")
                break
    digest = hashlib.sha256(json.dumps([old[p] for p, _ in files]).encode()).hexdigest()[:16]
    print(f"{len(files)} files read by both builds; {len(differ)} differ; old output digest {digest}")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
