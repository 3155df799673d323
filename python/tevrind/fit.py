"""Sensor constants from a multi-point calibration.

    import numpy as np, tevrind

    tau, temp, pO2 = np.loadtxt("calibration.csv", delimiter=",", comments="#",
                                skiprows=1, unpack=True)
    result = tevrind.fit(tau, temp, pO2)
    print(result.report())
    result.sensor.save("sensor.json")

fit() finds the eight constants of a Sensor by nonlinear least squares.  The
residual of a calibration point is the measuring operation itself,

    calc_pO2(tau_i, temp_i, constants) - pO2_i,

evaluated through the library's ufunc, so the fitted constants reproduce the
calibration pressures with exactly the arithmetic a host will use (the first
site's weight included, which calc_pO2 brings to temperature by its absolute
law).  Nothing of the model is written out here: every value of it, and every
derivative (by central differences), comes from calc_pO2.

The solver is SciPy's trust-region reflective least_squares with bounds
(tau0_20 > 0, ksv_20 > 0, 0 <= frac_20 <= 1, m_20 >= 0), each constant
scaled by its natural size, started from values read off the data.  The
standard errors are those of the linearised model at the solution,
s * sqrt(diag((J'J)^-1)), with s the residual standard deviation; FitWarning
says when they cannot be trusted, and problems that the data cannot decide
are refused before any solving.
"""

from __future__ import annotations

import math
import warnings
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import Mapping

import numpy as np
from scipy.optimize import least_squares

from ._core import calc_pO2, calc_tau, calc_tau0_20
from ._report import value_table
from .sensor import Sensor

__all__ = ["fit", "Fit", "FitWarning"]

FIELDS = tuple(Sensor.FIELDS)
TEMPERATURE_COEFFICIENTS = ("tc_ksv", "tc_tau0", "tc_m", "tc_frac")

ZERO_OXYGEN = 0.05
"""A point is "near zero oxygen" at a pressure of at most this fraction of
the calibration's largest pressure."""

SAME_TEMPERATURE = 0.5
"""Temperatures closer than this (in degrees) count as one temperature."""

MAX_CORRELATION = 0.999
"""Beyond this |correlation| two constants are reported as not separable."""

_RANK_RTOL = 1e-8   # singular values below this fraction of the largest are zero
_DIFF_STEP = 1e-5   # finite-difference step, as a fraction of each constant's scale

_LOWER = {"tau0_20": 0.0, "ksv_20": 0.0, "frac_20": 0.0, "m_20": 0.0}
_UPPER = {"frac_20": 1.0}
# Where a bound is part of the model's domain (the fit may end on it) and
# where it only keeps the solver on the physical side (a strict bound).
_STRICT = ("tau0_20", "ksv_20")


class FitWarning(UserWarning):
    """The fit ran but the data leave some constants poorly determined.

    ``names`` holds the constants concerned, in Sensor field order.
    """

    def __init__(self, message, names=()):
        super().__init__(message)
        self.names = tuple(n for n in FIELDS if n in names)


def _fix_hint(names):
    return "fixed={%s}" % ", ".join("%r: ..." % n for n in names)


# -- input -------------------------------------------------------------------

def _column(name, value):
    try:
        a = np.array(value, dtype=float)
    except (TypeError, ValueError) as e:
        raise TypeError("%s: expected numbers, one per calibration point (%s)" % (name, e)) from None
    if a.ndim != 1:
        raise ValueError("%s must be one-dimensional, one value per calibration point; "
                         "got shape %s" % (name, a.shape))
    return a


def _bad_rows(columns, bad):
    """'row 3 (tau), row 7 (temp, pO2)' for the rows where bad(column) holds."""
    rows = {}
    for name, a in columns.items():
        for i in np.flatnonzero(bad(a)):
            rows.setdefault(int(i), []).append(name)
    shown = ["row %d (%s)" % (i, ", ".join(rows[i])) for i in sorted(rows)[:10]]
    more = len(rows) - len(shown)
    return ", ".join(shown) + (" and %d more" % more if more > 0 else "")


