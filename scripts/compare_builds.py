"""Compare what two builds of the reader return, file by file and table by table.

    python scripts/compare_builds.py OLD NEW [--realfiles DIR] [--damaged DIR] [--keep DIR]

OLD and NEW are PYTHONPATH entries, each holding a `_sdfreader` module (for an in-tree build:
build/<dir>; copy it aside first to compare against a later build of the same tree). Both read
the same files:
  - the test writer's datasets (tests/support/datasets.py), a 2000-row table of every type, and a
    table of the benchmark's decoding case in the plain and engine layouts, unencrypted and mode 4;
  - damaged copies of those files: seeded byte flips, zeroed and swapped pages, files cut short;
  - the real files (--realfiles, default ../shared/realfiles) and the damaged real files
    (--damaged, default ../shared/damaged) when those folders exist.
For every file and table it records the outcome of opening, the schema, every row of read_table
(values with their types, long values read; with on_bad_value "raise", "none" and "bytes"),
iterate_table, the Arrow stream (when pyarrow is installed), the native CSV export and damage().
Each build runs in its own process. Exit status 0 when both give the same, 1 with the first
differences printed otherwise.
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
from typing import Any, Dict, List, Optional, Tuple

REPO = Path(__file__).resolve().parents[1]
PASSWORD = "compare password"


# --------------------------------------------------------------------------- files


def _support():
    tests = str(REPO / "tests")
    if tests not in sys.path:
        sys.path.insert(0, tests)
    from support import datasets, sdf_writer
    return datasets, sdf_writer


def _decoding_case(layout: str, rows: int):
    sys.path.insert(0, str(REPO / "bench"))
    import decode as bench_decode  # the benchmark's table
    return bench_decode.build_file(layout, bench_decode.DecodingRows(seed=7).rows(rows))


def _damaged_copies(image: bytes, seed: int, count: int) -> List[Tuple[str, bytes]]:
    """Seeded damage of a file image: flipped bytes, a zeroed page, two swapped pages, a cut."""
    rng = random.Random(seed)
    pages = len(image) // 4096
    out = []
    for i in range(count):
        data = bytearray(image)
        kind = ("flip", "flip", "zero", "swap", "cut")[i % 5]
        if kind == "flip":
            for _ in range(rng.randrange(1, 4)):
                at = rng.randrange(4096, len(data)) if pages > 1 else rng.randrange(len(data))
                data[at] ^= 1 << rng.randrange(8)
        elif kind == "zero" and pages > 1:
            page = rng.randrange(1, pages)
            data[page * 4096:(page + 1) * 4096] = bytes(4096)
        elif kind == "swap" and pages > 2:
            a, b = rng.sample(range(1, pages), 2)
            pa, pb = bytes(data[a * 4096:(a + 1) * 4096]), bytes(data[b * 4096:(b + 1) * 4096])
            data[a * 4096:(a + 1) * 4096], data[b * 4096:(b + 1) * 4096] = pb, pa
        elif kind == "cut" and pages > 2:
            del data[rng.randrange(2, pages) * 4096:]
        out.append((f"{kind}{i}", bytes(data)))
    return out


def write_files(folder: Path, damaged_per_file: int) -> List[Tuple[str, Optional[str]]]:
    """Writes the writer's files and their damaged copies; returns (path, password) pairs."""
    datasets, sdf_writer = _support()
    images: List[Tuple[str, bytes, Optional[str]]] = []
    for name, make in datasets.DATASETS.items():
        images.append((name, make().writer.build().to_bytes(), None))
    large = datasets.large_table(rows=2000).writer.build()
    images.append(("large_table", large.to_bytes(), None))
    images.append(("large_table-mode4", large.to_bytes(PASSWORD, 4), PASSWORD))
    for layout in ("plain", "engine"):
        built = _decoding_case(layout, 3000)
        images.append((f"decoding-{layout}", built.to_bytes(), None))
        if layout == "engine":
            images.append(("decoding-engine-mode4", built.to_bytes(PASSWORD, 4), PASSWORD))
    files = []
    for index, (name, image, password) in enumerate(images):
        path = folder / f"{name}.sdf"
        path.write_bytes(image)
        files.append((str(path), password))
        for tag, data in _damaged_copies(image, seed=index, count=damaged_per_file):
            damaged = folder / f"{name}-{tag}.sdf"
            damaged.write_bytes(data)
            files.append((str(damaged), password))
    return files


