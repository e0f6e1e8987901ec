"""Recovery of rows that are no longer live, on files written by the real database engine: the
pinned records (page, slot, values, status), the counts of whole files, the census of pages, the
command line, and live reads unchanged by a recovery.

The folder is taken from SDF_REALFILES, by default ../shared/realfiles beside the repository."""

import hashlib
import json
import os
import sqlite3
import subprocess
import sys
from pathlib import Path

import _sdfreader
import pytest

REPO = Path(__file__).resolve().parents[2]
REALFILES = Path(os.environ.get("SDF_REALFILES", REPO.parent / "shared" / "realfiles"))
pytestmark = pytest.mark.skipif(not (REALFILES / "expected").is_dir(),
                                reason=f"real-files folder not found: {REALFILES} (set SDF_REALFILES)")


def passwords():
    path = REALFILES / "passwords.tsv"
    if not path.is_file():
        return {}
    pairs = (line.split("\t")[:2] for line in path.read_text().splitlines() if "\t" in line)
    return {name: password for name, password in pairs}


def open_file(name):
    password = passwords().get(name + ".sdf", "")
    path = str(REALFILES / (name + ".sdf"))
    return _sdfreader.SqlceDatabase(path, password) if password not in ("", "-") else _sdfreader.SqlceDatabase(path)


def everything(name):
    return list(open_file(name).recover(include_duplicates=True))


def at(records, page, slot):
    (found,) = [r for r in records if r.page == page and r.slot == slot]
    return found


def test_stale_copy_repeats_live_rows_and_keeps_a_trimmed_slot():
    records = everything("wmatar_recipes")
    copies = [at(records, 4, slot) for slot in range(17)]
    assert [r.values["Recipe_ID"] for r in copies] == list(range(38, 55))
    assert {(r.status, r.source, r.page_id, r.page_version) for r in copies} == {("dup_live", "stale_slot", 1033, 21)}
    trimmed = at(records, 4, 17)
    assert (trimmed.status, trimmed.confidence, trimmed.offset, trimmed.length) == ("deleted", "plausible", 869, 43)
    assert {k: trimmed.values[k] for k in ("Recipe_ID", "Recipe_Name", "Submitted_by", "Ingredient_1", "Preparation")} \
        == {"Recipe_ID": 55, "Recipe_Name": "uj", "Submitted_by": "jyu", "Ingredient_1": "jtu", "Preparation": "jyu"}
    assert (trimmed.live_copy_page, trimmed.live_copy_version) == (11, 22)


def test_orphan_pages_of_live_tables():
    records = everything("mohdahsan_spellcheck_dictionary")
    first = at(records, 87, 0)
    assert (first.table, first.status, first.source, first.page_id, first.page_version) == \
        ("file_map", "not_live", "orphan_slot", 1109, 6757)
    assert first.values == {"code_item_id": 1, "config_id": 1, "file_id": 2}
    assert len(records) == 911
    assert {r.source for r in records} == {"orphan_slot"}


def test_orphan_fragments_no_map_names_are_found_on_their_unmapped_page():
    # Six records of this file continue on orphan pages whose page ids no map names; their
    # continuation fragments are slot 0 of those pages. The seventh names a page id no page carries.
    records = everything("mohdahsan_spellcheck_dictionary")
    chained = [r for r in records if r.fragments]
    assert len(chained) == 6 and all(r.confidence != "implausible" for r in chained)
    assert [(r.page, r.slot) for r in records if "decode" in r.failed_checks] == [(109, 34)]


def test_rows_of_a_re_created_table_come_with_their_own_schema():
    records = everything("linq2db_bltoolkitdata_2011")
    assert len(records) == 63 and {r.status for r in records} == {"dropped_table"}
    person = at(records, 6, 0)
    assert person.table == "Person"
    assert person.values == {"PersonID": 1, "FirstName": "John", "LastName": "Pupkin", "MiddleName": None,
                             "Gender": "M"}
    assert "catalog records outside the live catalog" in person.schema_source


def test_encrypted_file_older_version():
    records = everything("ffuis_ediary_mode3")
    older = [r for r in records if r.status == "older_version"]
    assert older and all(r.changed_columns for r in older)


@pytest.mark.parametrize("name", ["pabloblanco_azteca", "lagakis_aaace", "cssksr_ksrexplorerdb", "judah_handwriting"])
def test_nothing_to_recover(name):
    assert everything(name) == []