def _constants(arg, values):
    if values is None:
        return {}
    if isinstance(values, Sensor):
        values = {n: getattr(values, n) for n in FIELDS}
    if not isinstance(values, Mapping):
        raise TypeError("%s must be a mapping of constant names to values or a Sensor, "
                        "not %s" % (arg, type(values).__name__))
    unknown = [k for k in values if k not in FIELDS]
    if unknown:
        raise ValueError("%s: unknown constant %s; the constants are %s" % (
            arg, ", ".join(repr(k) for k in unknown), ", ".join(FIELDS)))
    out = {}
    for k, v in values.items():
        try:
            v = float(v)
        except (TypeError, ValueError):
            raise TypeError("%s[%r] must be a number, not %r" % (arg, k, v)) from None
        if not math.isfinite(v):
            raise ValueError("%s[%r] must be finite, not %r" % (arg, k, v))
        out[k] = v
    return out


def _temperature_groups(temp):
    """A label per point, and each group's mean temperature, in rising order."""
    order = np.argsort(temp, kind="stable")
    step = np.diff(temp[order]) > SAME_TEMPERATURE
    labels = np.empty(len(temp), dtype=int)
    labels[order] = np.concatenate(([0], np.cumsum(step)))
    means = np.array([temp[labels == g].mean() for g in range(labels.max() + 1)])
    return labels, means


# -- the model, through the ufunc --------------------------------------------

class _Problem:
    """The data, the fixed constants and the free ones' positions."""

    def __init__(self, tau, temp, pO2, weights, fixed):
        self.tau, self.temp, self.pO2, self.weights = tau, temp, pO2, weights
        self.free = [i for i, n in enumerate(FIELDS) if n not in fixed]
        self.base = np.array([fixed.get(n, np.nan) for n in FIELDS])
        self.lower = np.array([_LOWER.get(FIELDS[i], -np.inf) for i in self.free])
        self.upper = np.array([_UPPER.get(FIELDS[i], np.inf) for i in self.free])

    def constants(self, x):
        """All eight constants, rows of shape (..., 8), from free values x."""
        x = np.asarray(x, dtype=float)
        c = np.broadcast_to(self.base, x.shape[:-1] + (len(FIELDS),)).copy()
        c[..., self.free] = x
        return c

    def pressures(self, x):
        """calc_pO2 at every point for one (x of shape (k,)) or many ((m, k)) sets."""
        c = self.constants(x)[..., None, :]   # broadcast against the points
        return calc_pO2(self.tau, self.temp, *np.moveaxis(c, -1, 0))

    def residuals(self, x):
        with np.errstate(all="ignore"):
            return self.weights * (self.pressures(x) - self.pO2)

    def jacobian(self, x, scale):
        """Central differences of the weighted residuals; one-sided at a bound,
        so the model is never asked for constants outside the bounds."""
        k = len(x)
        h = _DIFF_STEP * scale
        hi = x + h
        lo = x - h
        over, under = hi > self.upper, lo < self.lower
        hi[over], lo[under] = x[over], x[under]
        points = np.repeat(x[None, :], 2 * k, axis=0)
        points[np.arange(k), np.arange(k)] = hi
        points[k + np.arange(k), np.arange(k)] = lo
        r = self.residuals(points)
        return ((r[:k] - r[k:]) / (hi - lo)[:, None]).T


def _line(dT, y):
    """Least-squares intercept and slope of y against dT."""
    slope, intercept = np.polyfit(dT, y, 1)
    return intercept, slope


