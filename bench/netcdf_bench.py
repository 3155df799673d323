"""Peak memory of tevrind convert on NetCDF files: N readings, then ten times as many.

    python bench/netcdf_bench.py [--samples N] [--budget MB] [--qc]

Each conversion runs in a process of its own, which reports its peak resident
memory; the script prints both and their difference, and exits 1 when ten
times the readings take more than --budget MB more (default 150).  The files
are the synthetic glider of examples/make_glider_nc.py, made in a temporary folder.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = """
import resource, sys
from tevrind.cli import main
status = main(sys.argv[1:])
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
sys.exit(status)
"""


def peak_mib(source, output, extra):
    args = [sys.executable, "-c", CHILD, "convert", str(source), "-s",
            str(ROOT / "examples" / "sensor.json"), "--column", "phase=PHASE_DOXY",
            "--modulation", "5000", "-o", str(output), *extra]
    start = time.perf_counter()
    done = subprocess.run(args, capture_output=True, text=True, check=False)
    if done.returncode:
        sys.exit(f"convert failed: {done.stderr}")
    return int(done.stdout.split()[-1]) / 1024.0, time.perf_counter() - start


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--samples", type=int, default=500_000)
    parser.add_argument("--budget", type=float, default=150.0, help="MB (MiB) more, at most")
    parser.add_argument("--qc", action="store_true", help="with --qc")
    args = parser.parse_args(argv)
    extra = ["--qc"] if args.qc else []
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        peaks = []
        for n in (args.samples, 10 * args.samples):
            source = folder / f"glider-{n}.nc"
            subprocess.run([sys.executable, str(ROOT / "examples" / "make_glider_nc.py"),
                            str(source), "--samples", str(n)], check=True)
            mib, seconds = peak_mib(source, folder / "out.nc", extra)
            size = source.stat().st_size / 2**20
            print(f"{n:>11,} readings ({size:7.1f} MiB file): peak {mib:7.1f} MiB, "
                  f"{seconds:6.2f} s")
            peaks.append(mib)
            source.unlink()
    more = peaks[1] - peaks[0]
    print(f"ten times the readings: {more:+.1f} MiB peak memory (budget {args.budget:g})")
    return 0 if more <= args.budget else 1


if __name__ == "__main__":
    sys.exit(main())
