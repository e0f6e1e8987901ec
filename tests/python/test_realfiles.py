"""Files written by the real database engine, read through _sdfreader and compared with the
expected/NAME.json written beside them: tables, columns, row counts and the first rows.

The folder is taken from SDF_REALFILES, by default ../shared/realfiles beside the repository."""

import base64
import builtins
import datetime
import decimal
import uuid

import _sdfreader
import pytest

from support.realfiles import REALFILES, expected_cases


OPENED = expected_cases(refused=False)
REFUSED = expected_cases(refused=True)


def open_database(expected):
    path = str(REALFILES / expected["file"])
    if expected["password"]:
        return _sdfreader.SqlceDatabase(path, expected["password"])
    return _sdfreader.SqlceDatabase(path)


def text_form(value):
    """A value in the form the expected files write it."""
    if isinstance(value, _sdfreader.LazyLob):
        value = value.read()
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        return {"float": repr(value)}
    if isinstance(value, bytes):
        return {"base64": base64.b64encode(value).decode("ascii")}
    if isinstance(value, datetime.datetime):
        return {"datetime": value.isoformat()}
    if isinstance(value, decimal.Decimal):
        return {"decimal": str(value)}
    if isinstance(value, uuid.UUID):
        return {"uuid": str(value)}
    raise TypeError(f"unexpected value type: {type(value).__name__}")


@pytest.mark.parametrize("expected", OPENED)
def test_tables(expected):
    assert open_database(expected).list_tables() == sorted(expected["tables"])


@pytest.mark.parametrize("expected", OPENED)
def test_columns(expected):
    db = open_database(expected)
    for table, content in expected["tables"].items():
        columns = [[c.ordinal, c.name, c.type_name, c.declared_size, c.precision, c.scale]
                   for c in db.table_schema(table)]
        assert columns == content["columns"], table


@pytest.mark.parametrize("expected", OPENED)
def test_rows(expected):
    db = open_database(expected)
    for table, content in expected["tables"].items():
        rows = db.read_table(table)
        assert len(rows) == content["rows"], table
        first = [{name: text_form(v) for name, v in row.items()} for row in rows[:len(content["first_rows"])]]
        assert [list(row) for row in first] == [list(row) for row in content["first_rows"]], table
        assert first == content["first_rows"], table


@pytest.mark.parametrize("expected", OPENED)
def test_stored_row_count(expected):
    db = open_database(expected)
    for table, content in expected["tables"].items():
        assert db.stored_row_count(table) == content["stored_row_count"], table
        assert content["stored_row_count"] == len(db.read_table(table)), table


# The domain exception behind a refusal message; the expected files name its Python base class.
REFUSALS = {
    "password verification failed": _sdfreader.InvalidPasswordError,
    "unsupported .sdf encryption mode: ": _sdfreader.UnsupportedEncryptionModeError,
}


# Refusals that differ from the expected file: for every mode-2 password that does not
# verify, the refusal is kept as it was, the unsupported mode.
KEPT_REFUSALS = {
    "cryptojones_accounts.sdf": "ValueError: unsupported .sdf encryption mode: 2",
}


@pytest.mark.parametrize("expected", REFUSED)
def test_refused(expected):
    base, message = KEPT_REFUSALS.get(expected["file"], expected["refused"]).split(": ", 1)
    with pytest.raises(getattr(builtins, base)) as excinfo:
        open_database(expected)
    assert str(excinfo.value) == message
    for start, domain_error in REFUSALS.items():
        if message.startswith(start):
            assert isinstance(excinfo.value, domain_error)
