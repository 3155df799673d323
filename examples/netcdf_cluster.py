"""Oxygen for a NetCDF file of optode phases on a dask.distributed cluster, with tevrind.process.

The file is opened lazily in chunks; tevrind.process adds PPOX_DOXY, MOLAR_DOXY
and DOXY (with their CF attributes and provenance) without computing anything;
writing the result runs the ufuncs chunk by chunk on the cluster's workers, so
memory stays at a few chunks per worker however long the record is.  Here a
LocalCluster on this machine; pass a scheduler address to use a real cluster.

    python examples/make_glider.py glider.nc --samples 1000000
    python examples/netcdf_cluster.py glider.nc out.nc
    python examples/netcdf_cluster.py glider.nc out.nc --scheduler tcp://host:8786

(glider.nc, made by make_glider.py, is synthetic.)
"""

import argparse
import pathlib
import time

import xarray as xr

import tevrind

HERE = pathlib.Path(__file__).resolve().parent


def process_file(src, dst, sensor, *, chunk=100_000):
    """Read src in chunks of chunk readings, add the oxygen variables, write dst."""
    with xr.open_dataset(src, chunks={"TIME": chunk}, decode_times=False) as ds:
        out = tevrind.process(ds, sensor, columns={"phase": "PHASE_DOXY"}, modulation=5000.0,
                              command=f"examples/netcdf_cluster.py {src} {dst}")
        out.to_netcdf(dst)
    return out


def main(argv=None):
    from dask.distributed import Client, LocalCluster

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--chunk", type=int, default=100_000, help="readings per chunk")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args(argv)

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1))
    with client:
        sensor = tevrind.Sensor.load(HERE / "sensor.json")
        start = time.perf_counter()
        out = process_file(args.src, args.dst, sensor, chunk=args.chunk)
        print(f"{out.sizes['TIME']} readings in {out.DOXY.data.numblocks[0]} chunks on "
              f"{len(client.scheduler_info()['workers'])} workers: "
              f"{time.perf_counter() - start:.2f} s")


if __name__ == "__main__":
    main()
