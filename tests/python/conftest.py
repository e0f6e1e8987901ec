"""Fixtures for the end-to-end tests: .sdf files written at test time by tests/support."""

import subprocess
import sys
from pathlib import Path

import pytest

TESTS_DIR = Path(__file__).resolve().parents[1]
if str(TESTS_DIR) not in sys.path:
    sys.path.insert(0, str(TESTS_DIR))

from support.datasets import DATASETS  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "slow: large generated files (tens of seconds); deselect with -m 'not slow'")


@pytest.fixture
def write_sdf(tmp_path):
    """write_sdf(writer, password=None, mode=None, name="db.sdf") -> path of the written file."""

    def write(writer, password=None, mode=None, name="db.sdf"):
        path = tmp_path / name
        writer.write(path, password, mode)
        return str(path)

    return write


@pytest.fixture(scope="session")
def dataset_file(tmp_path_factory):
    """dataset_file(name, password=None, mode=None) -> (path, Dataset). Each dataset is built
    once per session and each (dataset, password, mode) file written once."""
    built = {}
    paths = {}
    folder = tmp_path_factory.mktemp("datasets")

    def get(name, password=None, mode=None):
        if name not in built:
            dataset = DATASETS[name]()
            built[name] = (dataset, dataset.writer.build())
        dataset, pages = built[name]
        key = (name, password, mode)
        if key not in paths:
            path = folder / f"{name}-{len(paths)}.sdf"
            pages.write(path, password, mode)
            paths[key] = str(path)
        return paths[key], dataset

    return get


@pytest.fixture(scope="session")
def postgres():
    """A throw-away PostgreSQL server (tests/support/postgres.py) for the session; the
    tests that use it skip, saying why, where no server can be started."""
    from support.postgres import Cluster, unavailable_reason

    reason = unavailable_reason()
    if reason is not None:
        pytest.skip(reason)
    try:
        cluster = Cluster()
    except (OSError, subprocess.CalledProcessError) as exc:
        detail = getattr(exc, "stderr", "") or ""
        pytest.skip(f"PostgreSQL server could not be started: {exc} {detail.strip()}".strip())
    try:
        yield cluster
    finally:
        cluster.stop()
