"""tevrind: oxygen from luminescence lifetime, over arrays.

The formulas are NumPy ufuncs compiled from the same source as the tevrind C
library, so they give its results bit for bit, over arrays of any shape, at
the speed of the CPU's widest vectors:

    >>> import numpy as np, tevrind
    >>> sensor = tevrind.Sensor(tau0_20=60.0, ksv_20=0.02, frac_20=1.0, m_20=0.2,
    ...                         tc_ksv=0.0, tc_tau0=0.0, tc_m=0.0, tc_frac=0.0)
    >>> sensor.pO2(np.array([30.0, 40.0]), 20.0)
    array([50., 25.])

The ufuncs take the caller's units as long as they are consistent: lifetimes
in one time unit, pressures in one pressure unit (ksv_20 in its reciprocal),
temperatures in degrees Celsius; the oxygen quantities take pO2 in hPa.  A
Sensor records its units (Sensor.units), and tevrind.units converts.
Nothing is checked and nothing is clamped: degenerate inputs give inf, nan
or meaningless numbers, as the C functions do.
"""

import os as _os
import warnings as _warnings
from importlib.metadata import PackageNotFoundError as _NotFound
from importlib.metadata import version as _version

from . import adjust, oxygen, units
from ._core import (
    calc_ksv_20,
    calc_ksv_20_measuring,
    calc_O2_mgL,
    calc_O2_mLL,
    calc_O2_percent,
    calc_O2_percent_O2sol,
    calc_O2_sat,
    calc_O2_sat_from_umolL,
    calc_O2_umolkg,
    calc_O2_umolL,
    calc_O2_umolL_from_umolkg,
    calc_O2_umolL_sal_corrected,
    calc_O2sol,
    calc_pH2O,
    calc_pO2,
    calc_pO2_air,
    calc_pO2_from_percent,
    calc_pO2_from_sat,
    calc_pO2_from_umolL,
    calc_pO2_gain,
    calc_pO2_gain_u,
    calc_pO2_pres_corrected,
    calc_pO2_pres_uncorrected,
    calc_potential_density,
    calc_tau,
    calc_tau0_20,
    calc_tau_from_phase,
    calc_umolL_from_mgL,
    calc_umolL_from_mLL,
    select_simd,
    simd_target,
    simd_targets,
)
from .dataset import process
from .fit import Fit, FitWarning, fit
from .sensor import Sensor

try:
    __version__ = _version("tevrind")
except _NotFound:  # pragma: no cover - running from a source tree
    __version__ = "0+unknown"

__all__ = [
    "Fit",
    "FitWarning",
    "Sensor",
    "adjust",
    "calc_ksv_20",
    "calc_ksv_20_measuring",
    "calc_O2_mgL",
    "calc_O2_mLL",
    "calc_O2_percent",
    "calc_O2_percent_O2sol",
    "calc_O2_sat",
    "calc_O2_sat_from_umolL",
    "calc_O2_umolkg",
    "calc_O2_umolL",
    "calc_O2_umolL_from_umolkg",
    "calc_O2_umolL_sal_corrected",
    "calc_O2sol",
    "calc_pH2O",
    "calc_pO2",
    "calc_pO2_air",
    "calc_pO2_from_percent",
    "calc_pO2_from_sat",
    "calc_pO2_from_umolL",
    "calc_pO2_gain",
    "calc_pO2_gain_u",
    "calc_pO2_pres_corrected",
    "calc_pO2_pres_uncorrected",
    "calc_potential_density",
    "calc_tau",
    "calc_tau0_20",
    "calc_tau_from_phase",
    "calc_umolL_from_mgL",
    "calc_umolL_from_mLL",
    "fit",
    "oxygen",
    "process",
    "select_simd",
    "simd_target",
    "simd_targets",
    "units",
]

_wanted = _os.environ.get("TEVRIND_SIMD")
if _wanted and _wanted not in simd_targets():
    _warnings.warn(
        f"TEVRIND_SIMD={_wanted!r} is not available here (available: "
        f"{', '.join(simd_targets())}); using {simd_target()!r}",
        RuntimeWarning,
        stacklevel=2,
    )
