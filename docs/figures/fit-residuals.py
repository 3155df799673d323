#!/usr/bin/env python3
"""The fit of the sample calibration: its curves and its residuals.

    python docs/figures/fit-residuals.py FOLDER    # writes FOLDER/fit-residuals.png

Fits all eight constants to examples/calibration.csv, weighted as the
gas mixtures' errors ask (see the calibration guide), and draws the fit's own
plot.  Needs matplotlib (pip install tevrind[plot]).
"""

import pathlib
import sys

import matplotlib
import numpy as np

matplotlib.use("Agg")

import tevrind  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]


def main(folder):
    tau, temp, pO2 = np.loadtxt(ROOT / "examples" / "calibration.csv", delimiter=",",
                                skiprows=1, unpack=True)
    result = tevrind.fit(tau, temp, pO2, weights=1 / (0.005 * pO2 + 0.06))
    out = pathlib.Path(folder) / "fit-residuals.png"
    result.plot().savefig(out, dpi=100)
    print("wrote", out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
