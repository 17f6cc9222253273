#!/usr/bin/env python3
"""Histograms of the n-dimensional array records in a file.

    plot_records.py FILE [--out-dir DIR]

Writes FILE's records as PNG histograms, one per record
(<stem>_record<k>.png), with the expected density drawn over each: uniform on
[0, 1] when all values lie in [0, 1], the standard normal otherwise. Prints the
same summary as qircu_records. The reading and plotting are the qircu_records
package's (python/; `pip install ./python`), used from the source tree or the
installed share/zarovedo2/python when it is not installed. Needs numpy and matplotlib (Debian: python3-numpy,
python3-matplotlib).
"""
import os
import sys

try:
    from qircu_records.__main__ import main
except ImportError:
    here = os.path.dirname(os.path.abspath(__file__))
    # The source tree's python/, or where the package installs it beside bin/.
    sys.path[:0] = [os.path.join(here, "..", "python"), os.path.join(here, "..", "share", "zarovedo2", "python")]
    from qircu_records.__main__ import main

if __name__ == "__main__":
    sys.exit(main(["plot", *sys.argv[1:]]))
