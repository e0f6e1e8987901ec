"""The schema beyond names and types, through the module and the command line: declared types,
NOT NULL, DEFAULT, identity, keys and indexes; the DDL of each dialect; the SQLite export with its
keys in force. (The PostgreSQL script is loaded into a real server in test_postgresql.py.)"""

from __future__ import annotations

import json
import sqlite3

import _sdfreader
import pytest

from support.sdf_writer import Column, SdfWriter
from test_cli import ok, run
from test_postgresql import keyed_writer


@pytest.fixture
def keyed(tmp_path):
    path = tmp_path / "keyed.sdf"
    keyed_writer().write(path)
    return path


# (column, layout, sql_type): engine files store text lengths in bytes, plain files as declared
SQL_TYPES = [
    (Column("a", "nvarchar", size=100), "engine", "nvarchar(50)"),
    (Column("a", "nvarchar", size=100), "plain", "nvarchar(100)"),
    (Column("a", "nchar", size=2), "engine", "nchar(1)"),
    (Column("a", "binary", size=16), "engine", "binary(16)"),
    (Column("a", "varbinary", size=50), "engine", "varbinary(50)"),
    (Column("a", "real"), "engine", "real"),
    (Column("a", "float"), "engine", "float"),
    (Column("a", "money"), "engine", "money"),
    (Column("a", 20, size=8), "engine", "rowversion"),
    (Column("a", "numeric", precision=18, scale=2), "plain", "numeric(18,2)"),
    (Column("a", "ntext", size=8000), "engine", "ntext"),
    (Column("a", "image", size=8000), "plain", "image"),
    (Column("a", "uniqueidentifier"), "plain", "uniqueidentifier"),
    (Column("a", "tinyint"), "plain", "tinyint"),
    (Column("a", 16, size=4), "plain", "unknown"),  # a plain file has no code 16
]


@pytest.mark.parametrize(("column", "layout", "sql_type"), SQL_TYPES,
                         ids=[f"{c.type}-{c.size}-{layout}" for c, layout, _ in SQL_TYPES])
def test_sql_type_is_the_declared_type(write_sdf, column, layout, sql_type):
    w = SdfWriter(layout=layout)
    w.add_table("T", [column])
    db = _sdfreader.SqlceDatabase(write_sdf(w))
    assert db.table_schema("T")[0].sql_type == sql_type


def test_column_facts_and_keys_of_an_engine_file(keyed):
    db = _sdfreader.SqlceDatabase(str(keyed))
    people = {c.name: c for c in db.table_schema("People")}
    assert [(c.nullable, c.default) for c in (people["Id"], people["Name"], people["Active"], people["Team"])] == [
        (False, None), (False, None), (False, "((1))"), (True, None)]
    assert people["Code"].default == "N'x'" and people["Joined"].default == "(getdate())"
    identity = people["Id"].identity
    assert (identity.seed, identity.increment, identity.next_value) == (1, 1, 4)
    assert people["Name"].identity is None and people["Stamp"].identity is None

    teams = db.table_constraints("Teams")
    assert (teams.primary_key.name, teams.primary_key.columns) == ("PK_Teams", ["Id"])
    assert [(u.name, u.columns) for u in teams.unique] == [("UQ_Teams_Label", ["Label"])]
    # the target "teams" is found regardless of case and reported with the table's spelling;
    # a stored action of 2 is not known
    assert [(f.name, f.columns, f.referenced_table, f.referenced_columns, f.on_delete, f.on_update)
            for f in teams.foreign_keys] == [
        ("FK_Teams_Lead", ["Lead"], "People", ["Id"], "CASCADE", "NO ACTION"),
        ("FK_Teams_Parent", ["Parent"], "Teams", ["Id"], None, "NO ACTION")]
    assert teams.indexes == []  # the key constraints' own indexes are not listed again
    people_keys = db.table_constraints("People")
    assert [(i.name, i.columns, i.unique) for i in people_keys.indexes] == [("IX_People_Name", ["Name"], False)]
    with pytest.raises(IndexError, match="no such table: Nope"):
        db.table_constraints("Nope")


def test_plain_files_do_not_know_an_identity_s_seed(write_sdf):
    w = SdfWriter()
    w.add_table("T", [Column("id", "int", identity=True), Column("n", "int")])
    db = _sdfreader.SqlceDatabase(write_sdf(w))
    identity = db.table_schema("T")[0].identity
    assert (identity.seed, identity.increment, identity.next_value) == (None, None, None)
    assert db.table_schema("T")[1].identity is None