# Slot records neither dup_live nor implausible, per file, where the shared counts give them.
SLOT_COUNTS = {"zyj8691_datastruct_test_2162k": 21, "ffuis_ediary_mode3": 1, "aboya_trainingcatalog": 1,
               "linq2db_bltoolkitdata_2011": 63, "ffuis_busstanicaa": 0, "bossa123_nop": 3, "vlado92_baza_release": 0,
               "wmatar_recipes": 1, "philpott_umbraco7": 2, "yornalys_contoso_rowversion": 0,
               "playhere_zhihuspider": 5, "aymanprocessor_truckbalance": 0, "liuxincheng_phonebook": 5,
               "juliakisielewicz_mvcmusicstore": 0, "ffuis_movietheatre_bindebug": 0, "apuzik_trilingual": 0,
               "learnlift_testsources": 1, "ffuis_movietheatre_appdata": 1}


@pytest.mark.parametrize("name", sorted(SLOT_COUNTS))
def test_slot_record_counts(name):
    records = everything(name)
    found = [r for r in records if r.source.endswith("_slot") and r.status != "dup_live"
             and r.confidence != "implausible"]
    assert len(found) == SLOT_COUNTS[name]


def test_duplicates_of_live_rows_only_when_asked():
    db = open_file("wmatar_recipes")
    assert [r.status for r in db.recover()] == ["deleted"]
    assert len(list(db.recover("Recipe", sources=["orphan_slot"], include_duplicates=True))) == 0
    with pytest.raises(ValueError, match="unknown record source: nowhere"):
        db.recover(sources=["nowhere"])


def test_census_of_pages():
    pages = open_file("wmatar_recipes").pages()
    status = {p.page: p.status for p in pages}
    assert (status[0], status[4], status[11], status[1], status[7], status[12], status[9]) == \
        ("header", "stale", "live", "stale", "live", "old_map", "old_map")
    assert {p.page for p in pages} == set(range(len(pages)))
    assert pages[4].version == 21 and pages[11].version == 22 and pages[4].owner_table == "Recipe"


def live_state(db):
    return {t: (db.read_table(t, on_bad_value="bytes"), db.count_rows(t)) for t in db.list_tables()}


@pytest.mark.parametrize("name", sorted(p.stem for p in REALFILES.glob("*.sdf")) if REALFILES.is_dir() else [])
def test_live_reads_unchanged_by_recovery(name):
    try:
        db = open_file(name)
    except (RuntimeError, ValueError):
        pytest.skip("the file does not open")
    before = live_state(db)
    damage = [f.message for f in db.damage()]
    list(db.recover(include_duplicates=True))
    assert live_state(db) == before
    assert [f.message for f in db.damage()] == damage


def run_cli(*args):
    env = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "sdfreader", *map(str, args)], capture_output=True, env=env,
                          timeout=300, stdin=subprocess.DEVNULL)


def test_command_line_recover_reports_evidence_and_writes_sqlite(tmp_path):
    path = REALFILES / "wmatar_recipes.sdf"
    digest = hashlib.sha256(path.read_bytes()).hexdigest()
    result = run_cli("recover", path, "--format", "jsonl")
    assert result.returncode == 0, result.stderr.decode()
    (line,) = result.stdout.decode().splitlines()
    row = json.loads(line)
    assert (row["_sdf_status"], row["_sdf_page"], row["_sdf_slot"], row["Recipe_ID"]) == ("deleted", 4, 17, 55)
    assert f"SHA-256 {digest}, unchanged" in result.stderr.decode()
    out = tmp_path / "r.sqlite"
    assert run_cli("recover", path, "--all", "--format", "sqlite", "-o", out).returncode == 0
    with sqlite3.connect(out) as connection:
        assert connection.execute("SELECT count(*) FROM Recipe").fetchone() == (18,)
        assert connection.execute("SELECT sha256_before, sha256_after FROM recovery_evidence").fetchone() == \
            (digest, digest)
        assert connection.execute("SELECT status FROM recovery_provenance WHERE slot = 17").fetchone() == ("deleted",)


def test_command_line_pages_and_page(tmp_path):
    path = REALFILES / "wmatar_recipes.sdf"
    lines = run_cli("pages", path).stdout.decode().splitlines()
    assert lines[0].split("\t") == ["page", "page_id", "class", "owner", "owner_table", "status", "version"]
    assert lines[5].split("\t") == ["4", "1033", "4", "1029", "Recipe", "stale", "21"]
    raw = run_cli("page", path, 4, "--raw").stdout
    assert raw == path.read_bytes()[4 * 4096:5 * 4096]
    dump = run_cli("page", path, 4).stdout.decode().splitlines()
    assert dump[0].startswith("0000  61 26 aa e8 09 04 40 00")
    result = run_cli("page", path, 10_000)
    assert result.returncode != 0 and b"no such page: 10000" in result.stderr

