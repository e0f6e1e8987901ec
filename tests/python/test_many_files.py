"""Several files at once: info and export over a folder of files (in parallel
processes too), and the Dask reader with one partition per file on a local cluster."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import sdfreader

from support.sdf_writer import Column, SdfWriter, raw_datetime
from test_cli import run

PASSWORD = "case folder"


@pytest.fixture(scope="module")
def fleet(tmp_path_factory: pytest.TempPathFactory) -> dict[str, str]:
    """Three device databases (one encrypted), one damaged and one that is no database."""
    folder = tmp_path_factory.mktemp("fleet")
    paths = {}
    for device, rows in (("a", 2), ("b", 3), ("locked", 1)):
        w = SdfWriter()
        w.add_table("Readings", [Column("id", "int"), Column("value", "float")]).add_rows(
            [[i, i / 2] for i in range(rows)])
        paths[device] = str(folder / f"{device}.sdf")
        w.write(paths[device], *((PASSWORD, 3) if device == "locked" else ()))
    damaged = SdfWriter()
    damaged.add_table("Readings", [Column("id", "int"), Column("when", "datetime")]).add_rows(
        [[1, raw_datetime(850_000_000, 0)]])
    paths["damaged"] = str(folder / "damaged.sdf")
    damaged.write(paths["damaged"])
    paths["junk"] = str(folder / "junk.sdf")
    Path(paths["junk"]).write_bytes(b"\0" * 100)
    return paths


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_info_and_export_read_each_file_and_sum_up(fleet: dict[str, str], jobs: str, tmp_path: Path) -> None:
    files = [fleet["a"], fleet["b"], fleet["locked"]]
    done = run("info", *files, "--format", "json", "--jobs", jobs, env={"SDFREADER_PASSWORD": PASSWORD})
    assert done.returncode == 0, done.stderr.decode()
    reports = json.loads(done.stdout)  # one array of the files' documents
    assert [(r["file"], [t["rows"] for t in r["tables"]]) for r in reports] == [
        (fleet["a"], [2]), (fleet["b"], [3]), (fleet["locked"], [1])]  # in the order named
    lines = run("info", *files, "--format", "jsonl", "--jobs", jobs, env={"SDFREADER_PASSWORD": PASSWORD})
    assert [json.loads(line) for line in lines.stdout.decode().splitlines()] == reports
    assert done.stderr.decode() == "sdfreader: 3 files: 3 read, 0 with damage, 0 failed\n"
    worse = run("export", fleet["a"], fleet["damaged"], "-o", str(tmp_path / "worse"), "--quiet", "--jobs", jobs)
    assert worse.returncode == 3 and worse.stderr.decode().endswith("2 files: 1 read, 1 with damage, 0 failed\n")
    worst = run("export", fleet["junk"], fleet["damaged"], fleet["a"], "-o", str(tmp_path / "worst"), "--quiet",
                "--jobs", jobs)
    assert worst.returncode == 1  # a failure outranks damage, whatever the order
    assert worst.stderr.decode().startswith(f"sdfreader: {fleet['junk']}: ")
    assert worst.stderr.decode().endswith("3 files: 1 read, 1 with damage, 1 failed\n")


def test_export_writes_one_folder_per_file(fleet: dict[str, str], tmp_path: Path) -> None:
    out = tmp_path / "out"
    password = tmp_path / "password"
    password.write_text(PASSWORD)
    done = run("export", fleet["a"], fleet["locked"], fleet["b"], "-o", str(out), "--format", "jsonl", "--quiet",
               "--password-file", str(password), "--jobs", "2")
    assert done.returncode == 0, done.stderr.decode()
    for device, rows in (("a", 2), ("locked", 1), ("b", 3)):
        manifest = json.loads((out / device / "manifest.json").read_text())
        assert manifest["source"]["path"] == fleet[device] and manifest["tables"][0]["rows_written"] == rows
    refused = run("export", fleet["a"], fleet["b"], "-o", str(tmp_path / "one.sqlite"))
    assert (refused.returncode, refused.stderr.decode()) == (
        1, f"sdfreader: {tmp_path / 'one.sqlite'}: several files export to a folder (csv, jsonl or parquet)\n")
    assert run("export", fleet["a"], "-", "-o", str(out)).returncode == 1


def test_dask_reads_one_partition_per_file_on_a_local_cluster(fleet: dict[str, str]) -> None:
    pytest.importorskip("pyarrow")
    pytest.importorskip("dask.dataframe")
    distributed = pytest.importorskip("distributed")
    import pandas as pd
    import sdfreader.dask

    files = [fleet["a"], fleet["b"]]
    frame = sdfreader.dask.read_sdf(files, "readings", columns=["value", "id"])
    assert frame.npartitions == 2 and list(frame.columns) == ["value", "id", "source_path"]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        result = client.compute(frame).result()
        total = client.compute(frame["value"].sum()).result()
    expected = [sdfreader.open(f).to_pandas("Readings", columns=["value", "id"]).assign(source_path=f) for f in files]
    expected_frame = pd.concat(expected, ignore_index=True).astype({"source_path": "string"})
    assert result.reset_index(drop=True).equals(expected_frame)
    assert total == sum(i / 2 for i in range(2)) + sum(i / 2 for i in range(3))
    with pytest.raises(ValueError, match="^read_sdf needs at least one file$"):
        sdfreader.dask.read_sdf([], "Readings")


def test_dask_unions_releases_by_name_and_sums_decimals(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    pytest.importorskip("pyarrow")
    pytest.importorskip("dask.dataframe")
    import decimal

    import pandas as pd
    import sdfreader.dask
    from test_read_many import write_release

    files = [write_release(tmp_path, "v1"), write_release(tmp_path, "v2"), write_release(tmp_path, "v3", password=PASSWORD)]
    with monkeypatch.context() as reading:  # the frame's columns come from the catalogs: no row is read
        reading.setattr(sdfreader.dask, "file_batches", lambda *a, **k: pytest.fail("rows read to make the frame"))
        frame = sdfreader.dask.read_sdf(str(tmp_path / "v*.sdf"), "Orders", passwords={files[2]: PASSWORD})
        exact = sdfreader.dask.read_sdf(files, "Orders", passwords=lambda p: PASSWORD, decimals="exact")
    assert dict(frame.dtypes.astype(str)) == {
        "id": "Int32", "note": "string", "total": "Float64", "paid": "boolean", "source_path": "string"}
    assert frame.total.sum().compute() == pytest.approx(10.5 + 0.000001 - 1.25)
    assert frame.total.mean().compute() == pytest.approx((10.5 + 0.000001 - 1.25) / 3)
    by_file = frame.groupby("source_path").total.sum().compute()
    assert by_file.to_dict() == pytest.approx({files[0]: 10.5, files[1]: 0.000001, files[2]: -1.25})
    assert frame.id.compute().tolist() == [1, 2, 70000, -3, 4]
    assert exact.total.dtype == pd.ArrowDtype(__import__("pyarrow").decimal128(21, 6))
    sums = exact.groupby("source_path").total.sum().compute()
    assert sums.to_dict() == {files[0]: decimal.Decimal("10.5"), files[1]: decimal.Decimal("0.000001"),
                              files[2]: decimal.Decimal("-1.25")}
    assert exact.compute().total.sum() == decimal.Decimal("9.250001")  # pandas sums them exactly
    skipped = sdfreader.dask.read_sdf(files, "Orders", password="wrong", on_error="skip")
    assert skipped.npartitions == 2 and len(skipped.compute()) == 3
    with pytest.raises(ValueError, match="^decimals must be one of float, exact: object$"):
        sdfreader.dask.read_sdf(files, "Orders", decimals="object")


def test_export_union_writes_one_parquet_dataset_of_every_file(tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    from test_read_many import write_release

    files = [write_release(tmp_path, "v1"), write_release(tmp_path, "v2"), write_release(tmp_path, "v3", password=PASSWORD)]
    out = tmp_path / "dataset"
    done = run("export", *files, "-o", str(out), "--format", "parquet", "--union", env={"SDFREADER_PASSWORD": PASSWORD})
    assert done.returncode == 0, done.stderr.decode()
    written = pq.read_table(out / "Orders.parquet")
    expected = sdfreader.read_many(files, "Orders", passwords=PASSWORD)
    assert written.to_pylist() == expected.to_pylist() and written.schema.names[-1] == "source_path"
    reports = json.loads(pq.ParquetFile(out / "Orders.parquet").metadata.metadata[b"sdfreader.files"])
    assert [(r["path"], r["status"], r["rows"]) for r in reports] == [(files[0], "read", 2), (files[1], "read", 1),
                                                                      (files[2], "read", 2)]
    assert done.stderr.decode().endswith("sdfreader: 3 files: 3 read, 0 with damage, 0 failed\n")

    wrong = run("export", *files, "-o", str(tmp_path / "partial"), "--format", "parquet", "--union", "--quiet",
                "--path-column", "device", "-c", "id", env={"SDFREADER_PASSWORD": "wrong"})
    assert wrong.returncode == 1
    assert wrong.stderr.decode() == (f"sdfreader: {files[2]}: InvalidPasswordError: password verification failed\n"
                                     "sdfreader: 3 files: 2 read, 0 with damage, 1 failed\n")
    assert pq.read_table(tmp_path / "partial" / "Orders.parquet").to_pydict() == {
        "id": [1, 2, 70000], "device": [files[0], files[0], files[1]]}
    refused = run("export", *files[:2], "-o", str(tmp_path / "csv"), "--union")
    assert (refused.returncode, refused.stderr.decode()) == (
        1, "sdfreader: --union writes one Parquet dataset: add --format parquet\n")
    again = run("export", *files[:2], "-o", str(out), "--format", "parquet", "--union")
    assert again.returncode == 1 and "output exists (add --overwrite to replace it)" in again.stderr.decode()


def test_each_file_can_have_its_own_password(fleet: dict[str, str], tmp_path: Path) -> None:
    w = SdfWriter()
    w.add_table("Readings", [Column("id", "int")]).add_rows([[1], [2], [3], [4]])
    other = str(tmp_path / "other.sdf")
    w.write(other, "another one", 3)
    (tmp_path / "p1").write_text(PASSWORD + "\n")
    (tmp_path / "p2").write_text("another one\n")
    done = run("info", fleet["locked"], other, fleet["a"], "--format", "json",
               "--password-file", f"{fleet['locked']}={tmp_path / 'p1'}",
               "--password-file", f"{other}={tmp_path / 'p2'}")
    assert done.returncode == 0, done.stderr.decode()
    assert [[t["rows"] for t in r["tables"]] for r in json.loads(done.stdout)] == [[1], [4], [2]]
    one = run("tables", other, "--password-file", f"{other}={tmp_path / 'p2'}")
    assert one.stdout == b"Readings\n"
    refused = run("info", fleet["a"], other, "--password-file", str(tmp_path / "p1"),
                  "--password-file", str(tmp_path / "p2"))
    assert refused.returncode == 1 and "--password-file: give one PATH for every file" in refused.stderr.decode()
