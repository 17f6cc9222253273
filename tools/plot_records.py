#!/usr/bin/env python3
"""Histograms of the n-dimensional array records in a file.

    plot_records.py FILE [--out-dir DIR]

Writes FILE's records as PNG histograms, one per record
(<stem>_record<k>.png), with the expected density drawn over each: uniform on
[0, 1] when all values lie in [0, 1], the standard normal otherwise. Prints the
same summary as qircu_records. Needs numpy and matplotlib (Debian:
python3-numpy, python3-matplotlib).
"""
import argparse
import math
import os
import struct
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def read_records(path):
    """Yields (shape, values) per record: int32 d, d int32 sizes, then the float32 elements."""
    with open(path, "rb") as f:
        while True:
            head = f.read(4)
            if not head:
                return
            if len(head) < 4:
                raise ValueError("truncated record")
            (dimensions,) = struct.unpack("<i", head)
            if dimensions <= 0:
                yield (), np.empty(0, dtype="<f4")
                continue
            raw = f.read(4 * dimensions)
            if len(raw) < 4 * dimensions:
                raise ValueError("truncated record")
            shape = struct.unpack("<%di" % dimensions, raw)
            count = math.prod(shape) if all(s > 0 for s in shape) else 0
            values = np.fromfile(f, dtype="<f4", count=count)
            if values.size < count:
                raise ValueError("truncated record")
            yield shape, values


def summary(index, shape, values):
    text = "record %d: shape (%s), %d elements" % (index, ", ".join(str(s) for s in shape), values.size)
    if values.size:
        v = values.astype(np.float64)
        text += ", min %.6g, mean %.6g, max %.6g, std %.6g" % (v.min(), v.mean(), v.max(), v.std())
    return text


def plot(index, values, out_path):
    uniform = values.size > 0 and values.min() >= 0.0 and values.max() <= 1.0
    figure, axes = plt.subplots(figsize=(6, 4))
    if uniform:
        axes.hist(values, bins=100, range=(0, 1), density=True, color="#7aa6c2", label="values")
        axes.plot([0, 1], [1, 1], color="#c0392b", label="uniform density")
        axes.set_title("record %d: uniform deviates" % index)
    else:
        axes.hist(values, bins=200, range=(-5, 5), density=True, color="#7aa6c2", label="values")
        x = np.linspace(-5, 5, 400)
        axes.plot(x, np.exp(-x * x / 2) / math.sqrt(2 * math.pi), color="#c0392b", label="standard normal density")
        axes.set_title("record %d: normal deviates" % index)
    axes.set_xlabel("value")
    axes.set_ylabel("density")
    axes.legend()
    figure.tight_layout()
    figure.savefig(out_path, dpi=80)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--out-dir", default=".", help="where the PNG files go (default: here)")
    args = parser.parse_args()
    stem = os.path.splitext(os.path.basename(args.file))[0]
    try:
        for index, (shape, values) in enumerate(read_records(args.file)):
            print(summary(index, shape, values))
            if values.size:
                out = os.path.join(args.out_dir, "%s_record%d.png" % (stem, index))
                plot(index, values, out)
                print("  histogram: %s" % out)
    except (OSError, ValueError) as error:
        print("plot_records: %s: %s" % (args.file, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
