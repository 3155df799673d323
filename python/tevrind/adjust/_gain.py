"""Drift: a gain on pO2, fitted against reference samples or against air.

Two forms of the gain:

- tevrind's, ``(gain + drift*days)*pO2 + offset``, days since the first
  reading, drift per day;
- Argo's (model "argo"), in the notation of the Argo quality control manual
  for dissolved oxygen (doi:10.13155/46542) and of the SCIENTIFIC_CALIB
  records of delayed-mode B-files::

      PPOX_DOXY_ADJUSTED = (SLOPE*(1 + DRIFT/100*(profile_date_juld
                            - launch_date_juld)/365) + INCLINE_T*TEMP)
                           *(PPOX_DOXY + OFFSET)

  DRIFT in % per year of 365 days since the float's launch, INCLINE_T per
  degC of TEMP, OFFSET in hPa (mbar); DOXY_ADJUSTED is then computed from
  PPOX_DOXY_ADJUSTED as DOXY from PPOX_DOXY.
"""

from __future__ import annotations

import datetime
import json
import math
import os
import warnings
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from .._core import (
    calc_pO2_air,
    calc_pO2_gain,
    calc_pO2_gain_argo,
    calc_pO2_gain_argo_u,
    calc_pO2_gain_u,
)
from .._files import read_json, write_atomically
from .._report import t_intervals, value_table
from .._schema import DOMAINS, _shown
from ..errors import FitWarning

if TYPE_CHECKING:
    from matplotlib.figure import Figure

#: The format version that Adjustment.save writes: 1 for tevrind's gain
#: (which every version reads), 2 for Argo's (it names its model).
FORMAT_VERSION = 1
FORMAT_VERSION_MODELS = 2

#: Each model's parameters, in the order of the covariance matrices.
NAMES = ("gain", "drift", "offset", "carry_over")
ARGO_NAMES = ("SLOPE", "DRIFT", "INCLINE_T", "OFFSET", "carry_over")
MODELS = {"tevrind": NAMES, "argo": ARGO_NAMES}
_APPLIED = ("gain", "drift", "offset")
_ARGO_APPLIED = ("SLOPE", "DRIFT", "INCLINE_T", "OFFSET")
_UNITS = {"gain": "", "drift": "per day", "offset": "hPa", "carry_over": "", "SLOPE": "",
          "DRIFT": "% per year", "INCLINE_T": "per degC", "OFFSET": "hPa"}
#: Argo's equation, as the SCIENTIFIC_CALIB_EQUATION of DOXY gives it.
ARGO_EQUATION = ("PPOX_DOXY=f(DOXY), PPOX_DOXY_ADJUSTED=(SLOPE*(1+DRIFT/100*(profile_date_juld"
                 "-launch_date_juld)/365)+INCLINE_T*TEMP)*(PPOX_DOXY+OFFSET), "
                 "DOXY_ADJUSTED=f(PPOX_DOXY_ADJUSTED)")
_JULD_EPOCH = np.datetime64("1950-01-01T00:00:00", "ns")
_DAY_NS = 86400e9
_DAY_S = 86400.0


class GainWarning(FitWarning):
    """The gain fit ran, but its uncertainties cannot be trusted.

    No degrees of freedom, say.

    Parameters
    ----------
    message : str
        What cannot be trusted, and why.
    names : iterable of str, optional
        The parameters concerned; kept in ``names``, in the models' order.
    """

    def __init__(self, message: str, names: Iterable[str] = ()) -> None:
        UserWarning.__init__(self, message)
        self.names = tuple(n for n in dict.fromkeys(NAMES + ARGO_NAMES) if n in names)


# -- time --------------------------------------------------------------------

def _time_array(time: ArrayLike, n: int | None, name: str = "time") -> np.ndarray:
    t = np.asarray(time)
    if n is not None and t.shape != (n,):
        raise ValueError(f"{name} must have one value per point ({n}), not shape {t.shape}")
    if np.issubdtype(t.dtype, np.datetime64):
        if np.any(np.isnat(t)):
            raise ValueError(f"{name} is missing (NaT) at {_where(np.isnat(t))}")
        return t.astype("datetime64[ns]")
    t = t.astype(np.float64)
    if not np.all(np.isfinite(t)):
        raise ValueError(f"{name} is not finite at {_where(~np.isfinite(t))}")
    return t


def _days(time: np.ndarray, time0: Any) -> np.ndarray:
    """Days since time0: datetime64 through integer nanoseconds, numbers as seconds."""
    if isinstance(time0, np.datetime64):
        if not np.issubdtype(time.dtype, np.datetime64):
            raise ValueError("the gain was fitted with datetime64 times; give datetime64 times")
        return (time.astype(np.int64) - time0.astype("datetime64[ns]").astype(np.int64)) / _DAY_NS
    if np.issubdtype(time.dtype, np.datetime64):
        raise ValueError("the gain was fitted with times in seconds; give times in seconds")
    return (time - time0) / _DAY_S


def nearest_in_time(time: np.ndarray, samples: np.ndarray, tolerance: float) -> np.ndarray:
    """For each of the samples' times, the index of the reading time nearest
    to it (-1 where none is within tolerance seconds).  Both in seconds, or
    both datetime64."""
    t, s = np.asarray(time), np.asarray(samples)
    if np.issubdtype(t.dtype, np.datetime64) != np.issubdtype(s.dtype, np.datetime64):
        raise ValueError("the readings' and the samples' times must both be seconds or both "
                         "dates")
    if np.issubdtype(t.dtype, np.datetime64):
        t = t.astype("datetime64[ns]").astype(np.int64) / 1e9
        s = s.astype("datetime64[ns]").astype(np.int64) / 1e9
    order = np.argsort(t, kind="stable")
    ts = t[order]
    k = np.clip(np.searchsorted(ts, s), 1, max(len(ts) - 1, 1))
    lo = np.clip(k - 1, 0, len(ts) - 1)
    hi = np.clip(k, 0, len(ts) - 1)
    nearest = np.where(np.abs(ts[hi] - s) < np.abs(s - ts[lo]), hi, lo)
    found = order[nearest]
    return np.where(np.abs(t[found] - s) <= tolerance, found, -1)


