"""The schema read from real engine-written files against the CREATE scripts of their own
repositories (ddl/NAME.json beside the files): every table marked "certain" is checked fact by
fact, wherever the script states the fact."""

import json

import _sdfreader
import pytest

from test_realfiles import REALFILES

# The file cannot tell these apart; the reader names the first of each pair.
SAME_TYPE = {"decimal": "numeric", "timestamp": "rowversion"}


def passwords():
    table = REALFILES / "passwords.tsv"
    if not table.is_file():
        return {}
    pairs = (line.split("\t", 1) for line in table.read_text(encoding="utf-8").splitlines() if "\t" in line)
    return {name: password for name, password in pairs}


def certain_tables():
    folder = REALFILES / "ddl"
    if not folder.is_dir():
        reason = f"real-files folder not found: {REALFILES} (set SDF_REALFILES)"
        return [pytest.param(None, None, id="no-realfiles", marks=pytest.mark.skip(reason=reason))]
    out = []
    for path in sorted(folder.glob("*.json")):
        truth = json.loads(path.read_text(encoding="utf-8"))
        for table in truth["tables"]:
            if table.get("confidence") == "certain":
                out.append(pytest.param(truth["file"], table, id=f"{path.stem}-{table['name']}"))
    return out


_DATABASES = {}


def database(file_name):
    if file_name not in _DATABASES:
        password = passwords().get(file_name, "")
        _DATABASES[file_name] = _sdfreader.SqlceDatabase(str(REALFILES / file_name), password)
    return _DATABASES[file_name]


def declared(column):
    """The script's type as the reader writes it."""
    name = SAME_TYPE.get(column["type"], column["type"])
    if column["length"] is not None:
        return f"{name}({column['length']})"
    if column["precision"] is not None:
        return f"{name}({column['precision']},{column['scale'] or 0})"
    return "numeric(18,0)" if name == "numeric" else name  # a bare numeric is numeric(18,0)


def stated(pairs):
    """Only the facts the script states (null = not stated)."""
    return {k: v for k, v in pairs.items() if v is not None}


@pytest.mark.parametrize(("file_name", "truth"), certain_tables())
def test_certain_tables_match_their_scripts(file_name, truth):
    db = database(file_name)
    columns = {c.name: c for c in db.table_schema(truth["name"])}
    assert sorted(columns) == sorted(c["name"] for c in truth["columns"])
    for want in truth["columns"]:
        got = columns[want["name"]]
        facts = {"type": got.sql_type, "nullable": got.nullable, "default": got.default}
        assert facts | stated({"type": declared(want), "nullable": want["nullable"],
                               "default": want["default"]}) == facts, want["name"]
        if want["identity"] is None:
            assert got.identity is None, want["name"]
        else:
            assert got.identity is not None, want["name"]
            seed, increment = want["identity"]
            assert (got.identity.seed, got.identity.increment) == (
                seed if seed is not None else got.identity.seed,
                increment if increment is not None else got.identity.increment), want["name"]

    constraints = db.table_constraints(truth["name"])
    pk = truth["primary_key"]
    if pk is None:
        assert constraints.primary_key is None
    else:
        assert constraints.primary_key is not None
        assert constraints.primary_key.columns == pk["columns"]
        if pk["name"] is not None:
            assert constraints.primary_key.name == pk["name"]
    if truth["unique"] is not None:
        assert [(u.name, u.columns) for u in constraints.unique] == [(u["name"], u["columns"]) for u in truth["unique"]]
    if truth["foreign_keys"] is not None:
        assert [(f.name, f.columns, f.referenced_table, f.referenced_columns, f.on_delete, f.on_update)
                for f in constraints.foreign_keys] == [
            (f["name"], f["columns"], f["ref_table"], f["ref_columns"], f["on_delete"], f["on_update"])
            for f in truth["foreign_keys"]]
    if truth["indexes"] is not None:
        assert [(i.name, i.columns, i.unique) for i in constraints.indexes] == [
            (i["name"], i["columns"], i["unique"]) for i in truth["indexes"]]