def _starting_values(problem, initial, groups):
    """Free constants' starting values, read off the data where not given.

    The lifetime law from the points near zero oxygen; the quenching constant
    from a single-site Stern-Volmer slope per temperature; the two-site shape
    (frac_20, m_20, and a correction to ksv_20) from the best of a small grid,
    all candidates evaluated in one call of the model.
    """
    tau, pO2, dT = problem.tau, problem.pO2, problem.temp - 20.0
    labels, means = groups
    value = dict(zip(FIELDS, problem.base))
    given = set(initial) | {n for n in FIELDS if not math.isnan(value[n])}
    value.update(initial)
    for n in TEMPERATURE_COEFFICIENTS + ("frac_20", "m_20"):
        if n not in given:
            value[n] = {"frac_20": 0.8, "m_20": 0.1}.get(n, 0.0)
    several = len(means) > 1

    zero = np.abs(pO2) <= ZERO_OXYGEN * np.max(np.abs(pO2))
    if "tau0_20" not in given or "tc_tau0" not in given:
        if "tc_tau0" not in given and several and len(np.unique(labels[zero])) > 1:
            a, b = _line(dT[zero], tau[zero])
            if "tau0_20" not in given:
                value["tau0_20"] = a
            value["tc_tau0"] = b / value["tau0_20"]
        elif "tau0_20" not in given:
            value["tau0_20"] = np.mean(calc_tau0_20(tau[zero], problem.temp[zero], value["tc_tau0"]))

    # Apparent single-site constant per temperature, through the origin.
    # tau0 at each point's temperature: the model's lifetime at zero oxygen.
    tau0_T = calc_tau(0.0, problem.temp, value["tau0_20"], 1.0, 1.0, 1.0, 0.0, value["tc_tau0"],
                      0.0, 0.0)
    y, p = tau0_T / tau - 1.0, pO2
    k_T = np.array([np.sum((y * p)[labels == g]) / np.sum((p * p)[labels == g])
                    for g in range(len(means))])
    if "ksv_20" not in given or "tc_ksv" not in given:
        ok = np.isfinite(k_T) & (k_T > 0)
        if "tc_ksv" not in given and np.count_nonzero(ok) > 1:
            a, b = _line(means[ok] - 20.0, k_T[ok])
            k20, value["tc_ksv"] = a, b / a if a > 0 else 0.0
        else:
            # Referred to 20 degC by ksv's relative law, the same law as tau0's.
            k20 = np.mean(calc_tau0_20(k_T[ok], means[ok], value["tc_ksv"])) if ok.any() else 1.0
        if "ksv_20" not in given:
            value["ksv_20"] = k20 if k20 > 0 else 1.0 / np.max(np.abs(pO2))

    # The two-site shape: a grid over what is not given.
    axes = {
        "frac_20": [0.5, 0.7, 0.85, 0.95],
        "m_20": [0.02, 0.05, 0.1, 0.2, 0.4],
        "ksv_20": [0.8, 1.0, 1.25, 1.6, 2.0, 2.5],  # times the apparent constant
    }
    grid = [np.atleast_1d(axes[n] if n not in given else value[n] if n != "ksv_20" else 1.0)
            for n in ("frac_20", "m_20", "ksv_20")]
    f, m, s = (a.ravel() for a in np.meshgrid(*grid, indexing="ij"))
    start = np.array([value[FIELDS[i]] for i in problem.free], dtype=float)
    candidates = np.repeat(start[None, :], len(f), axis=0)
    for name, column in (("frac_20", f), ("m_20", m), ("ksv_20", s * value["ksv_20"])):
        if FIELDS.index(name) in problem.free:
            candidates[:, problem.free.index(FIELDS.index(name))] = column
    cost = np.sum(problem.residuals(candidates) ** 2, axis=1)
    cost[~np.isfinite(cost)] = np.inf
    best = candidates[int(np.argmin(cost))]

    # Strictly inside the bounds.
    room = np.where(np.isfinite(problem.upper - problem.lower),
                    1e-3 * (problem.upper - problem.lower), 0.0)
    best = np.clip(best, problem.lower + room, problem.upper - room)
    for j, i in enumerate(problem.free):
        if FIELDS[i] in _STRICT + ("m_20",) and best[j] <= 0:
            best[j] = 1e-3 * (abs(value[FIELDS[i]]) or 1.0)
    return best