def test_a_key_naming_a_missing_column_is_left_out(write_sdf):
    from support.sdf_writer import catalog_constraint_record, catalog_index_record

    w = SdfWriter(layout="engine")
    w.add_table("T", [Column("id", "int"), Column("n", "int")])
    w.add_catalog_record(catalog_constraint_record("T", "PK_T", 0, key=[5]))  # no ordinal 5
    w.add_catalog_record(catalog_index_record("T", "IX_T", [1, 9]))
    w.add_catalog_record(catalog_constraint_record("T", "FK_T", 2, key=[1], target_table="Gone",
                                                   target_index="PK_Gone", on_delete=0, on_update=0))
    keys = _sdfreader.SqlceDatabase(write_sdf(w)).table_constraints("T")
    assert (keys.primary_key, keys.unique, keys.foreign_keys, keys.indexes) == (None, [], [], [])


def test_schema_json_has_every_fact(keyed):
    doc = json.loads(ok(run("schema", keyed, "--format", "json", "-t", "Teams")))
    assert list(doc[0]) == ["table", "columns", "primary_key", "unique", "foreign_keys", "indexes"]
    first = doc[0]["columns"][0]
    assert {k: first[k] for k in ("sql_type", "nullable", "identity", "default")} == {
        "sql_type": "int", "nullable": False, "identity": {"seed": 1, "increment": 1, "next_value": 3},
        "default": None}
    assert doc[0]["primary_key"] == {"name": "PK_Teams", "columns": ["Id"]}
    assert doc[0]["unique"] == [{"name": "UQ_Teams_Label", "columns": ["Label"]}]
    assert doc[0]["foreign_keys"][1] == {"name": "FK_Teams_Parent", "columns": ["Parent"],
                                         "references": {"table": "Teams", "columns": ["Id"]},
                                         "on_delete": None, "on_update": "NO ACTION"}
    assert doc[0]["indexes"] == []


def test_schema_text_lists_columns_then_keys(keyed):
    text = ok(run("schema", keyed, "-t", "Teams"))
    assert text.splitlines()[:4] == [
        'Table "Teams"',
        " # | Column | Type         | Nullable | Default | Identity",
        "---+--------+--------------+----------+---------+---------------",
        " 1 | Id     | int          | not null |         | identity(1,1)"]
    assert text.splitlines()[-4:] == [
        'Primary key: "PK_Teams" (Id)', 'Unique: "UQ_Teams_Label" (Label)',
        'Foreign key: "FK_Teams_Lead" (Lead) REFERENCES "People" (Id) ON DELETE CASCADE ON UPDATE NO ACTION',
        'Foreign key: "FK_Teams_Parent" (Parent) REFERENCES "Teams" (Id) ON UPDATE NO ACTION']


def sqlite_facts(connection, table):
    columns = {r[1]: (r[2], bool(r[3]), r[4], r[5]) for r in connection.execute(f'PRAGMA table_info("{table}")')}
    fks = sorted((r[2], r[3], r[4], r[5], r[6]) for r in connection.execute(f'PRAGMA foreign_key_list("{table}")'))
    indexes = sorted((r[1], bool(r[2]), r[3]) for r in connection.execute(f'PRAGMA index_list("{table}")'))
    return columns, fks, indexes


def test_sqlite_ddl_declares_keys_defaults_and_indexes(keyed):
    script = ok(run("schema", keyed, "--format", "sql", "--dialect", "sqlite"))
    assert "-- ntext; DEFAULT (suser_sname()) left out" in script  # SQLite has no such function
    assert "-- datetime; DEFAULT (0) left out" in script  # a number is no datetime
    connection = sqlite3.connect(":memory:")
    connection.executescript(script)
    columns, fks, indexes = sqlite_facts(connection, "People")
    # the identity primary key is SQLite's own rowid key
    assert columns["Id"] == ("INTEGER", True, None, 1)
    assert (columns["Name"], columns["Active"], columns["Joined"], columns["Code"], columns["Note"]) == (
        ("TEXT", True, None, 0), ("INTEGER", True, "1", 0), ("TEXT", False, "CURRENT_TIMESTAMP", 0),
        ("TEXT", False, "'x'", 0), ("TEXT", False, None, 0))
    assert fks == [("Teams", "Team", "Id", "NO ACTION", "NO ACTION")]
    assert [i[0] for i in indexes] == ["IX_People_Name"]
    _, team_fks, team_indexes = sqlite_facts(connection, "Teams")
    assert team_fks == [("People", "Lead", "Id", "NO ACTION", "CASCADE"),
                        ("Teams", "Parent", "Id", "NO ACTION", "NO ACTION")]
    assert [(i[1], i[2]) for i in team_indexes] == [(True, "u")]  # UNIQUE (Label)


