"""Password-protected files: opening, refusing and reading encrypted twins of the row fixtures."""

import os

import _sdfreader
import pytest

from support.datasets import DATASETS, canonical_rows, large_table
from support.sdf_writer import (Column, SdfWriter, derive_key, encode_password, encrypt_pages,
                                write_pages)

Mode = _sdfreader.EncryptionMode
PASSWORD = "s3cret pw"
REQUIRED = "file is password-protected, password required"
TOO_LONG = "password exceeds maximum supported length"


def small_writer():
    w = SdfWriter()
    w.add_table("T", [Column("id", "int"), Column("name", "nvarchar")]).add_rows(
        [[1, "one"], [2, None]])
    return w


SMALL_ROWS = [{"id": 1, "name": "one"}, {"id": 2, "name": None}]


@pytest.mark.parametrize("mode", [2, 3, 4])
@pytest.mark.parametrize("name", sorted(DATASETS))
def test_encrypted_twin_reads_the_same_rows(dataset_file, name, mode):
    path, dataset = dataset_file(name, PASSWORD, mode)
    db = _sdfreader.SqlceDatabase(path, PASSWORD)
    assert db.get_encryption_mode() == Mode(mode)
    assert db.list_tables() == sorted(dataset.expected)
    for table, expected in dataset.expected.items():
        assert canonical_rows(db.read_table(table)) == canonical_rows(expected), table


@pytest.mark.parametrize("mode", [2, 3, 4])
def test_twin_pages_are_really_encrypted(dataset_file, mode):
    plain, _ = dataset_file("split_rows")
    encrypted, _ = dataset_file("split_rows", PASSWORD, mode)
    with open(plain, "rb") as f:
        assert b"__Sys" in f.read()
    with open(encrypted, "rb") as f:
        assert b"__Sys" not in f.read()