def _where(mask: np.ndarray, limit: int = 5) -> str:
    idx = np.flatnonzero(mask).tolist()
    more = f" and {len(idx) - limit} more" if len(idx) > limit else ""
    return "index " + ", ".join(map(str, idx[:limit])) + more


# -- the adjustment ------------------------------------------------------------

@dataclass(frozen=True, eq=False)
class Adjustment:
    """A gain to apply: what a gain fit leaves behind, and what its file holds.

    Attributes
    ----------
    params : dict
        tevrind's model: gain, drift [per day], offset [hPa] and carry_over,
        where fitted (a missing drift or offset is 0).  Argo's: SLOPE, DRIFT
        [% per year], INCLINE_T [per degC], OFFSET [hPa] and carry_over
        (missing ones are 0).
    stderr : dict
        Their standard errors.
    covariance : ndarray
        Their covariance, in the order of ``names``.
    names : tuple of str
        The fitted parameters, in the model's order (NAMES, ARGO_NAMES).
    time0 : datetime64, float or None
        The time at which the gain is ``gain``: the first reading's
        (datetime64, or seconds), None without times.  Argo's model: the
        float's launch (launch_date_juld).
    reference : dict
        What the gain came from: kind ("samples" or "air"), source, points,
        residual_std, dof.
    created : str
        When the fit was made, ISO 8601 UTC.
    model : str
        "tevrind" or "argo" (see the module's notes).
    """

    params: Mapping[str, float]
    stderr: Mapping[str, float]
    covariance: np.ndarray
    names: tuple
    time0: Any = None
    reference: Mapping[str, Any] = field(default_factory=dict)
    created: str = ""
    model: str = "tevrind"

    @property
    def drifts(self) -> bool:
        """Whether the gain changes in time (apply() then needs the readings' time)."""
        return "drift" in self.names or "DRIFT" in self.names

    @property
    def needs_temp(self) -> bool:
        """Whether the gain depends on temperature (Argo's INCLINE_T)."""
        return "INCLINE_T" in self.names

    @property
    def in_situ(self) -> bool:
        """Whether the gain is of the in-situ pO2: Argo's equation is of
        PPOX_DOXY, and its OFFSET is added to that, not to the
        surface-equivalent pO2 (its other terms multiply either alike).
        tevrind.pipeline gives apply() the in-situ pO2 for such a gain."""
        return self.model == "argo" and "OFFSET" in self.names

    def apply(self, pO2: ArrayLike, time: ArrayLike | None = None,
              temp: ArrayLike | None = None) -> tuple[Any, Any]:
        """Apply the gain to pO2, with the uncertainty it carries.

        tevrind's model is applied by the ufuncs ``calc_pO2_gain`` and
        ``calc_pO2_gain_u``, Argo's by ``calc_pO2_gain_argo`` and
        ``calc_pO2_gain_argo_u``, with their broadcasting.

        Parameters
        ----------
        pO2 : array_like
            The sensor's pO2, hPa (in situ for Argo's model with OFFSET, see
            `in_situ`).
        time : array_like, optional
            The readings' times, seconds or datetime64 as in the fit; needed
            with a drift.
        temp : array_like, optional
            The water's temperature, degC (TEMP in Argo's equation); needed
            with INCLINE_T.

        Returns
        -------
        adjusted : numpy.ndarray or float
            The adjusted pO2, hPa.
        uncertainty : numpy.ndarray or float
            Its standard uncertainty from the fit's covariance, hPa.

        Raises
        ------
        ValueError
            Without the times or temperatures the gain needs, or with times
            of the other kind than the fit's.
        """
        days: float | np.ndarray = 0.0
        if self.drifts:
            if time is None:
                raise ValueError("this gain drifts in time: apply() needs the readings' time")
            days = _days(_time_array(time, None), self.time0)
        p = self.params
        applied = _ARGO_APPLIED if self.model == "argo" else _APPLIED
        c = {a: {b: 0.0 for b in applied} for a in applied}
        for i, a in enumerate(self.names):
            for j, b in enumerate(self.names):
                if a in c and b in c:
                    c[a][b] = float(self.covariance[i, j])
        if self.model == "argo":
            if self.needs_temp and temp is None:
                raise ValueError("this gain depends on temperature (INCLINE_T): apply() needs "
                                 "the readings' temperature")
            # Without INCLINE_T the temperature is not a term (a NaN there is no matter).
            return _argo_apply(pO2, days, 0.0 if temp is None or not self.needs_temp else temp,
                               p, c)
        adjusted = calc_pO2_gain(pO2, days, p["gain"], p.get("drift", 0.0), p.get("offset", 0.0))
        u = calc_pO2_gain_u(pO2, days, c["gain"]["gain"], c["drift"]["drift"],
                            c["offset"]["offset"], c["gain"]["drift"], c["gain"]["offset"],
                            c["drift"]["offset"])
        return adjusted, u

    def to_dict(self) -> dict[str, Any]:
        """The adjustment file's content.

        Returns
        -------
        dict
            The JSON form, with its ``format_version``.
        """
        t0 = _iso(self.time0)
        out: dict[str, Any] = {"format_version": FORMAT_VERSION, "correction": "gain",
                               "model": "(gain + drift*days)*pO2 + offset, days since time0"}
        if self.model == "argo":
            out.update(format_version=FORMAT_VERSION_MODELS, model="argo",
                       equation=ARGO_EQUATION)
        out.update({
            "params": {n: self.params[n] for n in self.names},
            "stderr": {n: _json_number(self.stderr[n]) for n in self.names},
            "covariance": [[_json_number(v) for v in row] for row in np.asarray(self.covariance)],
            ("launch_date" if self.model == "argo" else "time0"): t0,
            "reference": dict(self.reference),
            "created": self.created,
        })
        return out

    @classmethod
    def from_dict(cls, data: Any, source: str = "adjustment") -> Adjustment:
        """An Adjustment from its JSON form.

        Parameters
        ----------
        data : object
            The JSON form, as `to_dict` gives it (or json.load reads it).
        source : str, default "adjustment"
            What to name in errors: the file, say.

        Returns
        -------
        Adjustment
            The adjustment.

        Raises
        ------
        ValueError
            Naming `source` and the key, for anything the form does not
            allow.
        """
        if not isinstance(data, dict):
            raise ValueError(f"{source}: expected a JSON object")
        version = data.get("format_version")
        if version not in (FORMAT_VERSION, FORMAT_VERSION_MODELS) or isinstance(version, bool):
            shown = repr(version) if isinstance(version, (str, int, float)) else _shown(version)
            raise ValueError(f"{source}: format_version {shown} is not one this "
                             f"version of tevrind reads ({FORMAT_VERSION}, "
                             f"{FORMAT_VERSION_MODELS})")
        model = "tevrind" if version == FORMAT_VERSION else data.get("model")
        if not isinstance(model, str) or model not in MODELS:
            shown = repr(model) if isinstance(model, str) else _shown(model)
            raise ValueError(f"{source}: model {shown} is not one tevrind knows "
                             f"({', '.join(MODELS)})")
        known = MODELS[model]
        params = data.get("params")
        if not isinstance(params, dict) or known[0] not in params:
            raise ValueError(f"{source}: 'params' must be an object with at least {known[0]!r}")
        unknown = [k for k in params if k not in known]
        if unknown:
            raise ValueError(f"{source}: params: unknown parameter {unknown[0]!r} (the "
                             f"{model} model's are {', '.join(known)})")
        names = tuple(n for n in known if n in params)
        values = {n: _number_of(params[n], f"{source}: params: {n!r}") for n in names}
        stderr = data.get("stderr", {})
        if not isinstance(stderr, dict):
            raise ValueError(f"{source}: 'stderr' must be an object of numbers (or null) by "
                             f"parameter, not {_shown(stderr)}")
        errors = {n: math.nan if stderr.get(n) is None else
                  _number_of(stderr[n], f"{source}: stderr: {n!r}") for n in names}
        cov: Any = data.get("covariance")  # as the file gives it: checked here
        try:
            cov = np.array([[math.nan if v is None else _number_of(v, "") for v in row]
                            for row in cov], dtype=np.float64)
            if cov.shape != (len(names), len(names)):
                raise ValueError
        except (TypeError, ValueError):
            raise ValueError(f"{source}: 'covariance' must be a {len(names)} x {len(names)} "
                             f"matrix of finite numbers (or null), in the order "
                             f"{', '.join(names)}") from None
        key = "launch_date" if model == "argo" else "time0"
        t0 = data.get(key)
        if isinstance(t0, str):
            from ..io._times import iso_time

            try:
                t0 = iso_time(t0)
            except ValueError as e:
                raise ValueError(f"{source}: {key}: {e}") from None
        elif t0 is not None:
            t0 = _number_of(t0, f"{source}: {key} (an ISO 8601 time, seconds, or null)")
        if ("drift" in names or "DRIFT" in names) and t0 is None:
            raise ValueError(f"{source}: a drift needs {key}")
        reference = data.get("reference", {})
        if not isinstance(reference, dict):
            raise ValueError(f"{source}: 'reference' must be an object, not "
                             f"{_shown(reference)}")
        created = data.get("created", "")
        if not isinstance(created, str):
            raise ValueError(f"{source}: 'created' must be text (an ISO 8601 time), not "
                             f"{_shown(created)}")
        return cls(params=MappingProxyType(values), stderr=MappingProxyType(errors),
                   covariance=cov, names=names, time0=t0,
                   reference=MappingProxyType(dict(reference)), created=created, model=model)

    def to_json(self) -> str:
        """The adjustment file's text.

        Returns
        -------
        str
            `to_dict`'s content as JSON, indented, with a final newline.
        """
        return json.dumps(self.to_dict(), indent=2, allow_nan=False) + "\n"

    def save(self, path: str | os.PathLike[str]) -> None:
        """Write the adjustment file: whole, or not at all.

        Parameters
        ----------
        path : str or os.PathLike
            Where to write it.
        """
        write_atomically(path, self.to_json())

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Adjustment:
        """Read an adjustment file written by `save`.

        Parameters
        ----------
        path : str or os.PathLike
            The file.

        Returns
        -------
        Adjustment
            The adjustment.

        Raises
        ------
        ValueError
            Naming the file and the key, for a file that is not an adjustment.
        """
        return cls.from_dict(read_json(path), os.fspath(path))

    def scientific_calib(self) -> dict[str, str]:
        """The texts of an Argo B-file's scientific calibration of DOXY for this gain.

        Returns
        -------
        dict
            SCIENTIFIC_CALIB_EQUATION, SCIENTIFIC_CALIB_COEFFICIENT,
            SCIENTIFIC_CALIB_COMMENT (ASCII, 256 characters at most each, as
            their STRING256 holds) and SCIENTIFIC_CALIB_DATE
            (YYYYMMDDHHMISS, from ``created``).  Argo's model gives its own
            equation and coefficients; tevrind's an equation of the same
            shape, days since time0.
        """
        p = self.params
        t0 = self.time0
        if isinstance(t0, np.datetime64):
            juld = (t0.astype("datetime64[ns]") - _JULD_EPOCH).astype(np.int64) / _DAY_NS
            since = f"{juld:.6f} ({_iso(t0)})"
        else:
            since = "none" if t0 is None else f"{t0!r} s"
        if self.model == "argo":
            equation = ARGO_EQUATION
            coefficient = (f"SLOPE={p['SLOPE']:.6f}, DRIFT={p.get('DRIFT', 0.0):.6f}, "
                           f"INCLINE_T={p.get('INCLINE_T', 0.0):.6g}, "
                           f"OFFSET={p.get('OFFSET', 0.0):.4f}, launch_date_juld={since}")
        else:
            equation = ("PPOX_DOXY=f(DOXY), PPOX_DOXY_ADJUSTED=(GAIN+DRIFT*(profile_date_juld"
                        "-time0_juld))*PPOX_DOXY+OFFSET, DOXY_ADJUSTED=f(PPOX_DOXY_ADJUSTED)")
            coefficient = (f"GAIN={p['gain']:.6f}, DRIFT={p.get('drift', 0.0):.6g}, "
                           f"OFFSET={p.get('offset', 0.0):.4f}, time0_juld={since}")
        comment = _calib_comment(self)
        date = "".join(ch for ch in self.created if ch.isdigit())[:14]
        return {"SCIENTIFIC_CALIB_EQUATION": _ascii256(equation),
                "SCIENTIFIC_CALIB_COEFFICIENT": _ascii256(coefficient),
                "SCIENTIFIC_CALIB_COMMENT": _ascii256(comment),
                "SCIENTIFIC_CALIB_DATE": date.ljust(14) if date else " " * 14}


