"""The dask.distributed example gives the in-memory bits, chunk by chunk, on worker processes."""

import pathlib
import sys

import pytest
from conftest import assert_same_bits

distributed = pytest.importorskip("dask.distributed")
pytest.importorskip("xarray")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
import dask_convert  # noqa: E402


def test_distributed_conversion_matches_in_memory():
    ds = dask_convert.synthetic_readings(100_003, 10_000)
    in_memory = dask_convert.SENSOR.pO2(ds.tau.values, ds.temp.values)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        result = dask_convert.convert(ds)
        assert result.pO2.data.numblocks == (11,)
        assert_same_bits(result.pO2.compute().values, in_memory, "distributed")


def test_netcdf_on_a_cluster_matches_in_memory(tmp_path):
    """The NetCDF example: read, processed and written by worker processes, same bits."""
    pytest.importorskip("netCDF4")
    import make_glider_nc as make_glider
    import xarray as xr

    import tevrind

    src, dst = tmp_path / "glider.nc", tmp_path / "out.nc"
    make_glider.glider(5000).to_netcdf(src)
    sensor = tevrind.Sensor.load(make_glider.HERE / "sensor.json")
    with xr.open_dataset(src, decode_times=False) as ds:
        want = tevrind.process(ds.load(), sensor, columns={"phase": "PHASE_DOXY"},
                               modulation=5000.0)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        dask_convert.process_file(src, dst, sensor, chunk=1000)
    with xr.open_dataset(dst, decode_times=False) as got:
        for name in ("PPOX_DOXY", "MOLAR_DOXY", "DOXY"):
            assert_same_bits(got[name].values, want[name].values, name)
