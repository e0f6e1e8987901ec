"""`info` and `export` over several files: each read on its own (in parallel
processes with ``--jobs N``), its output kept together and written in the order
the files were named, then one summary line; the exit status is the worst one."""

from __future__ import annotations

import argparse
import concurrent.futures
import contextlib
import io
import json
import os
import sys
from typing import Any, Callable, Optional

from .outputs import output_errors, safe_file_name
from ._values import unique_names

# Exit statuses from best to worst: read, read with damage, failed; anything else
# (an interrupt) is worse still.
_RANK = {0: 0, 3: 1, 1: 2, 2: 3}

Handler = Callable[[argparse.Namespace], int]


def _rank(status: int) -> int:
    return _RANK.get(status, len(_RANK))


def run_file(run: Handler, args: argparse.Namespace) -> tuple[int, bytes, str]:
    """Run one file's command with its standard output and error captured."""
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", newline="")
    err = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = run(args)
        out.flush()
    return status, out.buffer.getvalue(), err.getvalue()  # type: ignore[attr-defined]


def per_file_args(args: argparse.Namespace, files: list[str], password: Any) -> list[argparse.Namespace]:
    """One copy of the arguments per file; an export goes to OUT/NAME, NAME the
    file's name without its extension, made distinct. ``password`` is the one for
    every file, or a dict of each file's."""
    folders = unique_names([safe_file_name(os.path.splitext(os.path.basename(f))[0] or "file") for f in files])
    result = []
    for path, folder in zip(files, folders):
        one = argparse.Namespace(**vars(args))
        one.file = path
        one.password_file, one.ask_password, one.password_files = None, False, {}
        one.password_value = password.get(path) if isinstance(password, dict) else password
        if args.command == "export":
            one.output = os.path.join(args.output, folder)
        result.append(one)
    return result


def run_each(run: Handler, args: argparse.Namespace, files: list[str], password: Any,
             say: Callable[[str], None]) -> int:
    """Run ``run`` on every file (``args.jobs`` at a time in worker processes),
    write each one's output in order, then the summary; returns the worst status.
    JSON documents (info --format json) are written as one array of them."""
    jobs = max(1, getattr(args, "jobs", 1) or 1)
    work = per_file_args(args, files, password)
    joined: Optional[list[Any]] = [] if getattr(args, "format", None) == "json" and args.command == "info" else None
    # The common output folder is made here, once: files exported in parallel would
    # otherwise race to create it, and all but one fail with "File exists".
    made = None
    if args.command == "export" and not os.path.isdir(args.output):
        with output_errors(args.output):
            os.makedirs(args.output)
        made = args.output
    try:
        if jobs == 1:
            results: Any = (run_file(run, one) for one in work)
            return _report(results, files, say, joined)
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(work))) as pool:
            return _report(pool.map(run_file, [run] * len(work), work), files, say, joined)
    finally:
        if made is not None and not os.listdir(made):
            os.rmdir(made)  # nothing was exported: leave no empty folder behind


def _report(results: Any, files: list[str], say: Callable[[str], None], joined: Optional[list[Any]]) -> int:
    """Each file's output in order (or, with ``joined``, its JSON document kept for
    one array written at the end), then the summary line."""
    counts = {"read": 0, "damaged": 0, "failed": 0}
    worst = 0
    for status, out, err in results:
        if joined is not None:
            if out.strip():
                joined.append(json.loads(out))
        else:
            sys.stdout.buffer.write(out)
            sys.stdout.flush()
        if err:
            sys.stderr.write(err)
            sys.stderr.flush()
        counts["read" if status == 0 else "damaged" if status == 3 else "failed"] += 1
        worst = status if _rank(status) > _rank(worst) else worst
    if joined is not None:
        sys.stdout.buffer.write((json.dumps(joined, indent=2, ensure_ascii=False) + "\n").encode("utf-8"))
        sys.stdout.flush()
    say(f"{len(files)} files: {counts['read']} read, {counts['damaged']} with damage, {counts['failed']} failed")
    return worst
