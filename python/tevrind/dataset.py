"""A deployment's dataset in, oxygen out: the ufuncs over an xarray Dataset, lazily.

``process(ds, sensor, ...)`` adds PPOX_DOXY [hPa], MOLAR_DOXY [umol/L] and
DOXY [umol/kg] (with ``qc=True`` DOXY_QC, with an adjustment DOXY_ADJUSTED and
its flags and uncertainty) to a Dataset whose variables have the OceanGliders
and Argo names, with their CF attributes and what was done to get them.  For a
Dataset backed by Dask nothing is computed until asked: every step runs on the
chunks as they come.

The order of the steps is fixed: calibration equation (the sensor's own
temperature) -> pressure effect -> response time -> gain -> the oxygen
quantities (the water's temperature and salinity, SCOR WG 142) -> QC.
"""

from __future__ import annotations

import datetime
import json
import math
import re
from collections.abc import Mapping
from typing import Any

import numpy as np

from ._core import calc_O2_umolL, calc_pO2, calc_tau_from_phase
from .errors import InputError
from .io import _attrs
from .oxygen import umolkg
from .sensor import Sensor


class DatasetError(InputError, ValueError):
    """A dataset that cannot be processed as asked: the message names the
    dataset and the variable (or the option)."""


#: The quantities read from a dataset, and the variable names looked for when
#: none is given (the OceanGliders/Argo names first).
DEFAULT_NAMES: dict[str, tuple[str, ...]] = {
    "tau": (),
    "phase": (),
    "temp": ("TEMP_DOXY", "temp"),
    "water_temp": ("TEMP",),
    "sal": ("PSAL",),
    "pres": ("PRES",),
    "time": ("TIME",),
    "profile": (),
}

#: The units attributes accepted for each quantity read, in the unit tevrind reads it in.
_DEGC = {"degC", "degree_Celsius", "degrees_Celsius", "degree_C", "degrees_C", "deg_C",
         "Celsius", "celsius", "°C", "C"}
ACCEPTED_UNITS: dict[str, tuple[str, set[str]]] = {
    "phase": ("degree", {"degree", "degrees", "deg", "degree_angle", "arc_degree", "°"}),
    "temp": ("degC", _DEGC),
    "water_temp": ("degC", _DEGC),
    "pres": ("dbar", {"dbar", "decibar", "decibars", "dBar"}),
    "sal": ("PSS-78", {"1", "psu", "PSU", "PSS-78", "pss-78", "PSS78", "0.001", "1e-3", ""}),
}
_TIME_UNITS = {"s": "s", "sec": "s", "second": "s", "seconds": "s", "ms": "ms",
               "millisecond": "ms", "milliseconds": "ms", "us": "us", "µs": "us", "μs": "us",
               "usec": "us", "microsecond": "us", "microseconds": "us", "ns": "ns",
               "nanosecond": "ns", "nanoseconds": "ns"}
_PER_SECOND = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9}

#: Defaults of the oxygen quantities' inputs that a dataset may lack.
DEFAULT_PRES = 0.0  # sea pressure [dbar]: at the surface

SCOR_WG_142 = (
    "SCOR WG 142 (Bittig et al. 2018, doi:10.3389/fmars.2017.00429): PPOX_DOXY -> umol/L "
    "against the Garcia & Gordon (1992) solubility at 1013.25 hPa, with the water vapour "
    "of Weiss & Price (1980) and the hydrostatic term exp(Vm*P/(R*T)) at the water's "
    "temperature, salinity and sea pressure; umol/kg with the EOS-80 potential density "
    "at 0 dbar")
CALIBRATION_EQUATION = (
    "two-site Stern-Volmer law with linear temperature laws about 20 degC "
    "(tevrind calc_pO2), at the sensor's temperature")


def _sensor_units(sensor: Sensor) -> dict[str, str]:
    return dict(getattr(sensor, "units", None) or {"tau": "us", "pO2": "hPa"})


#: hPa per unit of pressure, for a sensor that keeps its pO2 in another unit.
_HPA_PER = {"hPa": 1.0, "mbar": 1.0, "kPa": 10.0, "Pa": 0.01, "atm": 1013.25,
            "Torr": 1013.25 / 760.0, "mmHg": 1.33322387415}