def _scales(problem, x0):
    """Each free constant's natural size: the size of its starting value for
    the constants at 20 degrees, and for a temperature coefficient the size
    that moves its constant by that much over the calibration's span."""
    span = max(1.0, float(np.max(np.abs(problem.temp - 20.0))))
    size = {FIELDS[i]: abs(v) for i, v in zip(problem.free, x0)}
    size.update({n: abs(v) for n, v in zip(FIELDS, problem.base) if not math.isnan(v)})
    own = {
        "tau0_20": size["tau0_20"] or 1.0,
        "ksv_20": size["ksv_20"] or 1.0,
        "frac_20": 1.0,
        "m_20": max(size["m_20"], 0.05),
    }
    own.update({"tc_ksv": 1.0 / span, "tc_tau0": 1.0 / span,
                "tc_m": own["m_20"] / span, "tc_frac": own["frac_20"] / span})
    return np.array([own[FIELDS[i]] for i in problem.free])


# -- the result --------------------------------------------------------------

@dataclass(frozen=True, eq=False)
class Fit:
    """A fitted calibration.

    sensor        the fitted Sensor (fixed constants at their given values)
    stderr        constant name -> standard error (0 for a fixed constant,
                  inf for one the data do not determine, nan without
                  degrees of freedom)
    correlation   8 x 8 correlation matrix in Sensor field order (nan in the
                  rows and columns of fixed and undetermined constants)
    covariance    8 x 8 covariance matrix, in the same order
    residuals     calc_pO2(tau_i, temp_i, sensor) - pO2_i, per point, in
                  pressure units (unweighted)
    residual_std  the residual standard deviation: sqrt(sum((w*r)^2) / dof),
                  in pressure units when unweighted
    dof           degrees of freedom: points minus free constants
    fixed         names of the constants held fixed
    warnings      the FitWarning messages raised by the fit
    """

    sensor: Sensor
    stderr: Mapping[str, float]
    correlation: np.ndarray
    covariance: np.ndarray
    residuals: np.ndarray
    residual_std: float
    dof: int
    fixed: tuple
    warnings: tuple
    tau: np.ndarray = field(repr=False)
    temp: np.ndarray = field(repr=False)
    pO2: np.ndarray = field(repr=False)
    weights: np.ndarray = field(repr=False)
    nfev: int = field(repr=False, default=0)

    def __repr__(self):
        return "Fit(%r, residual_std=%.4g, dof=%d)" % (self.sensor, self.residual_std, self.dof)

    def interval(self, level=0.95):
        """Constant name -> (low, high): the two-sided confidence interval at
        this level from the standard error and Student's t with dof degrees
        of freedom.  A fixed constant's interval is its value."""
        from scipy.stats import t

        q = t.ppf(0.5 + level / 2.0, self.dof) if self.dof > 0 else math.nan
        return {n: (getattr(self.sensor, n) - q * self.stderr[n] if self.stderr[n] else
                    getattr(self.sensor, n),
                    getattr(self.sensor, n) + q * self.stderr[n] if self.stderr[n] else
                    getattr(self.sensor, n))
                for n in FIELDS}

    def report(self):
        """The constants with their uncertainties, and the residuals by
        temperature, as a table of text."""
        n, k = len(self.residuals), len(FIELDS) - len(self.fixed)
        weighted = "weighted" if np.any(self.weights != 1.0) else "pressure units"
        lines = [
            "Calibration fit: %d points, %d free constants, %d degrees of freedom" % (n, k, self.dof),
            "Residual standard deviation: %.4g (%s)" % (self.residual_std, weighted),
            "",
        ]
        lines += value_table((name, getattr(self.sensor, name),
                              None if name in self.fixed else self.stderr[name])
                             for name in FIELDS)
        lines += ["", "Residuals by temperature (pressure units):",
                  "%8s %7s %11s %11s %11s" % ("temp", "points", "mean", "rms", "max |r|")]
        labels, means = _temperature_groups(self.temp)
        for g, t in enumerate(means):
            r = self.residuals[labels == g]
            lines.append("%8.2f %7d %11.3g %11.3g %11.3g" % (
                t, len(r), r.mean(), math.sqrt(np.mean(r * r)), np.max(np.abs(r))))
        if self.warnings:
            lines += ["", "Warnings:"] + ["  " + w for w in self.warnings]
        return "\n".join(lines)

    def plot(self, figure=None):
        """A matplotlib Figure: tau0/tau against pO2 per temperature with the
        fitted curves, and the residuals against pO2 and against temperature.

        Draws into ``figure`` if given.  Needs matplotlib (the package's
        optional "plot" extra).
        """
        try:
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError("Fit.plot() needs matplotlib, which is not installed: "
                              "pip install matplotlib (or tevrind[plot])") from e

        fig = figure if figure is not None else Figure(figsize=(10, 4.8), layout="constrained")
        grid = fig.add_gridspec(2, 2, width_ratios=(1.4, 1))
        sv, by_p, by_t = fig.add_subplot(grid[:, 0]), fig.add_subplot(grid[0, 1]), fig.add_subplot(grid[1, 1])
        labels, means = _temperature_groups(self.temp)
        colours = _colours(len(means))
        p_max = float(np.max(self.pO2))
        curve_p = np.linspace(0.0, 1.05 * p_max, 200)
        sensor = self.sensor
        for g, (t, colour) in enumerate(zip(means, colours)):
            at = labels == g
            tau0_i = sensor.tau(0.0, self.temp[at])
            sv.plot(self.pO2[at], tau0_i / self.tau[at], "o", color=colour, ms=4,
                    label="%.1f °C" % t)
            sv.plot(curve_p, sensor.tau(0.0, t) / sensor.tau(curve_p, t), "-", color=colour, lw=1)
            by_p.plot(self.pO2[at], self.residuals[at], "o", color=colour, ms=3)
            by_t.plot(self.temp[at], self.residuals[at], "o", color=colour, ms=3)
        sv.set_xlabel("pO2")
        sv.set_ylabel("tau0 / tau")
        sv.set_title("Calibration points and the fitted model")
        sv.legend(title="temperature", fontsize="small")
        for ax, xlabel in ((by_p, "pO2"), (by_t, "temperature")):
            ax.axhline(0.0, color="0.5", lw=0.8)
            ax.set_xlabel(xlabel)
            ax.set_ylabel("residual (pO2)")
        by_p.set_title("Residuals, calc_pO2 - reference")
        return fig


