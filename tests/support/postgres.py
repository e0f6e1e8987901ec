"""A throw-away PostgreSQL server for tests: a cluster in a temporary folder, reached only
through a unix socket in that folder, stopped and removed at the end.

Debian's `postgresql` package puts the server programs in /usr/lib/postgresql/VERSION/bin.
The server refuses to run as root, so as root every program runs as the `postgres` user
(`runuser`), in a folder it owns.
"""

from __future__ import annotations

import glob
import os
import pwd
import shutil
import subprocess
import tempfile
from typing import Optional


def server_bin() -> Optional[str]:
    """The newest installed server's program folder; None when there is none."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=lambda p: int(p.split("/")[4]))
    return os.path.dirname(found[-1]) if found else None


def unavailable_reason() -> Optional[str]:
    """Why no server can be started here, or None."""
    if server_bin() is None:
        return "PostgreSQL server programs not found (/usr/lib/postgresql/*/bin; Debian package postgresql)"
    if shutil.which("psql") is None and not os.path.exists(os.path.join(server_bin() or "", "psql")):
        return "psql not found"
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("postgres")
        except KeyError:
            return "running as root and there is no postgres user to run the server as"
        if shutil.which("runuser") is None:
            return "running as root without runuser to start the server as postgres"
    return None


class Cluster:
    """A started server; `psql` runs a script or a query in one of its databases."""

    def __init__(self) -> None:
        self.bin = server_bin()
        self.folder = tempfile.mkdtemp(prefix="sdfreader-pg-")
        self._as = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(self.folder, user.pw_uid, user.pw_gid)
            self._as = ["runuser", "-u", "postgres", "--"]
        self.data = os.path.join(self.folder, "data")
        self._run([os.path.join(self.bin, "initdb"), "-D", self.data, "--no-locale", "-E", "UTF8", "-A", "trust",
                   "-U", "postgres"])
        options = f"-k {self.folder} -c listen_addresses='' -c fsync=off -c full_page_writes=off"
        self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.folder, "log"),
                   "-o", options, "-w", "start"])

    def _run(self, command: list[str], **kwargs) -> subprocess.CompletedProcess:
        return subprocess.run(self._as + command, check=True, capture_output=True, text=True, cwd=self.folder,
                              **kwargs)

    def _psql(self) -> list[str]:
        psql = os.path.join(self.bin, "psql")
        return [psql if os.path.exists(psql) else "psql", "-h", self.folder, "-U", "postgres", "-X", "-q",
                "-v", "ON_ERROR_STOP=1"]

    def create_database(self, name: str) -> None:
        self.psql("postgres", f'CREATE DATABASE "{name}"')

    def psql(self, database: str, command: Optional[str] = None, script: Optional[str] = None) -> str:
        """Run ``command`` (-c) or the script file ``script`` (-f); the rows as tab-separated text.
        Raises `subprocess.CalledProcessError` (with psql's stderr) when psql fails."""
        args = self._psql() + ["-d", database, "-A", "-t", "-F", "\t"]
        args += ["-c", command] if command is not None else ["-f", script]
        return subprocess.run(args, check=True, capture_output=True, text=True, cwd=self.folder).stdout

    def stop(self) -> None:
        try:
            self._run([os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate", "stop"])
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