def _to_hPa(values: Any, unit: str) -> Any:
    """pO2 in the sensor's unit -> hPa (unchanged when it is hPa)."""
    if unit not in _HPA_PER:
        raise DatasetError(f"sensor: pO2 unit {unit!r} is not one of {', '.join(_HPA_PER)}")
    return values if unit == "hPa" else values * _HPA_PER[unit]


def _tau_from_phase(phase: Any, modulation: float, tau_unit: str) -> Any:
    """Lifetime in the sensor's unit from a phase angle [degree] at modulation [Hz]."""
    return calc_tau_from_phase(phase, modulation / _PER_SECOND[_TIME_UNITS[tau_unit]])


def _seconds(time: Any, source: str, name: str) -> Any:
    """A time variable as seconds (any 'UNIT since ...' or datetime64)."""
    if np.issubdtype(time.dtype, np.datetime64):
        return time
    units = str(time.attrs.get("units", "seconds since"))
    m = re.match(r"\s*(\w+)\s+since\b", units)
    factors = {"seconds": 1.0, "second": 1.0, "s": 1.0, "minutes": 60.0, "minute": 60.0,
               "hours": 3600.0, "hour": 3600.0, "h": 3600.0, "days": 86400.0, "day": 86400.0,
               "d": 86400.0}
    if not m or m.group(1) not in factors:
        raise DatasetError(f"{source}: variable {name!r} has units {units!r}; the response "
                           f"time needs 'seconds since ...' (or minutes, hours, days)")
    factor = factors[m.group(1)]
    return time if factor == 1.0 else time * factor


def _variables(ds: Any, columns: Mapping[str, str], source: str) -> dict[str, str]:
    """quantity -> variable name, for the quantities the dataset has."""
    unknown = [q for q in columns if q not in DEFAULT_NAMES]
    if unknown:
        raise DatasetError(f"{source}: no quantity {unknown[0]!r}; the quantities are "
                           f"{', '.join(DEFAULT_NAMES)}")
    found = {}
    for quantity, defaults in DEFAULT_NAMES.items():
        if quantity in columns:
            name = columns[quantity]
            if name not in ds.variables:
                raise DatasetError(f"{source}: no variable {name!r} (given for {quantity}); "
                                   f"the variables are {', '.join(map(str, ds.variables))}")
            found[quantity] = name
        else:
            name = next((n for n in defaults if n in ds.variables), None)
            if name is not None:
                found[quantity] = name
    if ("tau" in found) == ("phase" in found):
        raise DatasetError(f"{source}: give the sensor's lifetime or its phase angle as "
                           f"--column tau=VARIABLE or --column phase=VARIABLE (one of them)")
    if "temp" not in found:
        raise DatasetError(f"{source}: no variable TEMP_DOXY or temp for the sensor's "
                           f"temperature; give --column temp=VARIABLE")
    return found


def _check_units(ds: Any, found: dict[str, str], tau_unit: str, source: str) -> None:
    for quantity, name in found.items():
        units = ds[name].attrs.get("units")
        if units is None:
            continue
        units = str(units).strip()
        if quantity == "tau":
            ok = _TIME_UNITS.get(units) == _TIME_UNITS.get(tau_unit, tau_unit)
            expected = f"the sensor's lifetime unit, {tau_unit}"
        elif quantity in ACCEPTED_UNITS:
            unit, accepted = ACCEPTED_UNITS[quantity]
            ok = units in accepted
            expected = unit
        else:
            continue
        if not ok:
            raise DatasetError(f"{source}: variable {name!r} has units {units!r}, which "
                               f"contradicts --column {quantity}={name}: {quantity} is read "
                               f"in {expected}")


def _check_dims(ds: Any, found: dict[str, str], main: str, source: str) -> None:
    dims = ds[main].dims
    for quantity, name in found.items():
        extra = [d for d in ds[name].dims if d not in dims]
        if extra:
            raise DatasetError(
                f"{source}: variable {name!r} ({quantity}) has dimensions "
                f"({', '.join(map(str, ds[name].dims))}), which do not line up with "
                f"{main!r}'s ({', '.join(map(str, dims))})")


