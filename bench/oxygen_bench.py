"""How fast the oxygen-quantity ufuncs are, against what a user would otherwise write.

    build/default/venv/bin/python bench/oxygen_bench.py [--markdown]

In one run, nanoseconds per reading over a million readings (a partial
pressure, a temperature, a salinity and a sea pressure or air pressure per
reading):
  - each ufunc (its SIMD path as chosen for this CPU);
  - the same formula transcribed by hand into NumPy array operations, with
    NumPy's exp, log and log1p;
  - the floor: NumPy's own exp over the same number of readings;
and each ufunc per SIMD path, forced.  Every figure is the least CPU time of
several runs: a timing, not a test.  The transcriptions are checked against the
ufuncs to 1e-13 relative before they are timed.
"""

import argparse
import os
import time
import timeit

import numpy as np
from ufunc_bench import cpu_name

import tevrind

N = 1_000_000


def readings(n=N):
    i = np.arange(n, dtype=np.float64)
    frac = lambda a: np.fmod(i * a, 1.0)  # noqa: E731  (low-discrepancy spread)
    pO2 = 5.0 + 245.0 * frac(0.6180339887498949)
    temp = -2.0 + 42.0 * frac(0.7548776662466927)
    sal = 42.0 * frac(0.5698402909980532)
    pres = 6000.0 * frac(0.4142135623730950)
    p_atm = 950.0 + 100.0 * frac(0.3247179572447460)
    return pO2, temp, sal, pres, p_atm


# What a user writes without tevrind: the SCOR WG 142 formulas by hand (the
# same as the ufuncs', see their docstrings), with NumPy's transcendental
# functions.  Here only as the baseline of the benchmark.
def np_pH2O(temp, sal):
    T = temp + 273.15
    return 1013.25 * np.exp(24.4543 - 67.4509 * (100.0 / T) - 4.8489 * np.log(T / 100.0)
                            - 0.000544 * sal)


def np_ln_O2sol_mLL(temp, sal):
    ts = np.log1p((25.0 - 2.0 * temp) / (temp + 273.15))
    A = 2.00907 + ts * (3.22014 + ts * (4.05010 + ts * (4.94457 + ts * (-2.56847e-1
                                                                        + ts * 3.88767))))
    B = -6.24523e-3 + ts * (-7.37614e-3 + ts * (-1.03410e-2 + ts * -8.17083e-3))
    return A + sal * B + -4.88682e-7 * sal * sal


def np_O2sol(temp, sal):
    return 44.6596 * np.exp(np_ln_O2sol_mLL(temp, sal))


def np_O2_umolL(pO2, temp, sal, pres):
    e = np_ln_O2sol_mLL(temp, sal) - 0.317 * pres / (8.314 * (temp + 273.15))
    return pO2 * (44.6596 * np.exp(e)) / (0.20946 * (1013.25 - np_pH2O(temp, sal)))


def np_O2_sat(pO2, temp, sal, p_atm):
    return 100.0 * pO2 / (0.20946 * (p_atm - np_pH2O(temp, sal)))


def best(f, number=1, repeat=5):
    """The least CPU time of a call: steadier than the wall clock on a busy machine,
    where other processes take the CPU in the middle of a call."""
    return min(timeit.repeat(f, timer=time.process_time, number=number, repeat=repeat)) / number


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--markdown", action="store_true", help="print a Markdown table")
    parser.add_argument("--readings", type=int, default=N, help="default: %(default)s")
    args = parser.parse_args(argv)
    n = args.readings

    pO2, temp, sal, pres, p_atm = readings(n)
    cases = [
        ("calc_O2_umolL", tevrind.calc_O2_umolL, np_O2_umolL, (pO2, temp, sal, pres)),
        ("calc_O2_sat", tevrind.calc_O2_sat, np_O2_sat, (pO2, temp, sal, p_atm)),
        ("calc_pH2O", tevrind.calc_pH2O, np_pH2O, (temp, sal)),
        ("calc_O2sol", tevrind.calc_O2sol, np_O2sol, (temp, sal)),
    ]
    ns = lambda seconds: seconds / n * 1e9  # noqa: E731
    out = np.empty(n)
    floor = ns(best(lambda: np.exp(temp, out=out), number=3))
    paths = tevrind.simd_targets()
    chosen = tevrind.simd_target()
    rows = []
    for name, ufunc, transcription, a in cases:
        np.testing.assert_allclose(transcription(*a), ufunc(*a), rtol=1e-13)
        numpy = ns(best(lambda t=transcription, a=a: t(*a)))
        per_path = {}
        for path in paths:
            tevrind.select_simd(path)
            per_path[path] = ns(best(lambda f=ufunc, a=a: f(*a, out=out), number=3))
        tevrind.select_simd(chosen)
        rows.append((name, per_path[chosen], numpy, per_path))

    cpu = cpu_name()
    print(f"Oxygen quantities over {n:,} readings, CPU ns per reading (best of several runs)")
    print(f"CPU: {cpu}, {os.cpu_count()} cores; NumPy {np.__version__}; tevrind "
          f"{tevrind.__version__}, SIMD path {chosen}; floor: NumPy's exp, {floor:.2f} ns")
    print()
    if args.markdown:
        print("| ufunc | ufunc | NumPy transcription | speed-up | " +
              " | ".join(paths) + " |")
        print("|---|---:|---:|---:|" + "---:|" * len(paths))
        for name, ufunc_ns, numpy, per_path in rows:
            print(f"| `{name}` | {ufunc_ns:.2f} | {numpy:.2f} | {numpy / ufunc_ns:.1f}x | " +
                  " | ".join(f"{per_path[p]:.2f}" for p in paths) + " |")
        print(f"| NumPy's `exp` (floor) | | {floor:.2f} | | " + " | " * (len(paths) - 1) + "|")
    else:
        print(f"  {'':<16} {'ufunc':>8} {'NumPy':>8} {'speed-up':>9}   per SIMD path")
        for name, ufunc_ns, numpy, per_path in rows:
            print(f"  {name:<16} {ufunc_ns:8.2f} {numpy:8.2f} {numpy / ufunc_ns:8.1f}x   " +
                  ", ".join(f"{p} {v:.2f}" for p, v in per_path.items()))


if __name__ == "__main__":
    main()
