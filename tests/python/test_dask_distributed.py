"""The dask.distributed example gives the in-memory bits, chunk by chunk, on worker processes."""

import pathlib
import sys

import numpy as np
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