def _number_text(value: float) -> str:
    return repr(float(value))


def process(ds: Any, sensor: Sensor, *, columns: Mapping[str, str] | None = None,
            modulation: float | None = None, sal: float | None = None,
            pres: float | None = None, pressure_effect: tuple[float, float] | None = None,
            response_time: tuple[float, float] | None = None, adjustment: Any = None,
            qc: bool = False, source: str = "dataset", command: str | None = None) -> Any:
    """ds with the oxygen variables added; lazy when ds is backed by Dask.

    columns maps quantities (tau or phase, temp, water_temp, sal, pres, time,
    profile) to variable names; without it the OceanGliders/Argo names are
    used (TEMP_DOXY or temp for the sensor's temperature, TEMP, PSAL, PRES,
    TIME).  A phase [degree] needs modulation [Hz].  sal and pres stand for
    every reading where the dataset has no such variable.  pressure_effect is
    (coef, temp_coef), response_time (tau [s], tau_per_degree [s/degC]);
    adjustment is a gain with ``apply(pO2, time)``.

    Every input variable, dimension and attribute is kept; a ``history``
    line is appended (command, or this call).  Raises DatasetError naming
    source and the variable for a missing variable, dimensions that do not
    line up, units that contradict the quantity, or an output name the input
    already has.
    """
    from . import __version__

    columns = dict(columns or {})
    units = _sensor_units(sensor)
    found = _variables(ds, columns, source)
    _check_units(ds, found, units["tau"], source)
    main = found.get("tau", found.get("phase"))
    _check_dims(ds, found, main, source)
    if "phase" in found and modulation is None:
        raise DatasetError(f"{source}: the phase {found['phase']!r} needs --modulation HZ")
    for given, quantity in ((sal, "sal"), (pres, "pres")):
        if given is not None and quantity in found:
            raise DatasetError(f"{source}: both a variable {found[quantity]!r} and "
                               f"--{quantity} given for {quantity}; use one")
    oxygen = "sal" in found or sal is not None
    adjusted = adjustment is not None and oxygen
    if adjustment is not None and not oxygen:
        raise DatasetError(f"{source}: an adjustment needs the salinity (PSAL or --sal) for "
                           f"DOXY_ADJUSTED")
    names = ["PPOX_DOXY"] + (["MOLAR_DOXY", "DOXY"] if oxygen else [])
    names += ["DOXY_QC"] if qc and oxygen else []
    names += ["DOXY_ADJUSTED", "DOXY_ADJUSTED_ERROR"] if adjusted else []
    names += ["DOXY_ADJUSTED_QC"] if adjusted and qc else []
    if qc and not oxygen:
        raise DatasetError(f"{source}: --qc flags DOXY, which needs the salinity (PSAL or --sal)")
    clash = [n for n in names if n in ds.variables]
    if clash:
        raise DatasetError(f"{source}: the input already has a variable {clash[0]!r}, which "
                           f"tevrind adds")

    get = {q: ds[n] for q, n in found.items()}
    dims = ds[main].dims
    temp = get["temp"]
    water_temp = get.get("water_temp", temp)
    S = get.get("sal", sal)
    P = get.get("pres", DEFAULT_PRES if pres is None else pres)
    corrections = []

    # calibration equation -> pressure effect -> response time -> gain
    if "phase" in found:
        tau = _tau_from_phase(get["phase"], modulation, units["tau"])
    else:
        tau = get["tau"]
    pO2 = _to_hPa(calc_pO2(tau, temp, *sensor.values()), units["pO2"])
    if pressure_effect is not None:
        from . import adjust

        coef, temp_coef = pressure_effect
        pO2 = adjust.pressure_effect(pO2, P, water_temp, coef=coef, temp_coef=temp_coef)
        corrections.append(f"pressure effect: PPOX_DOXY*(1 + (temp_coef*t + coef)*P/1000) "
                           f"with coef={_number_text(coef)}, temp_coef={_number_text(temp_coef)} "
                           f"per degC, t the water's temperature, P the sea pressure in dbar")
    if response_time is not None:
        pO2 = _response_time(pO2, get, found, response_time, water_temp, source)
        tau_s, per_degree = response_time
        corrections.append(f"response time: first-order lag undone (Bittig et al. 2014), "
                           f"tau={_number_text(tau_s)} s + {_number_text(per_degree)} s/degC "
                           f"*(t - 20), t the water's temperature, time from {found['time']!r}")
    pO2 = pO2.transpose(*dims)
    out = {"PPOX_DOXY": pO2}
    if oxygen:
        umolL = calc_O2_umolL(pO2, water_temp, S, P)
        out["MOLAR_DOXY"] = umolL.transpose(*dims)
        out["DOXY"] = umolkg(umolL, water_temp, S, P).transpose(*dims)
    if adjusted:
        adj_pO2, u_pO2 = _apply_gain(adjustment, pO2, get.get("time"))
        adj_umolL = calc_O2_umolL(adj_pO2, water_temp, S, P)
        out["DOXY_ADJUSTED"] = umolkg(adj_umolL, water_temp, S, P).transpose(*dims)
        # The conversion is linear in pO2: the uncertainty converts as a pO2 does.
        out["DOXY_ADJUSTED_ERROR"] = umolkg(calc_O2_umolL(u_pO2, water_temp, S, P),
                                            water_temp, S, P).transpose(*dims)
        corrections.append(f"gain: {_describe_gain(adjustment)}")
    if qc and oxygen:
        from . import adjust

        qc_pres = P if "pres" in found else None
        out["DOXY_QC"] = _flags(adjust, out["DOXY"], qc_pres, get.get("profile"), False)
        if adjusted:
            out["DOXY_ADJUSTED_QC"] = _flags(adjust, out["DOXY_ADJUSTED"], qc_pres,
                                             get.get("profile"), True)

    inputs = "; ".join(_describe_input(ds, q, n, modulation) for q, n in found.items()
                       if q in ("tau", "phase", "temp", "water_temp", "sal", "pres", "time"))
    constants = {"sal": sal, "pres": pres if "pres" not in found else None}
    given = "; ".join(f"{q}={_number_text(v)} for every reading"
                      for q, v in constants.items() if v is not None)
    if "pres" not in found and pres is None:
        given = "; ".join(filter(None, [given, f"pres={DEFAULT_PRES} dbar (none given)"]))
    provenance = {
        "tevrind_version": __version__,
        "tevrind_inputs": inputs + (f"; {given}" if given else ""),
        "tevrind_sensor": json.dumps(dict(zip(Sensor.FIELDS, sensor.values()))),
        "tevrind_sensor_units": "; ".join(f"{k}: {v}" for k, v in units.items()),
        "tevrind_calibration_equation": CALIBRATION_EQUATION,
        "tevrind_corrections": "; ".join(corrections) if corrections else "none",
    }
    result = ds.copy()
    present = set(out)
    for name, values in out.items():
        var = values.rename(name)
        var.attrs = {**_attrs.attributes(name, present), **provenance}
        if name != "PPOX_DOXY" and not name.endswith("_QC"):
            var.attrs["tevrind_conversion"] = SCOR_WG_142
        if name.endswith("_QC"):
            var.attrs = {**_attrs.attributes(name, present), "tevrind_version": __version__,
                         "tevrind_qc": "Argo real-time QC of DOXY (doi:10.13155/46542)"}
        var.encoding = _attrs.encoding(name)
        result[name] = var
    result.attrs = dict(ds.attrs)
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    line = f"{stamp} tevrind {__version__}: {command or 'tevrind.process()'}"
    history = str(ds.attrs.get("history", "")).rstrip("\n")
    result.attrs["history"] = f"{history}\n{line}" if history else line
    return result


