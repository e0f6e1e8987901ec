"""The PostgreSQL DDL and the schema-and-data script, loaded into a real server started for the
session (the `postgres` fixture): row counts, a checksum of every column, and the keys, NOT NULL
columns and indexes the server reports, against what the reader says the file holds."""

from __future__ import annotations

import datetime
import decimal
import itertools
import subprocess
import uuid
from pathlib import Path

import pytest

import sdfreader
from pg_compare import expected_data, expected_schema, loaded_data, loaded_schema, shapes_of
from support.sdf_writer import Column, SdfWriter, catalog_constraint_record, catalog_index_record
from test_cli import ok, run
from test_realfiles import OPENED, REALFILES

_names = itertools.count()


def new_database(cluster) -> str:
    name = f"t{next(_names)}"
    cluster.create_database(name)
    return name


def load(cluster, script: Path) -> str:
    database = new_database(cluster)
    try:
        cluster.psql(database, script=str(script))
    except subprocess.CalledProcessError as exc:
        pytest.fail(f"psql refused {script.name}: {exc.stderr}")
    return database


def keyed_writer() -> SdfWriter:
    """Two tables that refer to each other and a tree that refers to itself, with identity,
    defaults, NOT NULL, a unique key, an index, and text that COPY must escape."""
    w = SdfWriter(layout="engine")
    people = w.add_table("People", [
        Column("Id", "int", identity=True), Column("Name", "nvarchar", size=80, nullable=False),
        Column("Team", "int"), Column("Active", "bit", nullable=False, default="((1))"),
        Column("Joined", "datetime", default="(getdate())"), Column("Code", "nchar", size=8, default="N'x'"),
        Column("Photo", "image"), Column("Score", "real"), Column("Ratio", "float"), Column("Pay", "money"),
        Column("Amount", "numeric", precision=12, scale=3), Column("Ref", "uniqueidentifier"),
        Column("Stamp", 20, size=8), Column("Note", "ntext", default="(suser_sname())"),
    ], identity=(4, 1, 1))
    teams = w.add_table("Teams", [Column("Id", "int", identity=True), Column("Lead", "int"),
                                  Column("Parent", "int"), Column("Label", "nvarchar", size=20),
                                  Column("Since", "datetime", default="(0)")], identity=(3, 1, 1))
    when = datetime.datetime(2011, 3, 1, 9, 37, 39, 997000)
    people.add_rows([
        [1, "tab\there", 1, True, when, "ab", b"\x00\\\x01", 1234.123046875, float("nan"), 350000.0,
         decimal.Decimal("-12.345"), uuid.UUID(int=7), b"\x00" * 7 + b"\x01", "line\nbreak\r\\ back\\slash"],
        [2, "Zoë 山田 \\N", 2, False, None, None, None, float("inf"), -0.0, -0.0001, decimal.Decimal("0.000"),
         None, b"\x00" * 7 + b"\x02", None],
        [3, "", None, True, None, "    ", b"", None, None, None, None, None, b"\x00" * 7 + b"\x03", ""],
    ])
    teams.add_rows([[1, 1, None, "root", None], [2, 2, 1, "child", None]])
    for table, ordinal in (("People", 0), ("Teams", 0)):
        w.add_catalog_record(catalog_index_record(table, f"PK_{table}", [ordinal], unique=True, null_option=1,
                                                  positional=True))
        w.add_catalog_record(catalog_constraint_record(table, f"PK_{table}", 0, key=[ordinal], index=f"PK_{table}"))
    w.add_catalog_record(catalog_index_record("Teams", "UQ_Teams_Label", [3], unique=True, positional=True))
    w.add_catalog_record(catalog_constraint_record("Teams", "UQ_Teams_Label", 1, key=[3], index="UQ_Teams_Label"))
    w.add_catalog_record(catalog_index_record("People", "IX_People_Name", [1]))
    for table, name, key, target, delete in (("People", "FK_People_Teams", [2], "Teams", 0),
                                             ("Teams", "FK_Teams_Lead", [1], "People", 1),
                                             ("Teams", "FK_Teams_Parent", [2], "teams", 2)):
        w.add_catalog_record(catalog_constraint_record(table, name, 2, key=key, target_table=target,
                                                       target_index=f"PK_{target.capitalize()}",
                                                       on_delete=delete, on_update=0))
    return w


def test_a_generated_file_loads_with_its_data_and_keys(tmp_path, postgres):
    path = tmp_path / "keyed.sdf"
    keyed_writer().write(path)
    script = tmp_path / "keyed.sql"
    ok(run("export", path, "-o", script, "--format", "postgresql-sql", "--quiet"))
    database = load(postgres, script)
    with sdfreader.open(path) as db:
        shapes = shapes_of(db)
        assert loaded_data(postgres, database, shapes) == expected_data(db, shapes)
        assert loaded_schema(postgres, database) == expected_schema(shapes)
    # the unknown ON DELETE is left to the server's default, and said so in the script
    assert "FK_Teams_Parent" in script.read_text(encoding="utf-8")
    assert "ON DELETE action not known" in script.read_text(encoding="utf-8")
    # identity continues from the file's next value; DEFAULTs the server understands apply
    row = postgres.psql(database, 'INSERT INTO "People" ("Name") VALUES (\'new\') '
                                  'RETURNING "Id", "Active", "Joined" IS NOT NULL, "Code", "Note"')
    assert row.split("\t") == ["4", "t", "t", "x   ", "\n"]
    # the keys are in force
    for statement, message in (('INSERT INTO "People" ("Name", "Team") VALUES (\'x\', 99)', "foreign key constraint"),
                               ('INSERT INTO "Teams" ("Label") VALUES (\'root\')', "unique constraint"),
                               ('INSERT INTO "People" ("Name") VALUES (NULL)', "not-null constraint")):
        with pytest.raises(subprocess.CalledProcessError) as refused:
            postgres.psql(database, statement)
        assert message in refused.value.stderr

def realfile_case(expected):
    if expected is None:
        return None
    password = expected["password"] or None
    return REALFILES / expected["file"], password


@pytest.mark.parametrize("expected", OPENED)
def test_every_real_file_loads_with_its_data_and_keys(tmp_path, postgres, expected):
    path, password = realfile_case(expected)
    extra = ["--password-file", tmp_path / "pw"] if password else []
    if password:
        (tmp_path / "pw").write_text(password + "\n", encoding="utf-8")
    ddl = ok(run("schema", path, "--format", "sql", "--dialect", "postgresql", *extra))
    (tmp_path / "schema.sql").write_text(ddl, encoding="utf-8")
    schema_only = load(postgres, tmp_path / "schema.sql")
    script = tmp_path / "data.sql"
    ok(run("export", path, "-o", script, "--format", "postgresql-sql", "--quiet", *extra))
    database = load(postgres, script)
    with sdfreader.open(path, password=password) as db:
        shapes = shapes_of(db)
        want = expected_schema(shapes)
        assert loaded_schema(postgres, schema_only) == want
        assert loaded_schema(postgres, database) == want
        assert loaded_data(postgres, database, shapes) == expected_data(db, shapes)

