"""Make the synthetic instrument files: a logger export and a factory calibration.

SYNTHETIC: nothing in these files was measured.  They are laid out as an
optode's own software lays out its files, so that the examples and tests can
show tevrind reading such files as they come:

- ``instrument_export.csv``: a day of readings in a lake, one every ten
  minutes, with the instrument's column names (``Phase [deg]`` at a
  modulation frequency of 5000 Hz, ``Temp [degC]``), ``;`` between fields and
  decimal commas.  Its comment lines give the two-point calibration made
  before the deployment: the phase in a zero-oxygen solution and in
  air-saturated water, with their temperatures and the air pressure.
- ``instrument_calibration.csv``: a multi-point calibration as a maker's
  calibration sheet gives it: phases at 4 temperatures x 6 oxygen levels,
  the reference as a concentration in fresh water (``O2 [umol/L]``).

The sensor behind them is the sample sensor (examples/sensor.json), aged:
its unquenched lifetime 2 % shorter and its quenching constant 3 % larger,
which the two-point calibration corrects.  Phase noise 0.01 deg, temperature
resolution 0.01 degC.  Seeded, so the files are the same on every run:

    python examples/make_instrument_export.py [FOLDER]
"""

import pathlib
import sys

import numpy as np

import tevrind

HERE = pathlib.Path(__file__).resolve().parent
SEED = 15
MODULATION = 5000.0  # Hz
PHASE_NOISE = 0.01  # deg
P_ATM = 1008.6  # hPa, the day's air pressure
FACTORY = tevrind.Sensor.load(HERE / "sensor.json")
AGED = tevrind.Sensor(**{**{n: getattr(FACTORY, n) for n in FACTORY.FIELDS},
                         "tau0_20": 0.98 * FACTORY.tau0_20, "ksv_20": 1.03 * FACTORY.ksv_20})
HEADER = "# SYNTHETIC DATA, made by examples/make_instrument_export.py (seed {seed}); not measured"


def phase(sensor, pO2, temp, rng):
    """The phase [deg] that sensor reads at pO2 [hPa] and temp, with noise."""
    tau_s = sensor.tau(pO2, temp) * 1e-6
    clean = np.degrees(np.arctan(2.0 * np.pi * MODULATION * tau_s))
    return clean + PHASE_NOISE * rng.standard_normal(np.shape(clean))


def comma(x, digits):
    return f"{x:.{digits}f}".replace(".", ",")


def export(rng):
    """(lines of the logger export, the two-point calibration's values)."""
    zero_temp, air_temp = 20.1, 20.3
    zero = float(phase(AGED, 0.0, zero_temp, rng))
    air_pO2 = float(tevrind.calc_pO2_from_sat(100.0, air_temp, 0.0, P_ATM))
    air = float(phase(AGED, air_pO2, air_temp, rng))
    hours = np.arange(0.0, 24.0, 1.0 / 6.0)
    temp = 12.0 + 3.0 * np.sin(2.0 * np.pi * (hours - 9.0) / 24.0)
    # Photosynthesis by day, respiration by night: 85 to 115 % saturation.
    sat = 100.0 + 15.0 * np.sin(2.0 * np.pi * (hours - 10.0) / 24.0)
    pO2 = tevrind.calc_pO2_from_sat(sat, temp, 0.0, P_ATM)
    temp = np.round(temp + 0.005 * rng.standard_normal(temp.shape), 2)
    ph = phase(AGED, pO2, temp, rng)
    lines = [
        HEADER.format(seed=SEED),
        "# Instrument: optode logger, serial 0000 (fictitious); modulation frequency 5000 Hz",
        f"# Two-point calibration before deployment: zero-oxygen solution phase "
        f"{comma(zero, 3)} deg at {comma(zero_temp, 1)} degC; air-saturated water phase "
        f"{comma(air, 3)} deg at {comma(air_temp, 1)} degC, air pressure "
        f"{comma(P_ATM, 1)} hPa",
        "Date;Time;Phase [deg];Temp [degC];Amplitude [mV]",
    ]
    for h, p, t in zip(hours, ph, temp):
        minutes = int(round(h * 60))
        lines.append(f"2024-06-12;{minutes // 60:02d}:{minutes % 60:02d}:00;{comma(p, 3)};"
                     f"{comma(t, 2)};{comma(float(rng.uniform(310, 330)), 1)}")
    return lines, {"zero": (round(zero, 3), zero_temp), "air": (round(air, 3), air_temp, P_ATM)}


def calibration(rng):
    """Lines of the multi-point calibration sheet, references in umol/L."""
    temps = [5.0, 15.0, 25.0, 35.0]
    percent = np.array([0.0, 2.0, 5.0, 10.0, 15.0, 20.95])  # % O2 of the dry gas
    lines = [HEADER.format(seed=SEED), "Temp [degC],Phase [deg],O2 [umol/L]"]
    for t in temps:
        pO2 = tevrind.calc_pO2_from_percent(percent, t, 0.0, 1013.25)
        umolL = tevrind.calc_O2_umolL(pO2, t, 0.0, 0.0)
        ph = phase(FACTORY, pO2, t, rng)
        for p, c in zip(ph, umolL):
            lines.append(f"{t:.2f},{p:.3f},{c:.2f}")
    return lines


def main(argv):
    folder = pathlib.Path(argv[1]) if len(argv) > 1 else HERE
    rng = np.random.default_rng(SEED)
    lines, points = export(rng)
    (folder / "instrument_export.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    (folder / "instrument_calibration.csv").write_text(
        "\n".join(calibration(rng)) + "\n", encoding="utf-8")
    print(f"two-point calibration: --zero {points['zero'][0]},{points['zero'][1]} "
          f"--air {points['air'][0]},{points['air'][1]},{points['air'][2]}")


if __name__ == "__main__":
    main(sys.argv)
