"""Read and write ZAROVEDO2's n-dimensional array records with numpy.

A record is an int32 number of dimensions d, then (d > 0) d int32 sizes, then
(every size positive) the product of the sizes float32 elements; all
little-endian, records back to back, nothing else in the file.
"""
import os

import numpy as np

__all__ = ["RecordError", "read_records", "write_records", "MAX_COUNT"]

#: The most elements (and the largest extent) that the library's arrays can count.
MAX_COUNT = 2**31 - 1

_INT32 = np.dtype("<i4")
_FLOAT32 = np.dtype("<f4")


class RecordError(ValueError):
    """A record that cannot be read or written; names the record and the byte offset."""

    def __init__(self, index, offset, problem):
        super().__init__(f"record {index} at byte {offset}: {problem}")
        self.index = index
        self.offset = offset
        self.problem = problem


def _read_exact(view, position, count, dtype, index, start, what):
    size = count * dtype.itemsize
    if position + size > len(view):
        raise RecordError(
            index, start, f"{what} need {size} bytes at byte {position}, the file has {len(view) - position}"
        )
    return np.frombuffer(view, dtype=dtype, count=count, offset=position), position + size


def read_records(path):
    """The records of the file at `path`, as float32 numpy arrays of their shapes.

    Raises RecordError for a record cut short, a negative size, or more
    elements than MAX_COUNT or the file holds; OSError when the file cannot
    be read.
    """
    with open(path, "rb") as f:
        data = f.read()
    view = memoryview(data)
    arrays = []
    position = 0
    while position < len(view):
        index, start = len(arrays), position
        (dimensions,), position = _read_exact(view, position, 1, _INT32, index, start, "the number of dimensions")
        dimensions = int(dimensions)
        if dimensions <= 0:
            arrays.append(np.empty(0, dtype=np.float32))
            continue
        sizes, position = _read_exact(view, position, dimensions, _INT32, index, start, f"{dimensions} sizes")
        shape = tuple(int(s) for s in sizes)
        for axis, extent in enumerate(shape):
            if extent < 0:
                raise RecordError(index, start, f"size {extent} of dimension {axis} is negative")
        count = 1
        for extent in shape:
            count *= extent
        if count > MAX_COUNT:
            raise RecordError(index, start, f"{count} elements are more than {MAX_COUNT}")
        if count == 0:
            arrays.append(np.empty(shape, dtype=np.float32))
            continue
        values, position = _read_exact(view, position, count, _FLOAT32, index, start, f"{count} elements")
        arrays.append(values.astype(np.float32).reshape(shape))
    return arrays


def _record_bytes(index, offset, array):
    array = np.asarray(array)
    if array.ndim == 0:
        raise RecordError(index, offset, "a 0-d array has no record: its element would be lost")
    for axis, extent in enumerate(array.shape):
        if extent > MAX_COUNT:
            raise RecordError(index, offset, f"extent {extent} of dimension {axis} is more than {MAX_COUNT}")
    if array.size > MAX_COUNT:
        raise RecordError(index, offset, f"{array.size} elements are more than {MAX_COUNT}")
    head = np.array([array.ndim, *array.shape], dtype=_INT32).tobytes()
    if array.size == 0:
        return head
    return head + np.ascontiguousarray(array, dtype=_FLOAT32).tobytes()


def write_records(path, arrays):
    """Writes `arrays` (anything numpy converts to float32) to `path` as records, in order.

    Every record is checked before the file is touched: RecordError for a 0-d
    array or one whose extent or element count is above MAX_COUNT.
    """
    parts = []
    offset = 0
    for index, array in enumerate(arrays):
        part = _record_bytes(index, offset, array)
        parts.append(part)
        offset += len(part)
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "wb") as f:
        for part in parts:
            f.write(part)
    os.replace(tmp, path)
