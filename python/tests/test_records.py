"""The record format from Python: round trips, validation, the command line,
and agreement with the library's own reader and writer."""
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import qircu_records
from qircu_records import RecordError, read_records, write_records
from qircu_records.__main__ import main

# The library's record copier (qircu_records --copy IN OUT), when the tests run from a build.
CPP_RECORDS = os.environ.get("QIRCU_RECORDS_EXECUTABLE")


def record(dimensions, sizes=(), values=()):
    return struct.pack(f"<i{len(sizes)}i", dimensions, *sizes) + struct.pack(f"<{len(values)}f", *values)


def test_round_trip_keeps_shapes_values_and_order(tmp_path):
    arrays = [
        np.arange(24, dtype=np.float32).reshape(2, 3, 4),
        np.array([np.inf, -np.inf, -0.0, 1e-45], dtype=np.float32),
        np.empty((3, 0), dtype=np.float32),
        np.linspace(-1, 1, 7),  # float64 in, float32 out
    ]
    path = tmp_path / "r.bin"
    write_records(path, arrays)
    back = read_records(path)
    assert [a.shape for a in back] == [(2, 3, 4), (4,), (3, 0), (7,)]
    assert all(a.dtype == np.float32 for a in back)
    for a, b in zip(arrays, back):
        np.testing.assert_array_equal(np.asarray(a, dtype=np.float32), b)
    assert np.signbit(back[1][2])


def test_layout_is_the_library_s(tmp_path):
    path = tmp_path / "r.bin"
    write_records(path, [np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32)])
    assert path.read_bytes() == record(2, (2, 3), (1, 2, 3, 4, 5, 6))


@pytest.mark.parametrize(
    "raw, expected_shapes",
    [
        (record(0), [(0,)]),
        (record(-3), [(0,)]),
        (record(2, (2, 0)), [(2, 0)]),
        (record(1, (2,), (1, 2)) + record(0) + record(1, (1,), (3,)), [(2,), (0,), (1,)]),
        (b"", []),
    ],
)
def test_records_without_elements_and_back_to_back(tmp_path, raw, expected_shapes):
    path = tmp_path / "r.bin"
    path.write_bytes(raw)
    assert [a.shape for a in read_records(path)] == expected_shapes


@pytest.mark.parametrize(
    "raw, index, offset, words",
    [
        (record(1, (2,), (1, 2)) + b"\x01\x00", 1, 16, "number of dimensions"),
        (record(3, (2, 2)), 0, 0, "3 sizes"),
        (record(2, (2, 3), (1, 2, 3, 4, 5)), 0, 0, "6 elements"),
        (record(1, (4,), (1, 2, 3, 4)) + record(2, (3, -1)), 1, 24, "negative"),
        (record(2, (65536, 65536)), 0, 0, "more than 2147483647"),
        (record(1, (2147483647,)), 0, 0, "2147483647 elements need"),
    ],
)
def test_damaged_files_name_the_record_and_offset(tmp_path, raw, index, offset, words):
    path = tmp_path / "r.bin"
    path.write_bytes(raw)
    with pytest.raises(RecordError) as caught:
        read_records(path)
    assert caught.value.index == index
    assert caught.value.offset == offset
    assert words in str(caught.value)
    assert f"record {index} at byte {offset}" in str(caught.value)


def test_writer_refuses_what_the_format_cannot_hold_and_leaves_the_file(tmp_path):
    path = tmp_path / "r.bin"
    write_records(path, [np.ones(3)])
    before = path.read_bytes()
    with pytest.raises(RecordError, match="record 1 at byte 16: a 0-d array"):
        write_records(path, [np.ones(2), np.float32(1)])
    assert path.read_bytes() == before


def test_summary_command(tmp_path, capsys):
    path = tmp_path / "r.bin"
    write_records(path, [np.array([0, 1, 2, 3], dtype=np.float32).reshape(2, 2), np.empty(0)])
    assert main(["summary", str(path)]) == 0
    assert capsys.readouterr().out == (
        "record 0: shape (2, 2), 4 elements, min 0, mean 1.5, max 3, std 1.11803\n" "record 1: shape (0), 0 elements\n"
    )


def test_summary_of_a_damaged_file_fails_with_the_reason(tmp_path, capsys):
    path = tmp_path / "r.bin"
    path.write_bytes(record(1, (5,), (1, 2)))
    assert main(["summary", str(path)]) == 1
    assert "record 0 at byte 0" in capsys.readouterr().err


def test_plot_command_writes_one_picture_per_record(tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "r.bin"
    rng = np.random.default_rng(1)
    write_records(path, [rng.random(1000), rng.standard_normal(1000)])
    assert main(["plot", str(path), "--out-dir", str(tmp_path)]) == 0
    assert (tmp_path / "r_record0.png").stat().st_size > 0
    assert (tmp_path / "r_record1.png").stat().st_size > 0


def test_module_runs_as_a_program(tmp_path):
    path = tmp_path / "r.bin"
    write_records(path, [np.ones(2)])
    out = subprocess.run([sys.executable, "-m", "qircu_records", "summary", str(path)], capture_output=True, text=True)
    assert out.returncode == 0
    assert out.stdout.startswith("record 0: shape (2), 2 elements")


@pytest.mark.skipif(not CPP_RECORDS, reason="QIRCU_RECORDS_EXECUTABLE names the library's record tool")
def test_the_library_reads_and_rewrites_what_python_writes(tmp_path):
    arrays = [np.arange(12, dtype=np.float32).reshape(3, 4), np.array([np.nan, -0.0], dtype=np.float32), np.empty((2, 0))]
    written = tmp_path / "python.bin"
    copied = tmp_path / "library.bin"
    write_records(written, arrays)
    summary = subprocess.run([CPP_RECORDS, str(written)], capture_output=True, text=True, check=True).stdout
    assert summary.splitlines()[0] == "record 0: shape (3, 4), 12 elements, min 0, mean 5.5, max 11, std 3.45205"
    subprocess.run([CPP_RECORDS, "--copy", str(written), str(copied)], check=True)
    assert copied.read_bytes() == written.read_bytes()
    back = read_records(copied)
    assert np.isnan(back[1][0]) and np.signbit(back[1][1])


@pytest.mark.skipif(not CPP_RECORDS, reason="QIRCU_RECORDS_EXECUTABLE names the library's record tool")
def test_the_library_refuses_what_python_refuses(tmp_path):
    path = tmp_path / "cut.bin"
    path.write_bytes(record(2, (2, 3), (1, 2, 3)))
    out = subprocess.run([CPP_RECORDS, str(path)], capture_output=True, text=True)
    assert out.returncode == 1 and "truncated" in out.stderr
    with pytest.raises(RecordError):
        read_records(path)