def _describe_input(ds: Any, quantity: str, name: str, modulation: float | None) -> str:
    units = ds[name].attrs.get("units")
    text = f"{quantity}: {name}" + (f" [{units}]" if units is not None else "")
    if quantity == "phase":
        text += f" at {_number_text(modulation)} Hz modulation (calc_tau_from_phase)"
    return text


def _describe_gain(adjustment: Any) -> str:
    describe = getattr(adjustment, "describe", None)
    if callable(describe):
        return str(describe())
    params = getattr(adjustment, "params", {})
    stderr = getattr(adjustment, "stderr", {})
    parts = [f"{k}={_number_text(v)} (standard error {_number_text(stderr.get(k, math.nan))})"
             for k, v in params.items()]
    for key in ("reference", "made", "time0"):
        value = getattr(adjustment, key, None)
        if value is not None:
            parts.append(f"{key}={value}")
    return ", ".join(parts) or repr(adjustment)


def _apply_gain(adjustment: Any, pO2: Any, time: Any) -> tuple[Any, Any]:
    import xarray as xr

    def apply(p: np.ndarray, t: np.ndarray | None = None) -> tuple[np.ndarray, np.ndarray]:
        a, u = adjustment.apply(p, time=t)
        return np.asarray(a, dtype=np.float64), np.broadcast_to(u, np.shape(a)).astype(np.float64)

    args = [pO2] if time is None else [pO2, time]
    return xr.apply_ufunc(apply, *args, dask="parallelized", output_dtypes=[np.float64] * 2,
                          output_core_dims=[[], []])


