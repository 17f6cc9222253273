"""python -m qircu_records summary FILE | plot FILE [--out-dir DIR]"""
import argparse
import math
import os
import sys

import numpy as np

from . import RecordError, read_records


def summary_line(index, array):
    """The line qircu_records prints for a record: shape, count, min / mean / max / std."""
    shape = "(" + ", ".join(str(s) for s in array.shape) + ")"
    line = f"record {index}: shape {shape}, {array.size} elements"
    if array.size == 0:
        return line
    values = array.astype(np.float64).ravel()
    mean = values.sum() / values.size
    std = math.sqrt(((values - mean) ** 2).sum() / values.size)
    return line + f", min {values.min():.6g}, mean {mean:.6g}, max {values.max():.6g}, std {std:.6g}"


def plot(path, arrays, out_dir):
    """One PNG histogram per record, with the uniform or the normal density over it."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    stem = os.path.splitext(os.path.basename(path))[0]
    written = []
    for index, array in enumerate(arrays):
        values = array.astype(np.float64).ravel()
        values = values[np.isfinite(values)]
        if values.size == 0:
            continue
        fig, ax = plt.subplots(figsize=(6, 4))
        ax.hist(values, bins=200, density=True, color="#4477aa", label="record")
        if values.min() >= 0 and values.max() <= 1:
            ax.plot([0, 0, 1, 1], [0, 1, 1, 0], color="#cc3311", label="uniform density")
        else:
            x = np.linspace(values.min(), values.max(), 400)
            ax.plot(x, np.exp(-x * x / 2) / math.sqrt(2 * math.pi), color="#cc3311", label="normal density")
        ax.set_title(f"{stem}: record {index}, {array.size} elements")
        ax.legend()
        out = os.path.join(out_dir, f"{stem}_record{index}.png")
        fig.savefig(out, dpi=80)
        plt.close(fig)
        written.append(out)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m qircu_records", description=__doc__)
    parser.add_argument("command", choices=["summary", "plot"])
    parser.add_argument("file")
    parser.add_argument("--out-dir", default=".", help="where plot writes its PNGs")
    args = parser.parse_args(argv)
    try:
        arrays = read_records(args.file)
    except (OSError, RecordError) as e:
        print(f"qircu_records: {args.file}: {e}", file=sys.stderr)
        return 1
    for index, array in enumerate(arrays):
        print(summary_line(index, array))
    if args.command == "plot":
        for out in plot(args.file, arrays, args.out_dir):
            print(f"wrote {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