@pytest.mark.parametrize(("mode", "member"), [
    (0, Mode.NONE), (1, Mode.RC4_SHA1), (2, Mode.AES128_SHA1), (3, Mode.AES128_SHA256),
    (4, Mode.AES256_SHA512), (7, Mode(7)),
])
def test_mode_is_reported_without_password(write_sdf, mode, member):
    password = PASSWORD if mode in (2, 3, 4) else None
    path = write_sdf(small_writer(), password, mode)
    mode_of = _sdfreader.SqlceDatabase.get_encryption_mode_from_file(path)
    assert mode_of == member
    assert int(mode_of) == mode
    assert mode_of.name == ("???" if mode == 7 else member.name)
    probe = _sdfreader.FileProbe(path)
    size = os.path.getsize(path)
    assert (probe.encryption_mode, probe.size, probe.page_count) == (member, size, size // _sdfreader.PAGE_SIZE)


def test_the_open_policy_the_module_tells_is_what_opening_does(write_sdf):
    opened = []
    for name, member in Mode.__members__.items():
        path = write_sdf(small_writer(), PASSWORD if int(member) in (2, 3, 4) else None, int(member), f"{name}.sdf")
        try:
            _sdfreader.SqlceDatabase(path, PASSWORD) if member != Mode.NONE else _sdfreader.SqlceDatabase(path)
        except _sdfreader.UnsupportedEncryptionModeError:
            continue
        opened.append(member)
    assert _sdfreader.READABLE_ENCRYPTION_MODES == tuple(opened)
    assert _sdfreader.PASSWORD_REQUIRED_MESSAGE == REQUIRED


@pytest.mark.parametrize("mode", [0, 3, 4])
def test_empty_password_is_no_password(write_sdf, mode):
    path = write_sdf(small_writer(), PASSWORD if mode else None, mode)
    if mode == 0:
        assert _sdfreader.SqlceDatabase(path, "").get_encryption_mode() == Mode.NONE
        assert _sdfreader.SqlceDatabase(path).read_table("T") == SMALL_ROWS
        return
    for args in [(path,), (path, "")]:
        with pytest.raises(RuntimeError) as excinfo:
            _sdfreader.SqlceDatabase(*args)
        assert type(excinfo.value) is RuntimeError
        assert str(excinfo.value) == REQUIRED


@pytest.mark.parametrize("mode", [1, 2, 7])
def test_other_modes_also_require_a_password(write_sdf, mode):
    with pytest.raises(RuntimeError) as excinfo:
        _sdfreader.SqlceDatabase(write_sdf(small_writer(), None, mode))
    assert str(excinfo.value) == REQUIRED


@pytest.mark.parametrize("password", [
    "p" * 40,
    "\u20ac" * 13 + "a",  # 40 UTF-8 bytes in 14 characters
    "p\u00e4ssw\u00f6rd\u20ac\U0001F511",
], ids=["40-ascii-bytes", "40-utf8-bytes", "non-ascii"])
@pytest.mark.parametrize("mode", [2, 3, 4])
def test_accepted_passwords(write_sdf, password, mode):
    path = write_sdf(small_writer(), password, mode)
    db = _sdfreader.SqlceDatabase(path=path, password=password)
    assert db.read_table("T") == SMALL_ROWS


@pytest.mark.parametrize("password", ["p" * 41, "\u20ac" * 14], ids=["41-bytes", "42-utf8-bytes"])
@pytest.mark.parametrize("mode", [0, 1, 3, 4, 7])
def test_too_long_password_is_refused_before_the_mode(write_sdf, password, mode):
    path = write_sdf(small_writer(), password if mode in (3, 4) else None, mode)
    with pytest.raises(ValueError) as excinfo:
        _sdfreader.SqlceDatabase(path, password)
    assert type(excinfo.value) is ValueError
    assert str(excinfo.value) == TOO_LONG


@pytest.mark.parametrize(("mode", "written_with"), [(0, None), (1, None), (7, None), (2, "right")],
                         ids=["mode-0", "mode-1", "mode-7", "mode-2-wrong-password"])
def test_unsupported_mode(write_sdf, mode, written_with):
    path = write_sdf(small_writer(), written_with, mode)
    with pytest.raises(_sdfreader.UnsupportedEncryptionModeError) as excinfo:
        _sdfreader.SqlceDatabase(path, "wrong")
    assert isinstance(excinfo.value, ValueError)
    assert str(excinfo.value) == f"unsupported .sdf encryption mode: {mode}"


@pytest.mark.parametrize("wrong", ["s3cret PW", "s3cret p", "s3cret pw!", "x"])
@pytest.mark.parametrize("mode", [3, 4])
def test_wrong_password(write_sdf, mode, wrong):
    path = write_sdf(small_writer(), PASSWORD, mode)
    with pytest.raises(_sdfreader.InvalidPasswordError) as excinfo:
        _sdfreader.SqlceDatabase(path, wrong)
    assert isinstance(excinfo.value, ValueError)
    assert str(excinfo.value) == "password verification failed"


@pytest.mark.parametrize("password", [PASSWORD, "wrong"])
@pytest.mark.parametrize("mode", [3, 4])
def test_size_is_checked_before_the_password(tmp_path, mode, password):
    path = tmp_path / "odd-size.sdf"
    path.write_bytes(small_writer().build().to_bytes(PASSWORD, mode) + bytes(100))
    with pytest.raises(RuntimeError) as excinfo:
        _sdfreader.SqlceDatabase(str(path), password)
    assert type(excinfo.value) is RuntimeError
    assert str(excinfo.value) == "file size is not a multiple of page size, not a valid .sdf: " + str(path)


@pytest.mark.parametrize("mode", [3, 4])
def test_password_bytes_are_widened_one_by_one(tmp_path, mode):
    # a verifier made from the UTF-16 form of a non-ASCII password is not this file's password
    password = "p\u00e4ss"
    pages = small_writer().build().pages
    path = tmp_path / "utf16.sdf"
    write_pages(path, encrypt_pages(pages, password, mode, encoded=password.encode("utf-16-le")))
    with pytest.raises(_sdfreader.InvalidPasswordError):
        _sdfreader.SqlceDatabase(str(path), password)
    assert encode_password(password) == b"p\0\xc3\0\xa4\0s\0s\0"


def test_mode_2_key_derivation_matches_published_check():
    # the engine's mode-2 check value: password 12341234, header salt 5d e0 a2 7f
    key = derive_key(2, encode_password("12341234"), bytes.fromhex("5de0a27f"))
    assert key.hex() == "e0220961f8a7b2f125322cfd6385333d"


@pytest.mark.slow
@pytest.mark.parametrize("mode", [3, 4])
def test_encrypted_twin_of_the_large_table_reads_the_same(tmp_path, mode):
    dataset = large_table()
    encrypted = tmp_path / "encrypted.sdf"
    dataset.writer.write(encrypted, password=PASSWORD, mode=mode)
    db = _sdfreader.SqlceDatabase(str(encrypted), PASSWORD)
    assert db.get_encryption_mode() == Mode(mode)
    expected = canonical_rows(dataset.expected["Big"])
    # The same expectation the plain large-table test holds its file to.
    assert canonical_rows(db.iterate_table("Big")) == expected