def _response_time(pO2: Any, get: dict[str, Any], found: dict[str, str],
                   response_time: tuple[float, float], temp: Any, source: str) -> Any:
    """The response time undone along the time variable's one dimension; on
    Dask chunks with an overlap, so that each chunk sees its neighbours' samples."""
    import xarray as xr

    from . import adjust

    if "time" not in found:
        raise DatasetError(f"{source}: --response-time needs a time variable (TIME, or "
                           f"--column time=VARIABLE)")
    time = _seconds(get["time"], source, found["time"])
    if time.ndim != 1 or time.dims[0] not in pO2.dims or pO2.ndim != 1:
        raise DatasetError(f"{source}: --response-time needs one series along "
                           f"{found['time']!r}'s dimension; the data have dimensions "
                           f"({', '.join(map(str, pO2.dims))})")
    tau, per_degree = response_time
    temp = temp.broadcast_like(pO2)

    def lag(p: np.ndarray, t: np.ndarray, w: np.ndarray) -> np.ndarray:
        return np.asarray(adjust.response_time(t, p, tau=tau, tau_per_degree=per_degree,
                                               temp=w), dtype=np.float64)

    if pO2.chunks is None:
        return xr.apply_ufunc(lag, pO2, time, temp)
    import dask.array as da

    out = da.map_overlap(lag, pO2.data, time.data.rechunk(pO2.data.chunks),
                         temp.data.rechunk(pO2.data.chunks), depth=OVERLAP,
                         boundary="none", dtype=np.float64, trim=True)
    return pO2.copy(data=out)


#: Samples of overlap between chunks for the response time: the correction of
#: one sample uses its neighbours', so a few are plenty.
OVERLAP = 16


def _flags(adjust: Any, doxy: Any, pres: Any, profile: Any, adjusted: bool) -> Any:
    """Argo's real-time flags, profile by profile, as int8 (all in one piece:
    the stuck-value test sees a whole profile)."""
    import xarray as xr

    def flags(d: np.ndarray, p: np.ndarray | None, prof: np.ndarray | None) -> np.ndarray:
        kwargs: dict[str, Any] = {"adjusted": adjusted}
        if prof is not None:
            kwargs["profile"] = prof
        return np.asarray(adjust.rtqc(d, p, **kwargs), dtype=np.int8)

    args = [doxy, pres if pres is not None else xr.zeros_like(doxy), profile]
    args = [a.broadcast_like(doxy) if isinstance(a, xr.DataArray) else a for a in args]
    data = [a.data if isinstance(a, xr.DataArray) else a for a in args]
    if doxy.chunks is None:
        return doxy.copy(data=flags(np.asarray(data[0]), np.asarray(data[1]),
                                    None if data[2] is None else np.asarray(data[2])))
    import dask
    import dask.array as da

    # The flags of one profile depend on all its values: computed in one piece
    # from delayed inputs, each computed chunk by chunk.
    delayed = dask.delayed(flags)(*[d if d is None else d for d in data])
    return doxy.copy(data=da.from_delayed(delayed, shape=doxy.shape, dtype=np.int8))
