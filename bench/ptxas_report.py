#!/usr/bin/env python3
"""Registers, stack frame and spills of every library kernel, from ptxas.

    bench/ptxas_report.py [--arch 75]

Compiles the units of src/ with nvcc for one architecture, once as plain
relocatable device code (ptxas reports per unit) and once with device
link-time optimisation (ptxas reports at the device link), and prints a table
per build. Run from the repository's top folder.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
    return result.stdout + result.stderr


def demangle(names):
    if not names or shutil.which("c++filt") is None:
        return {n: n for n in names}
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout.split("\n")
    return dict(zip(names, out))


def kernels(report):
    """(mangled name, registers, stack, spill stores, spill loads) of each entry function."""
    rows, entry, properties = [], None, None
    for line in report.splitlines():
        m = re.search(r"Compiling entry function '([^']+)'", line)
        if m:
            entry, properties = m.group(1), None
            continue
        m = re.search(r"Function properties for (\S+)", line)
        if m:
            properties = m.group(1)
            continue
        m = re.search(r"(\d+) bytes stack frame, (\d+) bytes spill stores, (\d+) bytes spill loads", line)
        if m and properties == entry and entry is not None:
            frame = tuple(int(g) for g in m.groups())
            continue
        m = re.search(r"Used (\d+) registers", line)
        if m and entry is not None:
            rows.append((entry, int(m.group(1))) + (frame if properties == entry else (0, 0, 0)))
            entry = None
    return rows


def table(title, rows):
    names = demangle([r[0] for r in rows])
    print("\n%s" % title)
    print("| kernel | registers | stack bytes | spill stores | spill loads |")
    print("|---|---|---|---|---|")
    for name, registers, stack, stores, loads in sorted(rows, key=lambda r: names[r[0]]):
        print("| `%s` | %d | %d | %d | %d |" % (names[name], registers, stack, stores, loads))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", default="75", help="compute capability, default 75")
    args = parser.parse_args()
    nvcc = shutil.which("nvcc") or "/usr/local/cuda/bin/nvcc"
    units = sorted(u for u in glob.glob("src/*.cu") if not u.endswith("main.cu"))
    flags = ["-std=c++17", "-O3", "-DQIRCU_BACKEND_CUDA=1", "-Isrc", "-rdc=true"]
    with tempfile.TemporaryDirectory() as tmp:
        plain = ""
        for unit in units:
            out = os.path.join(tmp, os.path.basename(unit) + ".o")
            plain += run([nvcc] + flags + ["-arch=sm_" + args.arch, "-Xptxas", "-v", "-c", unit, "-o", out])
        table("Without device LTO (sm_%s)" % args.arch, kernels(plain))
        objects = []
        for unit in units:
            out = os.path.join(tmp, "lto_" + os.path.basename(unit) + ".o")
            run([nvcc] + flags + ["-gencode", "arch=compute_%s,code=lto_%s" % (args.arch, args.arch), "-c", unit,
                                  "-o", out])
            objects.append(out)
        linked = run([nvcc, "-dlink", "-dlto", "-arch=sm_" + args.arch, "-Xptxas", "-v"] + objects +
                     ["-o", os.path.join(tmp, "linked.o")])
        table("With device LTO (sm_%s, at the device link)" % args.arch, kernels(linked))


if __name__ == "__main__":
    main()
