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

The solver is Levenberg-Marquardt with bounds (tau0_20 > 0, ksv_20 > 0,
0 <= frac_20 <= 1, m_20 >= 0; tevrind._lsq), each constant scaled by its
natural size, on arithmetic that needs no BLAS: a fit costs the same whatever
the environment's thread settings, and needs no SciPy.  The two-site model
has more than one minimum, so the fit starts from several places read off
the data (the best candidates of as many two-site shapes, STARTS of them) and
keeps the best; Fit.starts_at_best says how many starts reached it.  The
standard errors are those of the linearised model at the solution,
s * sqrt(diag((J'J)^-1)), with s the residual standard deviation; FitWarning
says when they cannot be trusted, when tau0_20 is extrapolated (a calibration
without a point near zero oxygen) and when the residuals are too large for
the model to describe the data.  Problems that the data cannot decide (every
pO2 zero, one lifetime, one temperature with free coefficients) and fixed
values outside the model's domain are refused before any solving.
"""

from __future__ import annotations

import math
import warnings
from collections.abc import Mapping
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from . import _lsq
from ._core import calc_pO2, calc_tau, calc_tau0_20
from ._report import t_intervals, value_table
from .errors import FitWarning
from .sensor import Sensor

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = ["fit", "Fit", "FitWarning"]

FIELDS = tuple(Sensor.FIELDS)
TEMPERATURE_COEFFICIENTS = ("tc_ksv", "tc_tau0", "tc_m", "tc_frac")

ZERO_OXYGEN = 0.01
"""For the starting values, a point is "near zero oxygen" at a pressure of at
most this fraction of the calibration's largest pressure (wider, and a
calibration up to pure oxygen would take its 20-hPa points for zeros)."""

SAME_TEMPERATURE = 0.5
"""Temperatures closer than this (in degrees) count as one temperature."""

ZERO_POINT = 0.01
"""tau0_20 is fitted from a zero-oxygen point where the lowest pressure is at
most this fraction of the largest; else it is extrapolated, and said so."""

NEGATIVE_NOISE = 0.01
"""A reference pressure below zero by at most this fraction of the largest
is a zero-oxygen reading with its noise; one further below is refused."""

GOOD_FIT = 0.05
"""Residuals with an RMS beyond this fraction of the largest reference
pressure get a FitWarning: the model does not describe the data."""

STARTS = 8
"""The fit starts from up to this many places (the best candidate starting
values of as many two-site shapes) and keeps the best minimum."""

SAME_MINIMUM = 1e-6
"""Starts whose sum of squared residuals is within this fraction of the
best's count as having reached the best minimum."""

START_POINTS = 400
"""Beyond this many points the starts are solved on an evenly spread subset
of this many, and the best of them is finished on all."""

MAX_ITERATIONS = 200
"""Iterations (Jacobians) of one start before the solver gives up."""

MAX_CORRELATION = 0.999
"""Beyond this |correlation| two constants are reported as not separable."""

_RANK_RTOL = 1e-8   # singular values below this fraction of the largest are zero
_DIFF_STEP = 1e-5   # finite-difference step, as a fraction of each constant's scale

_LOWER = {"tau0_20": 0.0, "ksv_20": 0.0, "frac_20": 0.0, "m_20": 0.0}
_UPPER = {"frac_20": 1.0}
# Where a bound is part of the model's domain (the fit may end on it) and
# where it only keeps the solver on the physical side (a strict bound).
_STRICT = ("tau0_20", "ksv_20")


def _fix_hint(names):
    return "fixed={%s}" % ", ".join("%r: ..." % n for n in names)


# -- input -------------------------------------------------------------------

def _calibration_column(name: str, value: ArrayLike) -> np.ndarray:
    """A calibration column as 1-D floats, one a point (NaN allowed: _bad_rows finds it)."""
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


def _constants(arg: str, values: Mapping[str, float] | Sensor | None) -> dict[str, float]:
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
    """A label per point, and each group's mean temperature, in rising order.

    A group starts at its lowest temperature and takes the points up to
    SAME_TEMPERATURE above it: no group spans more, however finely a ramp
    steps (chaining near neighbours would make one group of a slow ramp).
    """
    order = np.argsort(temp, kind="stable")
    labels = np.empty(len(temp), dtype=int)
    group, start = -1, -np.inf
    for i in order:
        if temp[i] - start > SAME_TEMPERATURE:
            group, start = group + 1, temp[i]
        labels[i] = group
    means = np.array([temp[labels == g].mean() for g in range(group + 1)])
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
        so the model is never asked for constants outside the bounds, and
        where one side leaves the model's domain (a point whose pressure
        has no solution there)."""
        k = len(x)
        h = _DIFF_STEP * scale
        hi = x + h
        lo = x - h
        over, under = hi > self.upper, lo < self.lower
        hi[over], lo[under] = x[over], x[under]
        points = np.repeat(x[None, :], 2 * k + 1, axis=0)
        points[np.arange(k), np.arange(k)] = hi
        points[k + np.arange(k), np.arange(k)] = lo
        r = self.residuals(points)
        up, down, at = r[:k], r[k:2 * k], r[2 * k]
        with np.errstate(all="ignore"):
            d = (up - down) / (hi - lo)[:, None]
            if not np.all(np.isfinite(d)):
                d = np.where(np.isfinite(d), d, (up - at) / (hi - x)[:, None])
                d = np.where(np.isfinite(d), d, (at - down) / (x - lo)[:, None])
        return d.T


def _line(x, y):
    """Least-squares intercept and slope of y against x (in closed form: no
    LAPACK call, whose BLAS threads would cost more than the sums)."""
    xm, ym = np.mean(x), np.mean(y)
    dx = x - xm
    slope = np.sum(dx * (y - ym)) / np.sum(dx * dx)
    return ym - slope * xm, slope


def _starting_points(problem, initial, groups, count):
    """Up to count sets of starting values of the free constants, read off the
    data where not given, the most promising first.

    The lifetime law from the points near zero oxygen; the quenching constant
    from a single-site Stern-Volmer slope per temperature; the two-site shape
    (frac_20, m_20, and a correction to ksv_20) from a small grid, all
    candidates evaluated in one call of the model: the best candidate of each
    shape (frac_20, m_20), so that the starts lie in different places.
    """
    tau, pO2 = problem.tau, problem.pO2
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
        if zero.any():
            z_tau, z_temp, z_labels = tau[zero], problem.temp[zero], labels[zero]
        else:
            z_tau, z_temp, z_labels = _extrapolated_tau0(tau, problem.temp, pO2, labels)
        if "tc_tau0" not in given and several and len(np.unique(z_labels)) > 1:
            a, b = _line(z_temp - 20.0, z_tau)
            if "tau0_20" not in given:
                value["tau0_20"] = a
            value["tc_tau0"] = b / value["tau0_20"]
        elif "tau0_20" not in given:
            value["tau0_20"] = np.mean(calc_tau0_20(z_tau, z_temp, value["tc_tau0"]))

    # Apparent single-site constant per temperature, through the origin, from
    # the lower half of its pressures: there the two-site curve is straightest
    # and its slope, K*(frac + (1 - frac)*m), least bent by the sites' shape
    # (the upper half of a calibration up to pure oxygen would give it the
    # wrong trend in temperature).  tau0 at each point's temperature: the
    # model's lifetime at zero oxygen.
    tau0_T = calc_tau(0.0, problem.temp, value["tau0_20"], 1.0, 1.0, 1.0, 0.0, value["tc_tau0"],
                      0.0, 0.0)
    y, p = tau0_T / tau - 1.0, pO2
    k_T = np.full(len(means), np.nan)
    with np.errstate(invalid="ignore", divide="ignore"):  # a group at zero oxygen only
        for g in range(len(means)):
            at = labels == g
            low = at & (p <= np.median(p[at & (p > 0)])) if np.any(at & (p > 0)) else at
            k_T[g] = np.sum((y * p)[low]) / np.sum((p * p)[low])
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
    picked, shapes = [], set()
    for i in np.argsort(cost, kind="stable"):
        if (f[i], m[i]) in shapes or (picked and not np.isfinite(cost[i])):
            continue
        shapes.add((f[i], m[i]))
        picked.append(candidates[i])
        if len(picked) == count:
            break

    # Strictly inside the bounds.
    room = np.where(np.isfinite(problem.upper - problem.lower),
                    1e-3 * (problem.upper - problem.lower), 0.0)
    starts = []
    for best in picked:
        best = np.clip(best, problem.lower + room, problem.upper - room)
        for j, i in enumerate(problem.free):
            if FIELDS[i] in _STRICT + ("m_20",) and best[j] <= 0:
                best[j] = 1e-3 * (abs(value[FIELDS[i]]) or 1.0)
        starts.append(best)
    return starts


def _extrapolated_tau0(tau, temp, pO2, labels):
    """Lifetimes at zero oxygen for a calibration without such points: per
    temperature with two pressures or more, the intercept of the
    Stern-Volmer line 1/tau = (1 + K pO2)/tau0 through its lower pressures
    (where the two-site curve is straightest); (tau0s, temps, labels)."""
    found = []
    for g in np.unique(labels):
        at = labels == g
        p, t = pO2[at], tau[at]
        if len(np.unique(p)) < 2:
            continue
        low = p <= np.median(p)
        if len(np.unique(p[low])) < 2:
            low = np.ones_like(p, dtype=bool)
        intercept, slope = _line(p[low], 1.0 / t[low])
        if intercept > 0:
            found.append((1.0 / intercept, float(np.mean(temp[at])), g))
    if not found:  # every temperature at one pressure: the largest lifetime, raised a little
        i = int(np.argmax(tau))
        found.append((1.2 * tau[i], float(temp[i]), labels[i]))
    return tuple(np.array(c) for c in zip(*found))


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


@dataclass
class _Best:
    x: np.ndarray
    nfev: int
    converged: bool
    starts: int     # starts solved
    at_best: int    # of which reached the best minimum


def _subset(problem, groups, size):
    """An evenly spread subset of about size points: every k-th point in the
    order of temperature group and pressure, so that each temperature keeps
    its range of pressures."""
    labels, _ = groups
    order = np.lexsort((problem.pO2, labels))
    return np.sort(order[np.linspace(0, len(order) - 1, size).round().astype(int)])


def _best_of(problem, starts, scale):
    """The fit from each start, and the best of them.

    With more than START_POINTS points the starts are solved on an evenly
    spread subset of that many (where each costs little), and the best of
    them is finished on all the points.
    """
    strict = np.array([FIELDS[i] in _STRICT for i in problem.free])

    def run(p, x0, r0):
        return _lsq.solve(p.residuals, lambda x: p.jacobian(x, scale), x0, scale, p.lower,
                          p.upper, strict, MAX_ITERATIONS, r0)

    n = len(problem.tau)
    sub = problem
    if n > START_POINTS and len(starts) > 1:
        at = _subset(problem, _temperature_groups(problem.temp), START_POINTS)
        sub = _Problem(problem.tau[at], problem.temp[at], problem.pO2[at],
                       problem.weights[at], dict(zip(FIELDS, problem.base)))
        sub.free, sub.lower, sub.upper = problem.free, problem.lower, problem.upper
    solutions, nfev = [], 0
    for x0 in starts:
        r0 = sub.residuals(x0)
        nfev += 1
        if not np.all(np.isfinite(r0)):
            continue
        solved = run(sub, x0, r0)
        nfev += solved.nfev
        solutions.append(solved)
    if not solutions:
        start = problem.residuals(starts[0])
        raise ValueError(
            "the model gives no finite pressure at %s with the starting values %s; "
            "check the fixed constants, or give initial= values" % (
                _bad_rows({"residual": start}, lambda a: ~np.isfinite(a)),
                dict(zip(FIELDS, problem.constants(starts[0]).tolist()))))
    costs = np.array([s_.cost for s_ in solutions])
    best = solutions[int(np.argmin(costs))]
    at_best = int(np.count_nonzero(costs <= costs.min() * (1.0 + SAME_MINIMUM)))
    if sub is not problem:
        finished = run(problem, best.x, None)
        nfev += finished.nfev
        best = finished
    return _Best(best.x, nfev, best.converged, len(starts), at_best)


# -- the result --------------------------------------------------------------

@dataclass(frozen=True, eq=False)
class Fit:
    """A fitted calibration.

    Attributes
    ----------
    sensor : Sensor
        The fitted sensor (fixed constants at their given values).
    stderr : dict
        Constant name -> standard error (0 for a fixed constant, inf for one
        the data do not determine, nan without degrees of freedom).
    correlation : ndarray
        8 x 8 correlation matrix in Sensor field order (nan in the rows and
        columns of fixed and undetermined constants).
    covariance : ndarray
        8 x 8 covariance matrix, in the same order.
    residuals : ndarray
        calc_pO2(tau_i, temp_i, sensor) - pO2_i, per point, in the sensor's
        pressure unit, sensor.units["pO2"] (unweighted).
    residual_std : float
        The residual standard deviation: sqrt(sum((w*r)^2) / dof), in the
        sensor's pressure unit when unweighted.
    dof : int
        Degrees of freedom: points minus free constants.
    fixed : tuple of str
        Names of the constants held fixed.
    warnings : tuple of str
        The FitWarning messages raised by the fit.
    nfev : int
        Evaluations of the residuals, over all the starts.
    starts : int
        The places the solver started from (0 with every constant fixed).
    tau, temp, pO2 : ndarray
        The calibration's points: lifetime, temperature [degC] and reference
        partial pressure, in the sensor's units.
    weights : ndarray
        Each point's weight (1 where none were given).
    starts_at_best : int
        How many of them reached the best minimum, the one returned: one of
        many says that the fit has several minima and that more starts (or
        initial= values) may find a better one.
    converged : bool
        Whether the solver converged (False comes with a FitWarning): the
        constants of a fit that did not are where it stopped, not a minimum.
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
    starts: int = field(repr=False, default=1)
    starts_at_best: int = field(repr=False, default=1)
    converged: bool = field(repr=False, default=True)

    def __repr__(self) -> str:
        return "Fit(%r, residual_std=%.4g, dof=%d)" % (self.sensor, self.residual_std, self.dof)

    def interval(self, level: float = 0.95) -> dict[str, tuple[float, float]]:
        """The constants' two-sided confidence intervals.

        From the standard errors and Student's t with `dof` degrees of
        freedom.

        Parameters
        ----------
        level : float, default 0.95
            The confidence level.

        Returns
        -------
        dict
            Constant name -> (low, high); a fixed constant's interval is its
            value, and without degrees of freedom the bounds are nan.
        """
        return t_intervals({n: getattr(self.sensor, n) for n in FIELDS}, self.stderr,
                           self.dof, level)

    def report(self) -> str:
        """The fit's report, as ``tevrind fit`` prints it.

        Returns
        -------
        str
            Lines of text: the points and degrees of freedom, the residual
            standard deviation, the starts; the constants with their standard
            errors; the residuals by temperature; the warnings.
        """
        n, k = len(self.residuals), len(FIELDS) - len(self.fixed)
        unit = self.sensor.units["pO2"]
        weighted = "weighted" if np.any(self.weights != 1.0) else unit
        lines = [
            "Calibration fit: %d points, %d free constants, %d degrees of freedom" % (n, k, self.dof),
            "Residual standard deviation: %.4g (%s)" % (self.residual_std, weighted),
        ]
        if self.starts > 1:
            lines.append("Best of %d starts, reached by %d" % (self.starts, self.starts_at_best))
        lines += [""]
        lines += value_table((name, getattr(self.sensor, name),
                              None if name in self.fixed else self.stderr[name])
                             for name in FIELDS)
        lines += ["", f"Residuals by temperature ({unit}):",
                  "%8s %7s %11s %11s %11s" % ("temp", "points", "mean", "rms", "max |r|")]
        labels, means = _temperature_groups(self.temp)
        for g, t in enumerate(means):
            r = self.residuals[labels == g]
            lines.append("%8.2f %7d %11.3g %11.3g %11.3g" % (
                t, len(r), r.mean(), math.sqrt(np.mean(r * r)), np.max(np.abs(r))))
        if self.warnings:
            lines += ["", "Warnings:"] + ["  " + w for w in self.warnings]
        return "\n".join(lines)

    def plot(self, figure: Figure | None = None) -> Figure:
        """Draw the fit: its Stern-Volmer view and its residuals.

        Parameters
        ----------
        figure : matplotlib.figure.Figure, optional
            The figure to draw into; a new one by default.

        Returns
        -------
        matplotlib.figure.Figure
            The ratio tau0/tau against pO2 per temperature with the fitted
            curves, and the residuals against pO2 and against temperature.

        Raises
        ------
        ImportError
            Without matplotlib (the package's optional "plot" extra).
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
        unit = sensor.units["pO2"]
        sv.set_xlabel("pO2 (%s)" % unit)
        sv.set_ylabel("tau0 / tau (ratio of lifetimes)")
        sv.set_title("Calibration points and the fitted model")
        sv.legend(title="temperature", fontsize="small")
        for ax, xlabel in ((by_p, "pO2 (%s)" % unit), (by_t, "temperature (°C)")):
            ax.axhline(0.0, color="0.5", lw=0.8)
            ax.set_xlabel(xlabel)
            ax.set_ylabel("residual (%s)" % unit)
        by_p.set_title("Residuals, calc_pO2 - reference")
        return fig


def _colours(n):
    from matplotlib import colormaps

    cmap = colormaps["viridis"]
    return [cmap(0.9 * i / max(1, n - 1)) for i in range(n)]


# -- fit ---------------------------------------------------------------------

def fit(tau: ArrayLike, temp: ArrayLike, pO2: ArrayLike, *,
        fixed: Mapping[str, float] | None = None, weights: ArrayLike | None = None,
        initial: Mapping[str, float] | Sensor | None = None) -> Fit:
    """Fit a Sensor's constants to calibration points.

    Parameters
    ----------
    tau, temp, pO2 : array_like
        One value per point: the measured lifetime, the temperature (degrees)
        and the reference partial pressure.
    fixed : dict, optional
        Constant name -> value, held at that value.
    weights : array_like, optional
        Per-point weights of the residuals, for example 1/sigma of each
        reference pressure.
    initial : dict or Sensor, optional
        Constant name -> starting value, in place of the values read off the
        data, in every start: with all the free constants given (a Sensor,
        say), the fit starts from there alone.

    Returns
    -------
    Fit
        The fitted sensor, its uncertainties and residuals: the best of the
        fits from up to STARTS starting points (``Fit.starts``), with the
        number that reached it (``Fit.starts_at_best``).

    Raises
    ------
    ValueError
        For bad input (naming the argument and the rows) and for data that
        cannot determine the free constants (saying which to fix).

    Warns
    -----
    FitWarning
        When the fit ran but some constants are poorly determined.
    """
    columns = {"tau": _calibration_column("tau", tau), "temp": _calibration_column("temp", temp),
               "pO2": _calibration_column("pO2", pO2)}
    if weights is not None:
        columns["weights"] = _calibration_column("weights", weights)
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
    noise = NEGATIVE_NOISE * np.max(np.abs(columns["pO2"]))
    bad = _bad_rows({"pO2": columns["pO2"]}, lambda a: a < -noise)
    if bad:
        raise ValueError("reference pressures must not be negative (beyond a zero reading's "
                         "noise, %g%% of the largest): %s" % (100 * NEGATIVE_NOISE, bad))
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
    for arg, values in (("fixed", fixed), ("initial", initial)):
        for n, v in values.items():
            if v < _LOWER.get(n, -np.inf) or v > _UPPER.get(n, np.inf) or (
                    n in _STRICT and v == 0):
                raise ValueError("%s[%r] = %r is outside its bounds (%s)" % (
                    arg, n, v, _BOUNDS[n]))

    tau, temp, pO2 = columns["tau"], columns["temp"], columns["pO2"]
    w = columns.get("weights", np.ones_like(tau))
    free = [n for n in FIELDS if n not in fixed]
    _check_fixed_laws(fixed, temp)
    _check_determinable(tau, temp, pO2, free)

    problem = _Problem(tau, temp, pO2, w, fixed)
    groups = _temperature_groups(temp)
    found = []
    # NumPy's floating-point warnings (from extreme data, or constants the
    # solver tries) are collected into one FitWarning, not shown per element.
    with warnings.catch_warnings(record=True) as numeric:
        warnings.simplefilter("always", RuntimeWarning)
        if free:
            starts = _starting_points(problem, initial, groups, STARTS)
            scale = _scales(problem, starts[0])
            best = _best_of(problem, starts, scale)
            x, nfev, runs, at_best = best.x, best.nfev, best.starts, best.at_best
            converged = best.converged
            if not converged:
                found.append(("the solver stopped after %d evaluations without converging; "
                              "try initial= values closer to the solution" % nfev, free))
            jac = problem.jacobian(x, scale)
            if not np.all(np.isfinite(jac)):
                raise ValueError(
                    "the fit ended where the model gives no finite pressure beside the constants "
                    "at %s (the constants %s); check those points, or give initial= values" % (
                        _bad_rows({"residual": np.any(~np.isfinite(jac), axis=1)}, lambda a: a),
                        dict(zip(FIELDS, problem.constants(x).tolist()))))
        else:
            x, nfev, scale, jac = np.empty(0), 0, np.empty(0), np.empty((len(tau), 0))
            runs = at_best = 0
            converged = True

        constants = problem.constants(x)
        residuals = calc_pO2(tau, temp, *constants) - pO2
        if not np.all(np.isfinite(residuals)):
            raise ValueError("the model gives no finite pressure at %s with the fitted or fixed "
                             "constants %s" % (_bad_rows({"residual": residuals},
                                                         lambda a: ~np.isfinite(a)),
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

    found += _quality_notes(pO2, residuals, free, std, constants)
    kinds: dict[str, int] = {}
    for w_ in numeric:
        if issubclass(w_.category, RuntimeWarning):
            kinds[str(w_.message)] = kinds.get(str(w_.message), 0) + 1
        else:
            warnings.warn_explicit(w_.message, w_.category, w_.filename, w_.lineno)
    if kinds:
        found.append(("%d floating-point warning%s while fitting (%s): the data or the "
                      "constants tried reach where the model has no finite value; check the "
                      "result" % (sum(kinds.values()), "" if sum(kinds.values()) == 1 else "s",
                                  "; ".join(sorted(kinds))), []))

    for message, names in found:
        warnings.warn(FitWarning(message, names), stacklevel=2)
    fitted: dict[str, Any] = {n: float(v) for n, v in zip(FIELDS, constants)}
    return Fit(
        sensor=Sensor(**fitted, **_uncertainties(std, covariance, fixed)),
        stderr=MappingProxyType({n: float(s) for n, s in zip(FIELDS, std)}),
        correlation=correlation, covariance=covariance, residuals=residuals,
        residual_std=residual_std, dof=dof, fixed=tuple(n for n in FIELDS if n in fixed),
        warnings=tuple(m for m, _ in found), tau=tau, temp=temp, pO2=pO2, weights=w,
        nfev=nfev, starts=runs, starts_at_best=at_best, converged=converged)


def _uncertainties(std, covariance, fixed):
    """The sensor file's stderr and covariance of a fit: the standard errors
    that are finite (0 for a fixed constant; an undetermined one, or all
    without degrees of freedom, left out), and the covariance of the free
    constants that have one, made symmetric to the bit."""
    stderr = {n: float(s) for n, s in zip(FIELDS, std) if math.isfinite(s)}
    free = [i for i, n in enumerate(FIELDS) if n not in fixed and math.isfinite(std[i])]
    block = covariance[np.ix_(free, free)]
    return {"stderr": stderr or None,
            "covariance": {"names": [FIELDS[i] for i in free],
                           "matrix": ((block + block.T) / 2.0).tolist()} if free else None}


_BOUNDS = {
    "tau0_20": "it must be positive",
    "ksv_20": "it must be positive",
    "frac_20": "it is a weight, from 0 to 1",
    "m_20": "it must not be negative",
}


def _check_fixed_laws(fixed, temp):
    """Fixed constants must keep the model's constants at every calibration
    temperature within their domain: tau0 and ksv positive (relative laws),
    m not negative and frac from 0 to 1 (absolute laws, where both the value
    at 20 degrees and its coefficient are fixed)."""
    for dT in sorted({float(np.min(temp)) - 20.0, float(np.max(temp)) - 20.0}):
        for tc, name in (("tc_tau0", "tau0"), ("tc_ksv", "ksv")):
            if tc in fixed and not 1.0 + dT * fixed[tc] > 0.0:
                raise ValueError(
                    "fixed[%r] = %r makes %s zero or negative at %g degrees (it is %s_20 * "
                    "(1 + %s * (T - 20))), where the calibration has points" % (
                        tc, fixed[tc], name, dT + 20.0, name, tc))
        for tc, name, low, high in (("tc_m", "m_20", 0.0, np.inf),
                                    ("tc_frac", "frac_20", 0.0, 1.0)):
            if tc in fixed and name in fixed:
                value = dT * fixed[tc] + fixed[name]
                if not low <= value <= high:
                    raise ValueError(
                        "fixed[%r] = %r with fixed[%r] = %r gives %s = %g at %g degrees, "
                        "outside %g to %g, where the calibration has points" % (
                            tc, fixed[tc], name, fixed[name], name[:-3], value, dT + 20.0,
                            low, high))


def _quality_notes(pO2, residuals, free, std, constants):
    """What the fit's result says about the data: a tau0_20 extrapolated to
    zero oxygen, and residuals too large for the model to describe the data.

    A zero-oxygen point is near zero (within ZERO_POINT of the largest
    pressure) by its reference and by the fitted sensor's reading: a row of
    junk whose reference is about zero but whose lifetime is not is none.
    """
    notes = []
    largest = float(np.max(pO2))
    near = ZERO_POINT * largest
    zero = (np.abs(pO2) <= near) & (np.abs(pO2 + residuals) <= near)
    if "tau0_20" in free and not zero.any():
        i = FIELDS.index("tau0_20")
        far = np.abs(pO2) > near
        lowest = float(np.min(pO2[far])) if far.any() else float(np.min(pO2))
        notes.append((
            "no calibration point near zero oxygen (none within %g%% of the largest pO2, %g, "
            "by both its reference and the fitted reading; the lowest pO2 otherwise is %g): "
            "tau0_20 = %.7g is extrapolated, with a standard error of %.3g" % (
                100 * ZERO_POINT, largest, lowest, constants[i], std[i]), ["tau0_20"]))
    rms = math.sqrt(float(np.mean(residuals ** 2)))
    if largest > 0 and rms > GOOD_FIT * largest:
        notes.append((
            "the residuals are large against the references: RMS %.3g, %.2g%% of the largest "
            "reference pO2 (%g); the model does not describe these data; check the columns, "
            "their units and outliers" % (rms, 100 * rms / largest, largest), []))
    return notes


def _check_determinable(tau, temp, pO2, free):
    """Refuse, naming the constants, what the data cannot determine: data
    with no information first (no oxygen, one lifetime), then too few
    points, then one temperature."""
    n = len(tau)
    quenching = [n for n in ("ksv_20", "frac_20", "m_20", "tc_ksv", "tc_m", "tc_frac")
                 if n in free]
    if quenching and not np.any(pO2 > 0):
        raise ValueError(
            "every reference pO2 is 0: with no oxygen there is no quenching, so %s cannot be "
            "determined; add points with oxygen or fix them with %s" % (
                ", ".join(quenching), _fix_hint(quenching)))
    if free and n > 1 and np.ptp(tau) == 0:
        raise ValueError(
            "every lifetime is %r: lifetimes that do not change with pO2 or temperature "
            "determine none of %s; check the tau column" % (float(tau[0]), ", ".join(free)))
    if n < len(free):
        raise ValueError(
            "%d calibration point%s cannot determine %d free constants (%s); fix at least %d "
            "of them, for example %s" % (
                n, "" if n == 1 else "s", len(free), ", ".join(free), len(free) - n,
                _fix_hint(free[n:])))
    tcs = [n for n in TEMPERATURE_COEFFICIENTS if n in free]
    if tcs and np.ptp(temp) <= SAME_TEMPERATURE:
        raise ValueError(
            "all calibration points are at one temperature (%.3g degrees), so the "
            "temperature coefficients %s cannot be determined; fix them with %s" % (
                np.mean(temp), ", ".join(tcs), _fix_hint(tcs)))



def _covariance(jac, scale, residual_std, problem, found):
    """Covariance of all eight constants (zero rows and columns for fixed
    ones) from the weighted Jacobian, in scaled variables for its SVD.
    Constants along a direction the Jacobian does not see are undetermined."""
    k = len(problem.free)
    cov = np.zeros((len(FIELDS), len(FIELDS)))
    undetermined = []
    if k == 0:
        return cov, undetermined
    # The singular values and vectors of the n x k Jacobian are those of its
    # k x k triangle, found without BLAS (see _lsq).
    _, sv, vt = np.linalg.svd(_lsq.triangle(jac * scale)[0])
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