def _iso(t0: Any) -> Any:
    if isinstance(t0, np.datetime64):
        return str(np.datetime_as_string(t0.astype("datetime64[ns]"), unit="auto"))
    return t0


def _ascii256(text: str) -> str:
    text = text.encode("ascii", errors="replace").decode("ascii")
    return text if len(text) <= 256 else text[:253] + "..."


def _calib_comment(adjustment: Adjustment) -> str:
    """What the gain came from and how sure it is, in Argo's words."""
    ref = adjustment.reference
    p, u = adjustment.params, adjustment.stderr
    first = "SLOPE" if adjustment.model == "argo" else "gain"
    if ref.get("kind") == "air":
        what = (f"In-air PPOX_DOXY of {ref.get('points', '?')} surfacings against the air's "
                f"pO2 from {os.path.basename(str(ref.get('met') or ref.get('source') or '?'))}")
        c = p.get("carry_over", ref.get("fixed", {}).get("carry_over", 0.0))
        fitted = "carry_over" in adjustment.names
        what += (f", carry-over c={c:.3f} {'fitted' if fitted else 'fixed'} (Bittig and "
                 f"Koertzinger 2015)" if c or fitted else ", no carry-over")
    else:
        what = f"PPOX_DOXY against {ref.get('points', '?')} reference samples"
    parts = [what, f"{first} +/- {_fmt(u[first])}"]
    drift = "DRIFT" if "DRIFT" in adjustment.names else "drift"
    if drift in adjustment.names:
        parts.append(f"{drift} +/- {_fmt(u[drift])}")
    parts.append("tevrind gain")
    return "; ".join(parts)