def real_files(realfiles: Path, damaged: Path) -> List[Tuple[str, Optional[str]]]:
    files = []
    if realfiles.is_dir():
        for path in sorted(realfiles.glob("*.sdf")):
            expected = realfiles / "expected" / (path.stem + ".json")
            password = json.loads(expected.read_text()).get("password") if expected.exists() else None
            files.append((str(path), password or None))
    if damaged.is_dir():
        by_original = {Path(p).stem: pw for p, pw in files}
        for path in sorted(damaged.glob("*.sdf")):
            original = path.stem.split("-", 1)[1].rsplit("-", 1)[0]
            files.append((str(path), by_original.get(original)))
    return files


# --------------------------------------------------------------------------- one build


def _value(value: Any) -> Any:
    """A value with its type, exactly: floats by their bits, decimals by their tuple, long values read."""
    kind = type(value).__name__
    if kind == "LazyLob":
        try:
            return ["LazyLob", _value(value.read())]
        except Exception as exc:  # noqa: BLE001 - the failure is the value compared
            return ["LazyLob", "error", type(exc).__name__, str(exc)]
    if kind == "float":
        return [kind, value.hex() if value == value else "nan"]
    if kind == "Decimal":
        return [kind, repr(value.as_tuple())]
    if kind == "bytes":
        return [kind, value.hex()]
    return [kind, repr(value)]


def _digest(items: Any) -> str:
    return hashlib.sha256(json.dumps(items, sort_keys=False).encode()).hexdigest()[:16]


def _error(exc: BaseException) -> List[str]:
    return ["error", type(exc).__name__, str(exc)]


def dump_file(path: str, password: Optional[str], out_dir: str) -> Dict[str, Any]:
    import _sdfreader

    def open_db():
        return _sdfreader.SqlceDatabase(path, password) if password else _sdfreader.SqlceDatabase(path)

    record: Dict[str, Any] = {}
    try:
        db = open_db()
    except Exception as exc:  # noqa: BLE001
        return {"open": _error(exc)}
    record["open"] = ["ok", db.layout, str(db.get_encryption_mode())]
    tables = db.list_tables()
    record["tables"] = tables
    for table in tables:
        try:
            record["table " + table] = dump_table(db, open_db, table, out_dir)
        except Exception as exc:  # noqa: BLE001 - a table that cannot be described at all
            record["table " + table] = {"table": _error(exc)}
    record["damage"] = [[f.kind, f.message, f.page, f.table, f.row] for f in db.damage()]
    return record


def dump_table(db: Any, open_db: Any, table: str, out_dir: str) -> Dict[str, Any]:
    entry: Dict[str, Any] = {}
    schema = db.table_schema(table)
    entry["schema"] = [[c.ordinal, c.name, c.type_name, c.declared_size, c.precision, c.scale]
                       for c in schema]
    for policy in ("raise", "none", "bytes"):
        fresh = open_db()  # each policy's findings on their own
        try:
            rows = [[[k, _value(v)] for k, v in row.items()] for row in fresh.read_table(table, on_bad_value=policy)]
            entry[f"read {policy}"] = [len(rows), [_digest(r) for r in rows]]
        except Exception as exc:  # noqa: BLE001
            entry[f"read {policy}"] = _error(exc)
        entry[f"damage {policy}"] = [[f.kind, f.message, f.page, f.table, f.row] for f in fresh.damage()]
    try:
        rows = [[[k, _value(v)] for k, v in row.items()] for row in db.iterate_table(table, on_bad_value="none")]
        entry["iterate"] = [len(rows), _digest(rows)]
    except Exception as exc:  # noqa: BLE001
        entry["iterate"] = _error(exc)
    try:
        import pyarrow
    except ImportError:
        pyarrow = None
    if pyarrow is not None:
        for policy in ("raise", "none"):
            try:
                got = pyarrow.RecordBatchReader.from_stream(
                    db.arrow_stream(table, batch_size=700, on_bad_value=policy)).read_all()
                entry[f"arrow {policy}"] = [str(got.schema), got.num_rows, _digest(repr(got.to_pydict()))]
            except Exception as exc:  # noqa: BLE001
                entry[f"arrow {policy}"] = _error(exc)
    target = os.path.join(out_dir, "t.csv")
    try:
        written, skipped = db.export_csv(table, target, [c.name for c in schema], on_bad_value="none")
        entry["csv"] = [written, skipped, hashlib.sha256(Path(target).read_bytes()).hexdigest()[:16]]
    except Exception as exc:  # noqa: BLE001
        entry["csv"] = _error(exc)
    return entry