def _colours(n):
    from matplotlib import colormaps

    cmap = colormaps["viridis"]
    return [cmap(0.9 * i / max(1, n - 1)) for i in range(n)]


# -- fit ---------------------------------------------------------------------

def fit(tau, temp, pO2, *, fixed=None, weights=None, initial=None):
    """Fit a Sensor's constants to calibration points.

    tau, temp, pO2  one value per point: the measured lifetime, the
                    temperature (degrees) and the reference partial pressure
    fixed           constant name -> value, held at that value
    weights         per-point weights of the residuals, for example
                    1/sigma of each reference pressure
    initial         constant name -> starting value (or a Sensor), in place
                    of the values read off the data

    Returns a Fit.  Raises ValueError for bad input (naming the argument and
    the rows) and for data that cannot determine the free constants (saying
    which to fix); warns FitWarning when the fit ran but some constants are
    poorly determined.
    """
    columns = {"tau": _column("tau", tau), "temp": _column("temp", temp),
               "pO2": _column("pO2", pO2)}
    if weights is not None:
        columns["weights"] = _column("weights", weights)
    lengths = {name: len(a) for name, a in columns.items()}
    if not lengths["tau"]:
        raise ValueError("no calibration points: tau, temp and pO2 are empty")
    if len(set(lengths.values())) > 1:
        raise ValueError("tau, temp, pO2%s must have one value per point; got lengths %s" % (
            " and weights" if weights is not None else "",
            ", ".join("%s %d" % kv for kv in lengths.items())))
    bad = _bad_rows(columns, lambda a: ~np.isfinite(a))
    if bad:
        raise ValueError("calibration rows with NaN or infinity (row indices from 0): %s; "
                         "remove or repair them" % bad)
    bad = _bad_rows({"tau": columns["tau"]}, lambda a: a <= 0)
    if bad:
        raise ValueError("lifetimes must be positive: %s" % bad)
    if weights is not None:
        bad = _bad_rows({"weights": columns["weights"]}, lambda a: a <= 0)
        if bad:
            raise ValueError("weights must be positive: %s" % bad)
    fixed = _constants("fixed", fixed)
    initial = _constants("initial", initial)
    both = [n for n in FIELDS if n in fixed and n in initial]
    if both:
        raise ValueError("%s both fixed and given a starting value in initial; a fixed "
                         "constant keeps its fixed value" % ", ".join(both))
    for n, v in initial.items():
        if v < _LOWER.get(n, -np.inf) or v > _UPPER.get(n, np.inf) or (n in _STRICT and v == 0):
            raise ValueError("initial[%r] = %r is outside its bounds" % (n, v))

    tau, temp, pO2 = columns["tau"], columns["temp"], columns["pO2"]
    w = columns.get("weights", np.ones_like(tau))
    free = [n for n in FIELDS if n not in fixed]
    _check_determinable(tau, temp, pO2, free)

    problem = _Problem(tau, temp, pO2, w, fixed)
    groups = _temperature_groups(temp)
    found = []
    if free:
        x0 = _starting_values(problem, initial, groups)
        scale = _scales(problem, x0)
        result = least_squares(
            problem.residuals, x0, jac=lambda x: problem.jacobian(x, scale),
            bounds=(problem.lower, problem.upper), method="trf", x_scale=scale,
            ftol=1e-10, xtol=1e-10, gtol=1e-10, max_nfev=200 * len(free))
        x, nfev = result.x, result.nfev
        if result.status == 0:
            found.append(("the solver stopped after %d evaluations without converging; "
                          "try initial= values closer to the solution" % nfev, free))
        jac = problem.jacobian(x, scale)
    else:
        x, nfev, scale, jac = np.empty(0), 0, np.empty(0), np.empty((len(tau), 0))

    constants = problem.constants(x)
    residuals = calc_pO2(tau, temp, *constants) - pO2
    if not np.all(np.isfinite(residuals)):
        raise ValueError("the model gives no finite pressure at %s with the fitted or fixed "
                         "constants %s" % (_bad_rows({"residual": residuals}, lambda a: ~np.isfinite(a)),
                                           dict(zip(FIELDS, constants))))
    dof = len(tau) - len(free)
    residual_std = math.sqrt(np.sum((w * residuals) ** 2) / dof) if dof > 0 else math.nan
    if free and dof == 0:
        found.append(("as many free constants as points: no degrees of freedom, so the "
                      "standard errors are unknown (nan)", free))

    covariance, undetermined = _covariance(jac, scale, residual_std, problem, found)
    found += _bound_notes(problem, x, scale)
    found += _correlation_notes(covariance, undetermined)

    std = np.sqrt(np.diag(covariance))
    with np.errstate(invalid="ignore", divide="ignore"):
        correlation = covariance / np.outer(std, std)
    fixed_idx = [i for i, n in enumerate(FIELDS) if n in fixed]
    for i in fixed_idx + undetermined:
        correlation[i, :] = correlation[:, i] = np.nan
    for i in undetermined:
        std[i] = np.inf

    for message, names in found:
        warnings.warn(FitWarning(message, names), stacklevel=2)
    return Fit(
        sensor=Sensor(**{n: float(v) for n, v in zip(FIELDS, constants)}),
        stderr=MappingProxyType({n: float(s) for n, s in zip(FIELDS, std)}),
        correlation=correlation, covariance=covariance, residuals=residuals,
        residual_std=residual_std, dof=dof, fixed=tuple(n for n in FIELDS if n in fixed),
        warnings=tuple(m for m, _ in found), tau=tau, temp=temp, pO2=pO2, weights=w,
        nfev=nfev)


