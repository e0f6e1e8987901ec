"""Where the password of an encrypted file comes from: a file, standard input,
the terminal or the environment; never the command line."""

from __future__ import annotations

import argparse
import getpass
import os
import sys
from typing import Optional, Sequence

from ._terminal import CommandError

PASSWORD_ENV = "SDFREADER_PASSWORD"
PASSWORD_SOURCES = f"--password-file PATH, --password-file - (standard input), --ask-password or {PASSWORD_ENV}"


def read_password_file(path: str) -> str:
    try:
        if path == "-":
            data = sys.stdin.buffer.read() if hasattr(sys.stdin, "buffer") else sys.stdin.read().encode("utf-8")
        else:
            with open(path, "rb") as f:
                data = f.read()
    except OSError as exc:
        raise CommandError(f"cannot read password file ({exc.strerror}): {path}") from None
    try:
        text = data.decode("utf-8")  # the error's text would show password bytes: not passed on
    except UnicodeDecodeError:
        raise CommandError(f"password file is not UTF-8 text: {path}") from None
    text = text.rstrip("\r\n")
    if not text:
        raise CommandError(f"password file is empty: {path}")
    return text


def has_terminal() -> bool:
    if os.name == "nt":
        return True
    try:
        os.close(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY))
        return True
    except OSError:
        return sys.stdin.isatty()


def choose_password_files(args: argparse.Namespace, files: Sequence[str]) -> None:
    """Split the --password-file values into ``args.password_file``, the one PATH for
    every file (or None), and ``args.password_files``, FILE -> PATH for the files
    named in FILE=PATH values."""
    plain, mapped = [], {}
    for value in args.password_file or []:
        file = next((f for f in files if value.startswith(f + "=")), None)
        if file is None:
            plain.append(value)
        else:
            mapped[file] = value[len(file) + 1:]
    if len(plain) > 1:
        raise CommandError("--password-file: give one PATH for every file, or FILE=PATH for each file "
                           f"(FILE as given on the command line): {', '.join(plain)}")
    args.password_file = plain[0] if plain else None
    args.password_files = mapped


def password_given(args: argparse.Namespace) -> bool:
    """Whether a password source other than the terminal is given for the file."""
    return bool(getattr(args, "password_value", None) or args.password_file
                or getattr(args, "password_files", {}).get(args.file) or os.environ.get(PASSWORD_ENV))


def password_for(args: argparse.Namespace) -> Optional[str]:
    given: Optional[str] = getattr(args, "password_value", None)  # read once for several files
    if given:
        return given
    mapped = getattr(args, "password_files", {}).get(args.file)
    if mapped:
        return read_password_file(mapped)
    if args.password_file:
        return read_password_file(args.password_file)
    if args.ask_password:
        if not has_terminal():  # getpass would read standard input with echo and a warning
            raise CommandError(f"{args.file}: --ask-password needs a terminal (use --password-file - for standard input)")
        try:
            entered = getpass.getpass(f"Password for {args.file}: ")
        except EOFError:
            entered = ""
        if not entered:
            raise CommandError(f"{args.file}: no password entered")
        return entered
    return os.environ.get(PASSWORD_ENV) or None