def test_sqlite_export_loads_with_foreign_keys_on_and_keeps_them(keyed, tmp_path):
    out = tmp_path / "keyed.sqlite"
    ok(run("export", keyed, "-o", out, "--quiet"))
    connection = sqlite3.connect(out)
    connection.execute("PRAGMA foreign_keys = ON")
    assert connection.execute("PRAGMA foreign_key_check").fetchall() == []
    assert connection.execute('SELECT count(*) FROM "People"').fetchone() == (3,)
    assert connection.execute('SELECT "Id", "Lead", "Parent" FROM "Teams" ORDER BY 1').fetchall() == [
        (1, 1, None), (2, 2, 1)]
    assert sqlite_facts(connection, "Teams")[1] == [("People", "Lead", "Id", "NO ACTION", "CASCADE"),
                                                    ("Teams", "Parent", "Id", "NO ACTION", "NO ACTION")]
    with pytest.raises(sqlite3.IntegrityError, match="FOREIGN KEY"):
        connection.execute('INSERT INTO "People" ("Name", "Team") VALUES (\'x\', 99)')
    with pytest.raises(sqlite3.IntegrityError, match="NOT NULL"):
        connection.execute('INSERT INTO "People" ("Name") VALUES (NULL)')


def test_a_foreign_key_to_a_table_left_out_becomes_a_comment(keyed, tmp_path):
    script = ok(run("schema", keyed, "--format", "sql", "--dialect", "postgresql", "-t", "People"))
    assert "-- foreign key FK_People_Teams left out: table Teams is not written" in script
    out = tmp_path / "people.sqlite"
    ok(run("export", keyed, "-o", out, "-t", "People", "--quiet"))
    connection = sqlite3.connect(out)
    assert sqlite_facts(connection, "People")[1] == []
    assert connection.execute('SELECT count(*) FROM "People"').fetchone() == (3,)


def test_sqlserver_ddl_keeps_the_declared_types_and_expressions(keyed):
    script = ok(run("schema", keyed, "--format", "sql", "--dialect", "sqlserver"))
    for line in ("  [Id] int IDENTITY(1,1) NOT NULL,", "  [Active] bit NOT NULL DEFAULT ((1)),",
                 "  [Code] nchar(4) DEFAULT N'x',", "  [Note] nvarchar(max) DEFAULT (suser_sname()),",
                 "  [Stamp] rowversion,", "  CONSTRAINT [PK_People] PRIMARY KEY ([Id])",
                 "CREATE INDEX [IX_People_Name] ON [People] ([Name]);",
                 "ALTER TABLE [Teams] ADD CONSTRAINT [FK_Teams_Lead] FOREIGN KEY ([Lead]) REFERENCES [People] ([Id]) "
                 "ON DELETE CASCADE ON UPDATE NO ACTION;"):
        assert line in script.splitlines()


def test_dialect_needs_the_sql_format(keyed):
    result = run("schema", keyed, "--dialect", "postgresql")
    assert result.returncode == 1
    assert b"--dialect applies to --format sql" in result.stderr


def test_postgresql_script_notes_text_it_cannot_hold(tmp_path, write_sdf):
    w = SdfWriter()
    w.add_table("T", [Column("s", "nvarchar", size=20)]).add_rows([["a\x00b"], ["plain"], [None]])
    path = write_sdf(w)
    result = run("export", path, "-o", "-", "--format", "postgresql-sql")
    script = ok(result)
    assert "ab\nplain\n\\N\n\\.\n" in script
    note = "table T, column s: 1 value held U+0000, which PostgreSQL text cannot hold; written without it"
    assert f"-- {note}\n" in script
    assert result.stderr.decode().splitlines() == [f"sdfreader: {path}: {note}"]


def test_postgresql_export_refuses_what_it_cannot_do(keyed, tmp_path):
    out = tmp_path / "out.sql"
    out.write_text("keep")
    refused = run("export", keyed, "-o", out, "--format", "postgresql-sql")
    assert refused.returncode == 1 and b"output exists (add --overwrite to replace it)" in refused.stderr
    assert out.read_text() == "keep"
    refused = run("export", keyed, "-o", out, "--format", "postgresql-sql", "-c", "Id")
    assert refused.returncode == 1
    assert b"-c, --no-header, --delimiter, --null and --blobs do not apply to postgresql-sql" in refused.stderr
    ok(run("export", keyed, "-o", out, "--format", "postgresql-sql", "--overwrite", "--quiet"))
    assert out.read_text(encoding="utf-8").endswith("COMMIT;\n")
