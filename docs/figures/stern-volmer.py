#!/usr/bin/env python3
"""Draws the demo sensor's Stern-Volmer plot from tevrind's own results.

    python docs/figures/stern-volmer.py FOLDER     # writes FOLDER/stern-volmer.png

tau0/tau against pO2 at a few temperatures, from the forward model
(calc_tau) over a sweep of pressures.  The single-site Stern-Volmer line of
the same ksv at 20 degrees is drawn for comparison: the two-site model bends
away from it as the second, less quenched, site keeps its light.  Needs
matplotlib (pip install tevrind[plot]).
"""

import pathlib
import sys

import matplotlib
import numpy as np

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import tevrind  # noqa: E402

# The demo host's sample sensor, calibrated as the demo calibrates it.
SENSOR = tevrind.Sensor(frac_20=0.83, m_20=0.09, tc_ksv=0.0085, tc_tau0=-0.0021, tc_m=0.0004,
                        tc_frac=0.0)
SENSOR.calibrate_zero(tau0=58.2, temp=24.6)
SENSOR.calibrate(tau=21.0, pO2=212.3, temp=22.0)

TEMPERATURES = [5.0, 20.0, 35.0]
MAX_PO2 = 1000.0  # hPa


def main(out):
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=110)
    p = np.linspace(0.0, MAX_PO2, 400)
    for temp, colour in zip(TEMPERATURES, ["tab:blue", "tab:green", "tab:red"]):
        ax.plot(p, SENSOR.tau(0.0, temp) / SENSOR.tau(p, temp), color=colour,
                label="two-site model, %g °C" % temp)
    ax.plot([0.0, MAX_PO2], [1.0, 1.0 + SENSOR.ksv_20 * MAX_PO2], "k--", linewidth=1,
            label="single site, same ksv, 20 °C")
    ratio = SENSOR.tau(0.0, 22.0) / 21.0
    ax.plot([212.3], [ratio], "ko", markersize=4)
    ax.annotate("calibration point (22 °C)", (212.3, ratio),
                textcoords="offset points", xytext=(8, -12), fontsize=8)
    ax.set_xlim(0, MAX_PO2)
    ax.set_ylim(bottom=1.0)
    ax.set_xlabel("pO2 [hPa]")
    ax.set_ylabel("tau0 / tau")
    ax.set_title("Stern-Volmer plot of the demo sensor (ksv_20 = %.5f 1/hPa)" % SENSOR.ksv_20)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    fig.savefig(out)
    print("wrote", out)


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "stern-volmer.png")
