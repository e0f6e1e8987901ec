"""`info` and `export` over several files: each read on its own (in parallel
processes with ``--jobs N``), its output kept together and written in the order
the files were named, then one summary line; the exit status is the worst one."""

from __future__ import annotations

import argparse
import concurrent.futures
import contextlib
import io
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


def per_file_args(args: argparse.Namespace, files: list[str], password: Optional[str]) -> list[argparse.Namespace]:
    """One copy of the arguments per file; an export goes to OUT/NAME, NAME the
    file's name without its extension, made distinct."""
    folders = unique_names([safe_file_name(os.path.splitext(os.path.basename(f))[0] or "file") for f in files])
    result = []
    for path, folder in zip(files, folders):
        one = argparse.Namespace(**vars(args))
        one.file = path
        one.password_file, one.ask_password, one.password_value = None, False, password
        if args.command == "export":
            one.output = os.path.join(args.output, folder)
        result.append(one)
    return result


def run_each(run: Handler, args: argparse.Namespace, files: list[str], password: Optional[str],
             say: Callable[[str], None]) -> int:
    """Run ``run`` on every file (``args.jobs`` at a time in worker processes),
    write each one's output in order, then the summary; returns the worst status."""
    jobs = max(1, getattr(args, "jobs", 1) or 1)
    work = per_file_args(args, files, password)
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
            return _report(results, files, say)
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(work))) as pool:
            return _report(pool.map(run_file, [run] * len(work), work), files, say)
    finally:
        if made is not None and not os.listdir(made):
            os.rmdir(made)  # nothing was exported: leave no empty folder behind


def _report(results: Any, files: list[str], say: Callable[[str], None]) -> int:
    counts = {"read": 0, "damaged": 0, "failed": 0}
    worst = 0
    for status, out, err in results:
        sys.stdout.buffer.write(out)
        sys.stdout.flush()
        if err:
            sys.stderr.write(err)
            sys.stderr.flush()
        counts["read" if status == 0 else "damaged" if status == 3 else "failed"] += 1
        worst = status if _rank(status) > _rank(worst) else worst
    say(f"{len(files)} files: {counts['read']} read, {counts['damaged']} with damage, {counts['failed']} failed")
    return worst