def _check_determinable(tau, temp, pO2, free):
    n = len(tau)
    if n < len(free):
        raise ValueError(
            "%d calibration point%s cannot determine %d free constants (%s); fix at least %d "
            "of them, for example %s" % (
                n, "" if n == 1 else "s", len(free), ", ".join(free), len(free) - n,
                _fix_hint(free[n:])))
    tcs = [n for n in TEMPERATURE_COEFFICIENTS if n in free]
    if tcs and len(_temperature_groups(temp)[1]) == 1:
        raise ValueError(
            "all calibration points are at one temperature (%.3g degrees), so the "
            "temperature coefficients %s cannot be determined; fix them with %s" % (
                np.mean(temp), ", ".join(tcs), _fix_hint(tcs)))
    if "tau0_20" in free and not np.any(np.abs(pO2) <= ZERO_OXYGEN * np.max(np.abs(pO2))):
        raise ValueError(
            "no calibration point near zero oxygen (pO2 at most %g%% of the largest, %g), so "
            "tau0_20 cannot be determined; add zero-oxygen points or fix it with %s" % (
                100 * ZERO_OXYGEN, np.max(np.abs(pO2)), _fix_hint(["tau0_20"])))


def _covariance(jac, scale, residual_std, problem, found):
    """Covariance of all eight constants (zero rows and columns for fixed
    ones) from the weighted Jacobian, in scaled variables for its SVD.
    Constants along a direction the Jacobian does not see are undetermined."""
    k = len(problem.free)
    cov = np.zeros((len(FIELDS), len(FIELDS)))
    undetermined = []
    if k == 0:
        return cov, undetermined
    _, sv, vt = np.linalg.svd(jac * scale, full_matrices=False)
    null = sv <= _RANK_RTOL * sv[0] if sv[0] > 0 else np.ones_like(sv, dtype=bool)
    inverse = np.where(null, 0.0, 1.0 / np.where(null, 1.0, sv) ** 2)
    cov_scaled = (vt.T * inverse) @ vt
    free_cov = cov_scaled * np.outer(scale, scale) * residual_std ** 2
    cov[np.ix_(problem.free, problem.free)] = free_cov
    if null.any():
        involved = np.any(np.abs(vt[null]) > 0.1, axis=0)
        undetermined = [problem.free[j] for j in np.flatnonzero(involved)]
        names = [FIELDS[i] for i in undetermined]
        found.append(("the calibration does not determine %s (the Jacobian is rank-deficient: "
                      "only a combination of them is fitted); fix %s with %s or add points that "
                      "tell them apart; their standard errors are infinite" % (
                          ", ".join(names), "it" if len(names) == 1 else "some of them",
                          _fix_hint(names)), names))
    return cov, undetermined