def _fmt(v: float) -> str:
    return f"{v:.2g}" if math.isfinite(v) else "unknown"


def _argo_apply(pO2: ArrayLike, days: Any, temp: ArrayLike, p: Mapping[str, float],
                c: Mapping[str, Mapping[str, float]]) -> tuple[Any, Any]:
    """Argo's gain and its uncertainty from the covariance c (by name), by
    the ufuncs calc_pO2_gain_argo and calc_pO2_gain_argo_u."""
    coefficients = (p["SLOPE"], p.get("DRIFT", 0.0), p.get("INCLINE_T", 0.0),
                    p.get("OFFSET", 0.0))
    pO2 = np.asarray(pO2, dtype=np.float64)
    temp = np.asarray(temp, dtype=np.float64)
    days = np.asarray(days, dtype=np.float64)
    s, d, i, o = _ARGO_APPLIED
    adjusted = calc_pO2_gain_argo(pO2, days, temp, *coefficients)
    u = calc_pO2_gain_argo_u(pO2, days, temp, *coefficients, c[s][s], c[d][d], c[i][i], c[o][o],
                             c[s][d], c[s][i], c[s][o], c[d][i], c[d][o], c[i][o])
    return adjusted[()], u[()]


def _number_of(value: Any, what: str) -> float:
    """A JSON number of an adjustment file as a float; ValueError saying what
    it is for anything else (text, true, an object, a number too large)."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        try:
            number = float(value)
        except OverflowError:  # an integer of hundreds of digits
            number = math.inf
        if math.isfinite(number):
            return number
    raise ValueError(f"{what} must be a finite number, not {_shown(value)}")


def _json_number(v: float) -> float | None:
    return float(v) if math.isfinite(v) else None


# -- the fit -----------------------------------------------------------------

@dataclass(frozen=True, eq=False)
class GainFit:
    """A fitted gain.

    Attributes
    ----------
    params : dict
        Parameter name -> value: gain (at time0), and drift [per day], offset
        [hPa], carry_over where fitted or given; Argo's model: SLOPE, DRIFT
        [% per year since time0, the launch], INCLINE_T [per degC],
        carry_over.
    stderr : dict
        Name -> standard error (nan without degrees of freedom; a given
        carry_over is fixed and has none).
    covariance : ndarray
        Covariance of the fitted parameters, in the order of names.
    names : tuple of str
        The fitted parameters, in the model's order (NAMES, ARGO_NAMES).
    residuals : ndarray
        Model minus reference per point, hPa: G(t)*s + o - r for reference
        samples, G(t)*(s - c*w) - (1 - c)*a in air.
    residual_std : float
        sqrt(sum(r^2) / dof), hPa.
    dof : int
        Points minus fitted parameters.
    fixed : tuple of str
        The parameters given rather than fitted (carry_over).
    warnings : tuple of str
        The GainWarning messages of the fit.
    kind : str
        "samples" or "air".
    time0 : datetime64, float or None
        The first reading's time (datetime64 or seconds), or None; Argo's
        model: the launch, or the first reading's time without one.
    model : str
        "tevrind" or "argo".
    details : dict
        What the points came from (in_air_gain: the trajectory, the air's
        source, the cycles, what was left out); it goes into the
        adjustment's reference.
    sensor_pO2, reference_pO2 : ndarray
        Each point's pO2 of the sensor and of the reference (or the air), hPa.
    sensor_water_pO2 : ndarray or None
        In air, the sensor's pO2 just below the surface at each point, for
        the carry-over.
    days : ndarray
        Each point's time, days since time0.
    temp : ndarray or None
        Each point's water temperature, degC, where the model has INCLINE_T.
    nfev : int
        Evaluations of the model during the fit.
    created : str
        When the fit was made, ISO 8601 UTC.
    """

    params: Mapping[str, float]
    stderr: Mapping[str, float]
    covariance: np.ndarray
    names: tuple
    residuals: np.ndarray
    residual_std: float
    dof: int
    fixed: tuple
    warnings: tuple
    kind: str
    time0: Any = None
    sensor_pO2: np.ndarray | None = field(repr=False, default=None)
    reference_pO2: np.ndarray | None = field(repr=False, default=None)
    days: np.ndarray | None = field(repr=False, default=None)
    sensor_water_pO2: np.ndarray | None = field(repr=False, default=None)
    nfev: int = field(repr=False, default=0)
    created: str = field(repr=False, default="")
    model: str = "tevrind"
    temp: np.ndarray | None = field(repr=False, default=None)
    details: Mapping[str, Any] = field(repr=False, default_factory=dict)

    def __repr__(self) -> str:
        values = ", ".join(f"{n}={self.params[n]:.6g}" for n in self.params)
        return (f"GainFit({self.kind}: {values}, residual_std={self.residual_std:.4g}, "
                f"dof={self.dof})")

    def adjustment(self, source: str | None = None) -> Adjustment:
        """What to apply and to save.

        Parameters
        ----------
        source : str, optional
            What the gain came from (a file), for the adjustment's reference.

        Returns
        -------
        Adjustment
            The fitted parameters, their covariance and where they came from.
        """
        reference: dict[str, Any] = {"kind": self.kind, "source": source,
                                     "points": len(self.residuals),
                     "residual_std": _json_number(self.residual_std), "dof": self.dof}
        if self.fixed:
            reference["fixed"] = {n: self.params[n] for n in self.fixed}
        reference.update({k: v for k, v in self.details.items() if k != "summary"})
        if source is not None:
            reference["source"] = source
        return Adjustment(params=MappingProxyType({n: self.params[n] for n in self.names}),
                          stderr=MappingProxyType({n: self.stderr[n] for n in self.names}),
                          covariance=self.covariance, names=self.names, time0=self.time0,
                          reference=MappingProxyType(reference), created=self.created,
                          model=self.model)

    def apply(self, pO2: ArrayLike, time: ArrayLike | None = None,
              temp: ArrayLike | None = None) -> tuple[Any, Any]:
        """Apply the fitted gain to pO2, with the uncertainty it carries.

        The same as ``adjustment().apply``.

        Parameters
        ----------
        pO2 : array_like
            The sensor's pO2, hPa (in situ for Argo's model with OFFSET, see
            `in_situ`).
        time : array_like, optional
            The readings' times, seconds or datetime64 as in the fit; needed
            with a drift.
        temp : array_like, optional
            The water's temperature, degC (TEMP in Argo's equation); needed
            with INCLINE_T.

        Returns
        -------
        adjusted : numpy.ndarray or float
            The adjusted pO2, hPa.
        uncertainty : numpy.ndarray or float
            Its standard uncertainty from the fit's covariance, hPa.

        Raises
        ------
        ValueError
            Without the times or temperatures the gain needs, or with times
            of the other kind than the fit's.
        """
        return self.adjustment().apply(pO2, time, temp)

    def scientific_calib(self, source: str | None = None) -> dict[str, str]:
        """The Argo SCIENTIFIC_CALIB texts of DOXY for this gain.

        Parameters
        ----------
        source : str, optional
            What the gain came from, for the comment.

        Returns
        -------
        dict
            As `Adjustment.scientific_calib` gives them.
        """
        return self.adjustment(source).scientific_calib()

    def to_dict(self, source: str | None = None) -> dict[str, Any]:
        """The adjustment file's content.

        Parameters
        ----------
        source : str, optional
            What the gain came from, for the adjustment's reference.

        Returns
        -------
        dict
            As `Adjustment.to_dict` gives it.
        """
        return self.adjustment(source).to_dict()

    def interval(self, level: float = 0.95) -> dict[str, tuple[float, float]]:
        """The parameters' two-sided confidence intervals.

        From the standard errors and Student's t with `dof` degrees of
        freedom.

        Parameters
        ----------
        level : float, default 0.95
            The confidence level.

        Returns
        -------
        dict
            Parameter name -> (low, high); nan bounds without degrees of
            freedom.
        """
        return t_intervals({n: self.params[n] for n in self.names}, self.stderr, self.dof,
                           level)

    def report(self) -> str:
        """The fit's report, as ``tevrind gain`` prints it.

        Returns
        -------
        str
            Lines of text: the points and degrees of freedom, the residual
            standard deviation, what the points came from, the parameters
            with their standard errors and units, the warnings.
        """
        what = "reference samples" if self.kind == "samples" else "in-air readings"
        points = "surfacings" if "cycles" in self.details else "points"
        lines = [
            "Gain fit against %s: %d %s, %d parameters, %d degrees of freedom" % (
                what, len(self.residuals), points, len(self.names), self.dof),
            "Residual standard deviation: %.4g hPa" % self.residual_std,
        ]
        lines += list(self.details.get("summary", ()))
        at = "Gain at" if self.model == "tevrind" else "Launch (where DRIFT counts from):"
        if isinstance(self.time0, np.datetime64):
            lines.append("%s %s" % (at, np.datetime_as_string(self.time0, unit="auto")))
        elif self.time0 is not None:
            lines.append("%s %r s" % (at, self.time0))
        if self.model == "argo":
            lines.append("Argo's form: PPOX_DOXY_ADJUSTED = (SLOPE*(1 + DRIFT/100*years) "
                         "+ INCLINE_T*TEMP)*(PPOX_DOXY + OFFSET)")
        lines.append("")
        order = MODELS[self.model]
        lines += value_table(((n, self.params[n], None if n in self.fixed else self.stderr[n])
                              for n in order if n in self.params), heading="parameter")
        units = ["%s in %s" % (n, _UNITS[n]) for n in order if n in self.params and _UNITS[n]]
        if units:
            lines += ["(" + ", ".join(units) + ")"]
        if self.warnings:
            lines += ["", "Warnings:"] + ["  " + w for w in self.warnings]
        return "\n".join(lines)

    def plot(self, figure: Figure | None = None) -> Figure:
        """Draw the fit: the points with the fitted line, and the residuals.

        Parameters
        ----------
        figure : matplotlib.figure.Figure, optional
            The figure to draw into; a new one by default.

        Returns
        -------
        matplotlib.figure.Figure
            The sensor's pO2 against the reference with the fitted line, and
            the residuals against time.

        Raises
        ------
        ImportError
            Without matplotlib (the "plot" extra).
        """
        try:
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError("GainFit.plot() needs matplotlib, which is not installed: "
                              "pip install matplotlib (or tevrind[plot])") from e
        fig = figure if figure is not None else Figure(figsize=(10, 4.2), layout="constrained")
        left, right = fig.subplots(1, 2)
        s, r = self.sensor_pO2, self.reference_pO2
        assert s is not None and r is not None and self.days is not None  # set by every fit
        c = self.params.get("carry_over", 0.0)
        if self.kind == "air" and self.sensor_water_pO2 is not None and c:
            s = (s - c * self.sensor_water_pO2) / (1.0 - c)   # what the sensor sees of the air
        left.plot(s, r, "o", ms=4, label="points")
        line = np.linspace(0.0, 1.05 * float(np.max(s)), 50)
        for d, style in ((0.0, "-"), (float(np.max(self.days)), "--")):
            if d and not self.adjustment().drifts:
                continue
            y, _ = self.adjustment().apply(
                line, self._time_at(d) if self.adjustment().drifts else None,
                None if self.temp is None else float(np.mean(self.temp)))
            left.plot(line, y, style, color="C1", lw=1,
                      label="fit" if not d else "fit, %.0f days on" % d)
        left.plot(line, line, ":", color="0.5", lw=0.8, label="1:1")
        left.set_xlabel("sensor pO2 (hPa)" if self.kind == "samples" else "sensor pO2 in air (hPa)")
        left.set_ylabel("reference pO2 (hPa)" if self.kind == "samples" else "air pO2 (hPa)")
        left.legend(fontsize="small")
        left.set_title("Gain fit")
        right.axhline(0.0, color="0.5", lw=0.8)
        right.plot(self.days, self.residuals, "o", ms=4)
        right.set_xlabel("time since the first reading (days)" if self.model == "tevrind" else
                         "time since the launch (days)")
        right.set_ylabel("residual (hPa)")
        right.set_title("Residuals")
        return fig

    def _time_at(self, days: float):
        if isinstance(self.time0, np.datetime64):
            return np.atleast_1d(self.time0 + np.timedelta64(int(round(days * _DAY_NS)), "ns"))
        return np.atleast_1d(self.time0 + days * _DAY_S)


def _finite_column(name: str, a: ArrayLike, n: int | None = None) -> np.ndarray:
    """An argument as n finite floats (a number stands for every point)."""
    a = np.asarray(a, dtype=np.float64)
    if a.ndim == 0 and n is not None:
        a = np.full(n, float(a))
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-D, not of shape {a.shape}")
    if n is not None and len(a) != n:
        raise ValueError(f"{name} must have one value per point ({n}), not {len(a)}")
    if not np.all(np.isfinite(a)):
        raise ValueError(f"{name} is missing or not finite at {_where(~np.isfinite(a))}; "
                         f"remove those points")
    return a


def _within(name: str, values: np.ndarray, kind: str) -> None:
    """ValueError naming name and the first of values outside the domain of
    its quantity (tevrind.sensor.DOMAINS[kind])."""
    bad = ~DOMAINS[kind].contains(values)
    if bad.any():
        raise ValueError(f"{name} = {float(values[bad][0])!r} is outside "
                         f"{DOMAINS[kind].text()} {DOMAINS[kind].unit} ({kind}: "
                         f"{DOMAINS[kind].why}) at {_where(bad)}")


def _now() -> str:
    return datetime.datetime.now(datetime.UTC).replace(microsecond=0).isoformat() \
        .replace("+00:00", "Z")


def _timing(time, n, drift, origin=None):
    """(days since time0, time0): time0 is origin where given (a launch),
    else the first time."""
    if origin is not None:
        origin = np.asarray(origin)
        origin = origin.astype("datetime64[ns]") if np.issubdtype(origin.dtype, np.datetime64) \
            else float(origin)
        if isinstance(origin, np.ndarray):
            origin = origin[()]
    if time is None:
        if drift:
            raise ValueError("drift=True needs time, the readings' times")
        return np.zeros(n), origin
    t = _time_array(time, n)
    t0 = t.min() if origin is None else origin
    return _days(t, t0), (t0 if isinstance(t0, np.datetime64) else float(t0))


def _enough(n, names, what):
    if n < len(names):
        raise ValueError(f"{n} {what}{'s' if n != 1 else ''} cannot determine {len(names)} "
                         f"parameters ({', '.join(names)}); fit fewer, or add points")


def _finish(kind, names, x, jac, residuals, fixed, time0, days, s, r, w, nfev, found,
            model="tevrind", temp=None, details=None):
    n, k = len(residuals), len(names)
    dof = n - k
    rss = float(np.sum(residuals * residuals))
    residual_std = math.sqrt(rss / dof) if dof > 0 else math.nan
    if dof == 0:
        found.append(("as many parameters as points: no degrees of freedom, so the "
                      "standard errors are unknown (nan)", names))
    _, sv, vt = np.linalg.svd(jac, full_matrices=False)
    if sv[-1] <= 1e-12 * sv[0]:
        raise ValueError(f"the points cannot tell {', '.join(names)} apart (they are collinear: "
                         f"a drift needs readings at different times, an offset different "
                         f"pO2, a carry-over surfacings with different water pO2)")
    cov = (vt.T / sv ** 2) @ vt * (residual_std ** 2)
    params = dict(zip(names, map(float, x)))
    params.update(fixed)
    stderr = dict(zip(names, map(float, np.sqrt(np.diag(cov)))))
    for message, which in found:
        warnings.warn(GainWarning(message, which), stacklevel=3)
    return GainFit(
        params=MappingProxyType({m: params[m] for m in MODELS[model] if m in params}),
        stderr=MappingProxyType(stderr), covariance=cov, names=tuple(names),
        residuals=residuals, residual_std=residual_std, dof=dof, fixed=tuple(fixed),
        warnings=tuple(m for m, _ in found), kind=kind, time0=time0, sensor_pO2=s,
        reference_pO2=r, days=days, sensor_water_pO2=w, nfev=nfev, created=_now(),
        model=model, temp=temp, details=MappingProxyType(dict(details or {})))


def gain_from_reference(sensor_pO2: ArrayLike, reference_pO2: ArrayLike, *,
                        time: ArrayLike | None = None, offset: bool = False,
                        drift: bool = False) -> GainFit:
    """The gain that brings the sensor's pO2 onto reference samples.

    Fits ``reference = (gain + drift*days)*sensor + offset`` by linear least
    squares, days since the first reading's time; without ``offset`` the line
    goes through the origin, G = sum(r*s)/sum(s^2) (Argo's and the
    OceanGliders SOP's gain), and without ``drift`` the gain is constant.

    Parameters
    ----------
    sensor_pO2 : array_like, 1-D
        The sensor's pO2 at each reference sample (after the pressure effect
        and the response time), hPa.
    reference_pO2 : array_like, 1-D
        The reference's pO2 (a Winkler titration, a calibrated CTD sensor),
        converted with its own temperature, salinity and pressure, hPa.
    time : array_like, 1-D, optional
        Each point's time, seconds or datetime64; needed with ``drift``.
    offset, drift : bool
        Fit an offset (hPa) and a change of the gain per day as well.

    Returns
    -------
    GainFit
        ``params["gain"]`` is the gain at the first reading's time.

    Raises
    ------
    ValueError
        For missing values (naming the indices), fewer points than
        parameters, or points that cannot tell the parameters apart.

    Warns
    -----
    GainWarning
        Without degrees of freedom (as many points as parameters).
    """
    s = _finite_column("sensor_pO2", sensor_pO2)
    r = _finite_column("reference_pO2", reference_pO2, len(s))
    # A reference of 1e308 hPa gave a gain of 6e304 with no standard error
    # (one a little below zero is an anoxic sample's noise).
    _within("reference_pO2", np.maximum(r, 0.0), "pO2")
    names = [n for n, on in (("gain", True), ("drift", drift), ("offset", offset)) if on]
    _enough(len(s), names, "reference point")
    days, time0 = _timing(time, len(s), drift)
    columns = {"gain": s, "drift": s * days, "offset": np.ones_like(s)}
    jac = np.column_stack([columns[n] for n in names])
    x = _linear(jac, r)
    p = dict(zip(names, x))
    residuals = calc_pO2_gain(s, days, p["gain"], p.get("drift", 0.0), p.get("offset", 0.0)) - r
    return _finish("samples", names, x, jac, residuals, {}, time0, days, s, r, None, 0, [])


def _linear(jac, target):
    """Least squares with columns scaled to unit length (for conditioning)."""
    norm = np.sqrt(np.sum(jac * jac, axis=0))
    norm[norm == 0] = 1.0
    x, *_ = np.linalg.lstsq(jac / norm, target, rcond=None)
    return x / norm


def gain_from_air(sensor_air_pO2: ArrayLike, p_atm: ArrayLike, temp: ArrayLike, *,
                  humidity: ArrayLike, sensor_water_pO2: ArrayLike | None = None,
                  carry_over: float | None = None, time: ArrayLike | None = None,
                  drift: bool = False, model: str = "tevrind", incline_t: bool = False,
                  launch_date: Any = None, sensor_temp: ArrayLike | None = None) -> GainFit:
    """The gain from the sensor's readings in air (Johnson et al. 2015;
    Bittig and Körtzinger 2015).

    The reference is the air's pO2, ``0.20946*(p_atm - humidity/100 *
    pH2O(temp, 0))`` (``calc_pO2_air`` at salinity 0).  A sensor just above the
    surface also sees some water: with carry-over c and its reading just
    below the surface, ``G*s_air = (1 - c)*pO2_air + c*G*s_water``.  G is
    gain + drift*days in tevrind's model; ``SLOPE*(1 + DRIFT/100*days/365)
    + INCLINE_T*T`` in Argo's, days since the launch.  Fitted by least
    squares over the surfacings; Argo's parameters through G's linear form
    ``a + b*days + i*T`` (SLOPE = a, DRIFT = 36500*b/a), their covariance
    carried through that change of parameters.

    Parameters
    ----------
    sensor_air_pO2 : array_like, 1-D
        The sensor's pO2 in air at each surfacing, hPa.
    p_atm : array_like
        Air pressure, hPa (a met station, a reanalysis).
    temp : array_like
        Air temperature, degC, for the water vapour.
    humidity : array_like
        Relative humidity, %, 0 to 100.
    sensor_water_pO2 : array_like, 1-D, optional
        The sensor's pO2 just below the surface at each surfacing.
    carry_over : float, optional
        The carry-over c, held at this value.  Without it c is fitted where
        ``sensor_water_pO2`` is given, and 0 otherwise.
    time : array_like, optional
        Each surfacing's time, seconds or datetime64; needed with ``drift``.
    drift : bool
        Fit the gain's change in time (per day; Argo's DRIFT, % per year).
    model : {"tevrind", "argo"}
        The form of the gain (see the module's notes).
    incline_t : bool
        Argo's model: fit INCLINE_T, the gain's change per degC of
        ``sensor_temp``.
    launch_date : datetime64 or float, optional
        Argo's model: the float's launch, from which DRIFT counts (as time:
        datetime64 or seconds).  Default: the first surfacing.
    sensor_temp : array_like, optional
        The sensor's temperature at each surfacing, degC, for INCLINE_T
        (default: temp).

    Returns
    -------
    GainFit
        ``params`` has gain (at the first surfacing), drift where fitted,
        and carry_over (fitted or given); Argo's model SLOPE, DRIFT and
        INCLINE_T where fitted, carry_over.

    Raises
    ------
    ValueError
        For a humidity outside 0 to 100, an air temperature or pressure out
        of its domain (tevrind.sensor.DOMAINS), missing values, fewer surfacings
        than parameters, a carry-over of 1 or more, or data that cannot tell
        the gain from the carry-over.
    """
    s = _finite_column("sensor_air_pO2", sensor_air_pO2)
    n = len(s)
    rh = _finite_column("humidity", humidity, n)
    bad = (rh < 0) | (rh > 100)
    if bad.any():
        raise ValueError(f"humidity must be a relative humidity in % (0 to 100); it is "
                         f"{float(rh[bad][0])!r} at {_where(bad)}")
    t_air = _finite_column("temp", temp, n)
    p_atm = _finite_column("p_atm", p_atm, n)
    # Out of these, the water vapour (and the gain) is NaN, or a number of no air.
    _within("temp", t_air, "air_temperature")
    _within("p_atm", p_atm, "air_pressure")
    air = calc_pO2_air(t_air, 0.0, p_atm, rh)
    w = None if sensor_water_pO2 is None else _finite_column("sensor_water_pO2", sensor_water_pO2, n)
    t_sensor = t_air if sensor_temp is None else _finite_column("sensor_temp", sensor_temp, n)
    return air_gain(s, air, w, carry_over=carry_over, time=time, drift=drift, model=model,
                    incline_t=incline_t, launch_date=launch_date, sensor_temp=t_sensor)


def air_gain(s: np.ndarray, air: np.ndarray, w: np.ndarray | None, *,
             carry_over: float | None, time: Any, drift: bool, model: str = "tevrind",
             incline_t: bool = False, launch_date: Any = None,
             sensor_temp: np.ndarray | None = None,
             details: Mapping[str, Any] | None = None) -> GainFit:
    """gain_from_air's fit, from the air's pO2 [hPa] itself (checked arrays)."""
    n = len(s)
    if model not in MODELS:
        raise ValueError(f"model {model!r} is not one of {', '.join(MODELS)}")
    if incline_t and model != "argo":
        raise ValueError("incline_t is a parameter of Argo's model: use model='argo'")
    if carry_over is not None:
        if not (math.isfinite(carry_over) and 0 <= carry_over < 1):
            raise ValueError(f"carry_over = {carry_over!r} must be at least 0 and less than 1")
        if carry_over and w is None:
            raise ValueError("a carry_over needs sensor_water_pO2, the readings below the "
                             "surface")
    fit_c = carry_over is None and w is not None
    c = 0.0 if carry_over is None else float(carry_over)
    fixed = {} if fit_c or w is None else {"carry_over": c}
    if model == "tevrind":
        days, time0 = _timing(time, n, drift)
        basis = {"gain": np.ones(n)} | ({"drift": days} if drift else {})

        def gain_of(x):
            return calc_pO2_gain(1.0, days, x[0], x[1] if drift else 0.0, 0.0)
    else:
        days, time0 = _timing(time, n, drift, launch_date)
        basis = {"SLOPE": np.ones(n)} | ({"DRIFT": days} if drift else {}) | (
            {"INCLINE_T": sensor_temp} if incline_t else {})
        columns = list(basis.values())

        def gain_of(x):
            return sum(x[j] * columns[j] for j in range(len(columns)))
    names = list(basis) + ["carry_over"] * fit_c
    _enough(n, names, "surfacing")
    x, jac, residuals, nfev, found = _fit_air(s, air, w, basis, c, fit_c, gain_of)
    if model == "argo":
        x, jac = _argo_parameters(x, jac, names)
    return _finish("air", names, x, jac, residuals, fixed, time0, days, s, air, w, nfev, found,
                   model=model, temp=sensor_temp if model == "argo" else None, details=details)


def _fit_air(s, air, w, basis, c, fit_c, gain_of):
    """Least squares of G*(s - c*w) = (1 - c)*air over the surfacings, G the
    sum of basis' columns times their parameters: (x, jacobian, residuals,
    function evaluations, warnings)."""
    names = list(basis) + ["carry_over"] * fit_c
    columns = list(basis.values())

    def f(x):
        cc = x[-1] if fit_c else c
        seen = s if w is None else s - cc * w
        return gain_of(x) * seen - (1.0 - cc) * air

    if not fit_c:
        # Linear: G(t)*(s - c*w) = (1 - c)*air.
        seen = s if w is None else s - c * w
        jac = np.column_stack([seen * b for b in columns])
        x = _linear(jac, (1.0 - c) * air)
        return x, jac, f(x), 0, []

    from scipy.optimize import least_squares

    # Start from the linear form without drift: s = air*(1 - c)/G + c*w.
    u, c0 = _linear(np.column_stack([air, w]), s)
    g0 = (1.0 - c0) / u if u else 1.0
    x0 = np.array([g0] + [0.0] * (len(columns) - 1) + [min(max(c0, 0.0), 0.9)])

    def jacobian(x):
        g = x[0] + sum(x[j] * columns[j] for j in range(1, len(columns)))
        cc = x[-1]
        return np.column_stack([b * (s - cc * w) for b in columns] + [air - g * w])

    result = least_squares(f, x0, jac=jacobian, method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15)
    x = result.x
    found = []
    if result.status <= 0:
        found.append(("the solver stopped without converging", names))
    if not 0 <= x[-1] < 1:
        found.append((f"the fitted carry_over {x[-1]:.4g} is outside 0 to 1: the data pull it "
                      f"there; give carry_over= instead", ["carry_over"]))
    return x, jacobian(x), f(x), result.nfev, found


def _argo_parameters(x: np.ndarray, jac: np.ndarray, names: list[str]
                     ) -> tuple[np.ndarray, np.ndarray]:
    """Argo's parameters from G's linear ones (a, b, ...): SLOPE = a, DRIFT =
    36500*b/a, the others as they are; and the jacobian by them (the
    linear one times the inverse of d(Argo)/d(linear)), whose covariance is
    the linear one's carried through the change."""
    if "DRIFT" not in names:
        return x, jac
    k = names.index("DRIFT")
    a, b = x[0], x[k]
    out = x.copy()
    out[k] = 36500.0 * b / a
    change = np.eye(len(x))
    change[k, 0] = -36500.0 * b / (a * a)
    change[k, k] = 36500.0 / a
    return out, jac @ np.linalg.inv(change)
