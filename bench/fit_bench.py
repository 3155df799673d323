"""Time of tevrind.fit on a 40-point calibration (5 temperatures x 8 oxygen
levels, all eight constants free, 0.1 % lifetime noise).

A benchmark, not a test: it prints the timing and checks nothing.

    python bench/fit_bench.py [repeats]
"""

import statistics
import sys
import time

import numpy as np

import tevrind


def main(argv):
    repeats = int(argv[1]) if len(argv) > 1 else 50
    sensor = tevrind.Sensor(tau0_20=58.0, ksv_20=0.0195, frac_20=0.83, m_20=0.09,
                            tc_ksv=0.0085, tc_tau0=-0.0021, tc_m=0.0004, tc_frac=-0.0012)
    temp = np.repeat([5.0, 15.0, 25.0, 35.0, 45.0], 8)
    pO2 = np.tile([0.0, 5.0, 10.0, 20.0, 50.0, 100.0, 150.0, 210.0], 5)
    rng = np.random.default_rng(1)
    tau = sensor.tau(pO2, temp) * (1 + 0.001 * rng.standard_normal(pO2.shape))

    result = tevrind.fit(tau, temp, pO2)  # warm-up
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        tevrind.fit(tau, temp, pO2)
        times.append(time.perf_counter() - start)
    print("fit of %d points, 8 free constants: median %.2f ms, min %.2f ms over %d runs "
          "(%d evaluations of the residuals)" % (
              len(tau), 1e3 * statistics.median(times), 1e3 * min(times), repeats, result.nfev))


if __name__ == "__main__":
    main(sys.argv)