def _bound_notes(problem, x, scale):
    notes = []
    for j, i in enumerate(problem.free):
        name = FIELDS[i]
        if name in _STRICT:
            continue
        for bound in (problem.lower[j], problem.upper[j]):
            if np.isfinite(bound) and abs(x[j] - bound) <= 1e-6 * scale[j]:
                notes.append(("%s ended at its bound %g: the data pull it beyond; its standard "
                              "error treats it as free and gives no valid interval; consider "
                              "fixing it with %s" % (name, bound, _fix_hint([name])), [name]))
    return notes


def _correlation_notes(cov, undetermined):
    notes = []
    std = np.sqrt(np.diag(cov))
    for a in range(len(FIELDS)):
        for b in range(a + 1, len(FIELDS)):
            if a in undetermined or b in undetermined or not (std[a] > 0 and std[b] > 0):
                continue
            rho = cov[a, b] / (std[a] * std[b])
            if abs(rho) > MAX_CORRELATION:
                names = [FIELDS[a], FIELDS[b]]
                notes.append(("%s and %s are correlated at %+.4f: the data barely tell them "
                              "apart and their standard errors are large; fix one with %s or "
                              "add points that separate them" % (
                                  names[0], names[1], rho, _fix_hint(names[:1])), names))
    return notes
