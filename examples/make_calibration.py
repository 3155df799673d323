"""Make examples/calibration.csv: a synthetic multi-point calibration.

Nothing in it was measured.  A made-up but realistic sensor (the constants in
TRUE below: a lifetime of 58 us, quenched to about a third in air) is
"calibrated" at 6 temperatures x 7 oxygen levels (gas mixtures of 0, 1, 2, 5,
10, 15 and 20.95 % oxygen at 1013.25 hPa), and the lifetimes are those that
tevrind.calc_tau gives, with the errors of a real calibration added:

- each gas mixture's true pressure is off its nominal value by a relative
  error of 0.5 % (standard deviation; the zero gas is exact), and the file
  records the nominal value, as a calibration log would;
- each lifetime carries a relative reading noise of 0.1 %;
- the chamber's temperature wanders by 0.05 degrees about each setpoint and
  the file records it as measured.

Seeded, so the file is the same on every run:

    python examples/make_calibration.py [output.csv]
"""

import pathlib
import sys

import numpy as np

import tevrind

TRUE = tevrind.Sensor(tau0_20=58.0, ksv_20=0.0195, frac_20=0.83, m_20=0.09,
                      tc_ksv=0.0085, tc_tau0=-0.0021, tc_m=0.0004, tc_frac=-0.0012)
SETPOINTS = [5.0, 13.0, 21.0, 29.0, 37.0, 45.0]              # degrees C
OXYGEN = np.array([0.0, 1.0, 2.0, 5.0, 10.0, 15.0, 20.95])  # % of the dry gas
BAROMETRIC = 1013.25                                         # hPa
GAS_ERROR = 0.005
TAU_NOISE = 0.001
TEMP_WANDER = 0.05


def make(seed=20):
    rng = np.random.default_rng(seed)
    temp = np.repeat(SETPOINTS, len(OXYGEN)) + TEMP_WANDER * rng.standard_normal(
        len(SETPOINTS) * len(OXYGEN))
    pO2 = np.tile(OXYGEN / 100.0 * BAROMETRIC, len(SETPOINTS))
    true_pO2 = pO2 * (1.0 + GAS_ERROR * rng.standard_normal(pO2.shape))
    tau = TRUE.tau(true_pO2, temp) * (1.0 + TAU_NOISE * rng.standard_normal(pO2.shape))
    return np.round(tau, 3), np.round(temp, 2), np.round(pO2, 2)


def main(argv):
    out = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).with_name("calibration.csv"))
    tau, temp, pO2 = make()
    constants = ", ".join("%s=%g" % (n, getattr(TRUE, n)) for n in TRUE.FIELDS)
    lines = [
        "tau,temp,pO2",
        "# SYNTHETIC calibration made by examples/make_calibration.py, not measured.",
        "# tau: lifetime (us); temp: degrees C; pO2: reference partial pressure (hPa).",
        "# True sensor: " + constants + ".",
        "# Errors: 0.5 % on each mixture's pressure, 0.1 % on each lifetime.",
    ]
    lines += ["%.3f,%.2f,%.2f" % row for row in zip(tau, temp, pO2)]
    out.write_text("\n".join(lines) + "\n", encoding="ascii")


if __name__ == "__main__":
    main(sys.argv)
