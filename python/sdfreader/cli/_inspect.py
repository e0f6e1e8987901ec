"""The commands that describe a file: info, tables and schema."""

from __future__ import annotations

import argparse
import json
from typing import Any, Optional

from _sdfreader import PAGE_SIZE

from .. import _ddl
from .._file_info import FileInfo, mode_name
from ._passwords import password_given
from ._source import Context, open_database, probe_source
from ._terminal import CommandError, Output, terminal_safe


def info_command(args: argparse.Namespace, ctx: Context) -> int:
    info = probe_source(args).info
    report: dict[str, Any] = {
        "file": args.file,
        "size": info.size,
        "page_count": info.page_count,
        "encryption_mode": mode_name(info.encryption_mode),
        "tables": None,
    }
    failure: Optional[BaseException] = None
    if not info.readable:
        report["note"] = f"encryption mode {mode_name(info.encryption_mode)} is not supported by this reader"
    elif info.encrypted and not (password_given(args) or args.ask_password):
        report["note"] = "password-protected: give the password to list the tables"
    else:
        try:
            with open_database(args, ctx) as db:
                report["tables"] = []
                for table in db.tables():
                    ctx.table = table
                    report["tables"].append({
                        "name": table, "rows": db.count_rows(table), "rows_stored": db.stored_row_count(table),
                    })
                ctx.table = None
        except Exception as exc:  # the header's facts are still worth showing
            failure = exc
            report["tables"] = None
    out = Output()
    if args.format == "json":
        out.write(json.dumps(report, indent=2, ensure_ascii=False) + "\n")
    elif args.format == "jsonl":
        out.write(json.dumps(report, ensure_ascii=False) + "\n")
    else:
        _write_info_text(out, info, report)
    out.flush()
    if failure is not None:
        raise failure
    return 0


def _write_info_text(out: Output, info: FileInfo, report: dict[str, Any]) -> None:
    pages = f"{info.page_count} page{'s' if info.page_count != 1 else ''}"
    if not info.whole_pages:
        pages += f" and {info.size % PAGE_SIZE} bytes: not a whole number of pages"
    out.write(f"file:        {report['file']}\n")
    out.write(f"size:        {info.size} bytes ({pages})\n")
    out.write(f"encryption:  {report['encryption_mode']}\n")
    tables = report["tables"]
    if tables is None:
        out.write(f"tables:      ({report.get('note', 'not read')})\n")
        return
    out.write(f"tables:      {len(tables)}\n")
    width = max((len(t["name"]) for t in tables), default=0)
    for t in tables:
        line = f"  {t['name'].ljust(width)}  {t['rows']} row{'s' if t['rows'] != 1 else ''}"
        if t["rows_stored"] is not None and t["rows_stored"] != t["rows"]:
            line += f" (the file stores {t['rows_stored']})"
        out.write(line + "\n")


def tables_command(args: argparse.Namespace, ctx: Context) -> int:
    out = Output()
    with open_database(args, ctx) as db:
        names = db.tables()
        if not args.counts:
            # One name per line: on a terminal a name's own line breaks are escaped too.
            out.write(json.dumps(names, ensure_ascii=False) + "\n" if args.format == "json"
                      else "".join((terminal_safe(n) if out.terminal else n) + "\n" for n in names))
            out.flush()
            return 0
        counts = []
        for name in names:
            ctx.table = name
            counts.append(db.count_rows(name))
        ctx.table = None
    if args.format == "json":
        out.write(json.dumps([{"name": n, "rows": c} for n, c in zip(names, counts)], ensure_ascii=False) + "\n")
    else:
        width = max((len(n) for n in names), default=0)
        out.write("".join(f"{n.ljust(width)}  {c}\n" for n, c in zip(names, counts)))
    out.flush()
    return 0


def schema_command(args: argparse.Namespace, ctx: Context) -> int:
    if args.dialect is not None and args.format != "sql":
        raise CommandError("--dialect applies to --format sql")
    with open_database(args, ctx) as db:
        shapes = _ddl.describe(db, args.tables)
    out = Output()
    if args.format == "json":
        out.write(json.dumps(_ddl.schema_document(shapes), indent=2, ensure_ascii=False) + "\n")
    elif args.format == "sql":
        out.write(_ddl.schema_sql(shapes, args.dialect or "sqlite"))
    else:
        out.write(_ddl.schema_text(shapes))
    out.flush()
    return 0