def dump(files_json: str, out_json: str) -> None:
    files = json.loads(Path(files_json).read_text())
    result = {}
    with tempfile.TemporaryDirectory(prefix="sdf-compare-") as out_dir:
        for path, password in files:
            result[Path(path).name] = dump_file(path, password, out_dir)
    Path(out_json).write_text(json.dumps(result))


# --------------------------------------------------------------------------- compare


def differences(old: Dict[str, Any], new: Dict[str, Any], limit: int = 20) -> List[str]:
    found = []
    for name in sorted(set(old) | set(new)):
        a, b = old.get(name), new.get(name)
        if a == b:
            continue
        if a is None or b is None:
            found.append(f"{name}: only in {'new' if a is None else 'old'}")
            continue
        for key in sorted(set(a) | set(b)):
            if a.get(key) == b.get(key):
                continue
            if isinstance(a.get(key), dict) and isinstance(b.get(key), dict):
                for part in sorted(set(a[key]) | set(b[key])):
                    x, y = a[key].get(part), b[key].get(part)
                    if x == y:
                        continue
                    detail = f"{str(x)[:300]} != {str(y)[:300]}"
                    if (isinstance(x, list) and isinstance(y, list) and len(x) == 2 and len(y) == 2
                            and isinstance(x[1], list) and isinstance(y[1], list)):
                        first = next((i for i, (p, q) in enumerate(zip(x[1], y[1])) if p != q), None)
                        detail = f"rows {x[0]} vs {y[0]}, first differing row {first}"
                    found.append(f"{name}: {key}: {part}: {detail}")
            else:
                found.append(f"{name}: {key}: {str(a.get(key))[:300]} != {str(b.get(key))[:300]}")
    return found[:limit] + ([f"... and {len(found) - limit} more"] if len(found) > limit else [])


def run_build(pythonpath: str, files_json: Path, out_json: Path) -> Dict[str, Any]:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([pythonpath, str(REPO / "python")])
    done = subprocess.run([sys.executable, __file__, "--dump", str(files_json), str(out_json)], env=env)
    if done.returncode != 0:
        raise SystemExit(f"the build at {pythonpath} failed (exit status {done.returncode})")
    return json.loads(out_json.read_text())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old", nargs="?")
    parser.add_argument("new", nargs="?")
    parser.add_argument("--realfiles", type=Path,
                        default=Path(os.environ.get("SDF_REALFILES", REPO.parent / "shared" / "realfiles")))
    parser.add_argument("--damaged", type=Path, default=REPO.parent / "shared" / "damaged")
    parser.add_argument("--damaged-per-file", type=int, default=25)
    parser.add_argument("--keep", type=Path, help="write the files and both dumps here, or reuse the files "
                        "written there by an earlier run (default: a temporary folder)")
    parser.add_argument("--dump", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.dump:
        dump(*args.dump)
        return 0
    if not args.old or not args.new:
        parser.error("OLD and NEW are required")
    with tempfile.TemporaryDirectory(prefix="sdf-compare-") as tmp:
        folder = args.keep or Path(tmp)
        folder.mkdir(parents=True, exist_ok=True)
        files_json = folder / "files.json"
        if args.keep and files_json.exists():  # the files of an earlier run with --keep
            files = json.loads(files_json.read_text())
        else:
            files = write_files(folder, args.damaged_per_file) + real_files(args.realfiles, args.damaged)
            files_json.write_text(json.dumps(files))
        old = run_build(os.path.abspath(args.old), files_json, folder / "old.json")
        new = run_build(os.path.abspath(args.new), files_json, folder / "new.json")
    found = differences(old, new)
    tables = sum(len(v.get("tables", [])) for v in old.values())
    if found:
        print(f"{len(files)} files, {tables} tables: the builds differ")
        print("\n".join(found))
        return 1
    print(f"{len(files)} files, {tables} tables: identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
