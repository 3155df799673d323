"""The response time, estimated from consecutive down and up casts."""

from __future__ import annotations

import datetime
import json
import math
import warnings
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from types import MappingProxyType
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from .. import _lsq
from .._report import t_intervals, value_table
from ..errors import FitWarning
from ._despike import noise_level
from ._qc import profiles_from_pressure
from ._response import response_time, time_by_keyword

if TYPE_CHECKING:
    from matplotlib.figure import Figure

#: The format version that ResponseTimeFit.to_dict writes.
FORMAT_VERSION = 1

#: The parameters, as response_time takes them.
NAMES = ("tau", "tau_per_degree")
_UNITS = {"tau": "s", "tau_per_degree": "s/degC"}

#: Bin width in dbar, without bins.
DEFAULT_BIN = 5.0

#: The grid of response times (s) the search starts from: the best of them
#: starts the least-squares refinement.
_GRID = np.geomspace(0.5, 1000.0, 56)

_STEP = 1e-4   # finite-difference step, relative (tau) or in s/degC (tau_per_degree)


class ResponseTimeWarning(FitWarning):
    """The response-time fit ran, but its result is doubtful.

    Few pairs, say, or a response time at the edge of the search.

    Parameters
    ----------
    message : str
        What is doubtful, and why.
    names : iterable of str, optional
        The parameters concerned; kept in ``names``.
    """

    def __init__(self, message: str, names: Iterable[str] = ()) -> None:
        UserWarning.__init__(self, message)
        self.names = tuple(n for n in NAMES if n in names)


@dataclass(frozen=True, eq=False)
class ResponseTimeFit:
    """A response time fitted to down and up casts.

    Attributes
    ----------
    params : dict
        tau [s] (at 20 degC), and tau_per_degree [s/degC] where fitted: the
        keywords of :func:`response_time`.
    stderr : dict
        Their standard errors (see :func:`fit_response_time`, Notes).
    covariance : ndarray
        Their covariance, in the order of names.
    names : tuple of str
        The fitted parameters.
    residuals : ndarray
        Down minus up: the casts' corrected values interpolated to each
        pressure level that both reach, pair after pair (the values' unit).
    residual_std : float
        sqrt(sum(residuals^2) / dof).
    dof : int
        Levels compared minus parameters.
    pairs : int
        The down/up pairs of casts compared.
    rms_before, rms_after : float
        The RMS of the down-minus-up differences without correction and with
        the fitted one.
    warnings : tuple of str
        The ResponseTimeWarning messages of the fit.
    nfev : int
        Evaluations of the differences (each corrects the whole record).
    stderr_kind : str
        How the standard errors were found: "pairs" (the spread between the
        pairs of casts) or "curvature" (the residuals' scatter), whichever
        is the larger.
    noise_pull : dict
        How far the readings' noise pulls each parameter (the fit less the
        minimum of the sum of squares without the noise's share), included
        in the standard errors.
    unit : str
        The readings' unit.
    bins : ndarray
        The edges of the pressure levels compared, dbar.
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
    pairs: int
    rms_before: float
    rms_after: float
    warnings: tuple
    nfev: int = 0
    stderr_kind: str = "pairs"
    noise_pull: Mapping[str, float] = field(default_factory=dict)
    unit: str = "hPa"
    bins: np.ndarray | None = field(repr=False, default=None)
    created: str = field(repr=False, default="")
    _problem: Any = field(repr=False, default=None)

    def __repr__(self) -> str:
        values = ", ".join(f"{n}={self.params[n]:.6g}" for n in self.names)
        return (f"ResponseTimeFit({values}, pairs={self.pairs}, rms_before={self.rms_before:.4g}, "
                f"rms_after={self.rms_after:.4g})")

    def rms(self, tau: float, tau_per_degree: float = 0.0) -> float:
        """The down-minus-up RMS difference under another response time.

        At the same levels as the fit, with the record corrected by this
        response time: to compare another tau with the fitted one.

        Parameters
        ----------
        tau : float
            Response time at 20 degC, s.
        tau_per_degree : float, default 0
            Its change per degC, s/degC, where the fit has it.

        Returns
        -------
        float
            The RMS difference, in the readings' unit.
        """
        r = self._problem.residuals(np.array([tau, tau_per_degree][: len(self.names)]))
        return float(np.sqrt(np.mean(r * r)))

    def interval(self, level: float = 0.95) -> dict[str, tuple[float, float]]:
        """The parameters' two-sided confidence intervals.

        From the standard errors and Student's t with ``pairs - 1`` degrees
        of freedom (the pairs, not the bins, are the independent units).

        Parameters
        ----------
        level : float, default 0.95
            The confidence level.

        Returns
        -------
        dict
            Parameter name -> (low, high); nan bounds with one pair.
        """
        return t_intervals({n: self.params[n] for n in self.names}, self.stderr,
                           self.pairs - 1, level)

    def report(self) -> str:
        """The fit's report: the response time with its uncertainty.

        Returns
        -------
        str
            Lines of text: the pairs and levels compared, the RMS difference
            before and after, the parameters with their standard errors and
            units, the warnings.
        """
        assert self.bins is not None  # the fit's levels, set by the fit
        width = np.diff(self.bins)
        binning = ("every %g dbar" % width[0] if np.allclose(width, width[0])
                   else "at %d bins' centres" % len(width))
        lines = [
            "Response time fit on %d down/up pairs of casts: %d levels compared (%s), "
            "%d parameter%s" % (self.pairs, len(self.residuals), binning, len(self.names),
                                "s" if len(self.names) > 1 else ""),
            "Down-up RMS difference: %.4g %s before, %.4g after" % (
                self.rms_before, self.unit, self.rms_after),
            "Standard errors from the %s, and the noise's pull on tau (%+.2g s)" % (
                "spread between the pairs of casts" if self.stderr_kind == "pairs"
                else "residuals' scatter (curvature)", self.noise_pull.get("tau", 0.0)),
            "",
        ]
        lines += value_table(((n, self.params[n], self.stderr[n]) for n in self.names),
                             heading="parameter")
        lines += ["(" + ", ".join("%s in %s" % (n, _UNITS[n]) for n in self.names) + ")"]
        if self.warnings:
            lines += ["", "Warnings:"] + ["  " + w for w in self.warnings]
        return "\n".join(lines)

    def to_dict(self) -> dict[str, Any]:
        """The fit's JSON form.

        Returns
        -------
        dict
            With its ``format_version``; its ``response_time`` is what a
            sensor file's ``response_time`` holds.
        """
        def number(v):
            return float(v) if math.isfinite(v) else None

        assert self.bins is not None  # the fit's levels, set by the fit
        return {
            "format_version": FORMAT_VERSION,
            "correction": "response_time",
            "model": "tau + tau_per_degree*(T - 20) s, T in degC",
            "params": dict(self.params),
            "stderr": {n: number(v) for n, v in self.stderr.items()},
            "stderr_kind": self.stderr_kind,
            "covariance": [[number(v) for v in row] for row in np.asarray(self.covariance)],
            "response_time": {"tau": self.params["tau"],
                              "tau_per_degree": self.params.get("tau_per_degree", 0.0)},
            "pairs": self.pairs,
            "bins": [float(b) for b in self.bins],
            "rms_before": number(self.rms_before),
            "rms_after": number(self.rms_after),
            "unit": self.unit,
            "created": self.created,
        }

    def to_json(self) -> str:
        """The fit's JSON text.

        Returns
        -------
        str
            `to_dict`'s content as JSON, indented, with a final newline.
        """
        return json.dumps(self.to_dict(), indent=2, allow_nan=False) + "\n"

    def plot(self, figure: Figure | None = None) -> Figure:
        """Draw the casts before and after the fitted correction.

        Parameters
        ----------
        figure : matplotlib.figure.Figure, optional
            The figure to draw into; a new one by default.

        Returns
        -------
        matplotlib.figure.Figure
            The down and up casts against pressure before the correction and
            after it with the fitted response time.

        Raises
        ------
        ImportError
            Without matplotlib (the "plot" extra).
        """
        try:
            from matplotlib.figure import Figure
        except ImportError as e:
            raise ImportError("ResponseTimeFit.plot() needs matplotlib, which is not installed: "
                              "pip install matplotlib (or tevrind[plot])") from e
        fig = figure if figure is not None else Figure(figsize=(10, 5), layout="constrained")
        before, after = fig.subplots(1, 2, sharey=True)
        p = self._problem
        corrected = p.corrected(np.array([self.params[n] for n in self.names]))
        fitted = ", ".join("%s = %.3g %s" % (n, self.params[n], _UNITS[n]) for n in self.names)
        for ax, x, title, rms in ((before, p.values, "Before: as read", self.rms_before),
                                  (after, corrected, "After: " + fitted, self.rms_after)):
            for k, (down, up) in enumerate(p.pairs):
                for cast, colour, label in ((down, "C0", "down"), (up, "C3", "up")):
                    at = p.cast_samples[cast]
                    ax.plot(x[at], p.pres[at], "-", color=colour, lw=0.8, alpha=0.7,
                            label=label if k == 0 else None)
            ax.set_title("%s\ndown-up RMS %.3g %s" % (title, rms, self.unit), fontsize="medium")
            ax.set_xlabel("sensor reading (%s)" % self.unit)
            ax.legend(fontsize="small")
        before.set_ylabel("pressure (dbar)")
        after.set_ylabel("pressure (dbar)")
        before.invert_yaxis()
        return fig


class _Problem:
    """The record, its pairs of casts and the pressure levels compared, and
    the down-minus-up differences for a given response time.

    Each difference is a fixed linear combination of the corrected values
    (each cast interpolated linearly in pressure to the level), kept as
    (difference, sample, weight) triples."""

    def __init__(self, time, values, pres, temp, casts, pairs, edges, per_degree, max_gap, mask):
        self.time, self.values, self.pres, self.temp = time, values, pres, temp
        self.per_degree, self.max_gap, self.mask = per_degree, max_gap, mask
        self.pairs = pairs
        self.cast_samples = casts
        self.edges = edges
        self.levels = (edges[:-1] + edges[1:]) / 2.0
        self.nfev = 0
        t = np.asarray(time)
        self.seconds = (t.astype("datetime64[ns]").astype(np.int64) / 1e9
                        if np.issubdtype(t.dtype, np.datetime64) else t.astype(np.float64))
        # The readings' noise, robustly (see despike), for its pull on tau.
        self.sigma2 = noise_level(values, self.seconds, None if mask is None else
                                  np.asarray(mask, dtype=bool)) ** 2

    def corrected(self, x):
        return self._correct(self.values, x)

    def _interpolation(self, cast, usable):
        """For each level within the cast's pressures: the two samples about
        it and their weights, or none where they lie more than a bin apart."""
        at = self.cast_samples[cast]
        at = at[usable[at] & np.isfinite(self.pres[at])]
        at = at[np.argsort(self.pres[at], kind="stable")]
        p = self.pres[at]
        if len(at) < 2:
            return {}
        j = np.searchsorted(p, self.levels, side="right")
        inside = (j > 0) & (j < len(p))
        out = {}
        width = np.diff(self.edges)
        for lev in np.flatnonzero(inside):
            lo, hi = at[j[lev] - 1], at[j[lev]]
            gap = self.pres[hi] - self.pres[lo]
            if gap > 2 * width[lev]:
                continue
            f = (self.levels[lev] - self.pres[lo]) / gap if gap > 0 else 0.5
            out[lev] = ((lo, 1.0 - f), (hi, f))
        return out

    def settle(self, v):
        """The levels that both casts of each pair reach, from the samples
        that have a corrected value (the same for every response time)."""
        usable = np.isfinite(v)
        diff, samp, weight, pair_of = [], [], [], []
        k = 0
        for p, (d, u) in enumerate(self.pairs):
            down, up = self._interpolation(d, usable), self._interpolation(u, usable)
            for lev in sorted(set(down) & set(up)):
                for (i, w), sign in [(e, 1.0) for e in down[lev]] + [(e, -1.0) for e in up[lev]]:
                    diff.append(k)
                    samp.append(i)
                    weight.append(sign * w)
                pair_of.append(p)
                k += 1
        self.diff = np.array(diff, dtype=np.int64)
        self.samp = np.array(samp, dtype=np.int64)
        self.weight = np.array(weight)
        self.pair_of = np.array(pair_of, dtype=np.int64)
        self.ndiff = k

    def differences(self, v):
        return np.bincount(self.diff, weights=self.weight * v[self.samp], minlength=self.ndiff)

    def noise(self, x):
        """The variance that the readings' noise adds to each down-minus-up
        difference with this response time: the correction is linear, each
        corrected value a combination of the readings up to two away, whose
        coefficients five corrections of impulses give exactly."""
        if self.sigma2 == 0.0:
            return np.zeros(self.ndiff)
        n = len(self.values)
        finite = np.isfinite(self.values)
        diffs, cols, coef = [], [], []
        for m in range(5):
            probe = np.where(finite, 0.0, np.nan)
            probe[m::5] = np.where(finite[m::5], 1.0, np.nan)
            y = self._correct(probe, x)
            # y[i] is the coefficient of the one impulse within two of i.
            i = self.samp
            j = i + ((m - i) % 5)
            j = np.where(j - i > 2, j - 5, j)
            keep = (j >= 0) & (j < n)
            diffs.append(self.diff[keep])
            cols.append(j[keep])
            coef.append(self.weight[keep] * y[i[keep]])
        diffs, cols, coef = (np.concatenate(a) for a in (diffs, cols, coef))
        # Each difference's weight on each reading, then their sums of squares.
        key, where = np.unique(diffs * n + cols, return_inverse=True)
        w = np.bincount(where, weights=coef)
        return self.sigma2 * np.bincount(key // n, weights=w * w, minlength=self.ndiff)

    def _correct(self, values, x):
        return response_time(values, time=self.time, tau=float(x[0]),
                             tau_per_degree=float(x[1]) if self.per_degree else 0.0,
                             temp=self.temp, max_gap=self.max_gap, mask=self.mask)

    def residuals(self, x):
        self.nfev += 1
        try:
            v = self.corrected(x)
        except ValueError:   # a tau that is not positive at some temperature
            return np.full(self.ndiff, np.nan)
        return self.differences(v)

    def jacobian(self, x):
        cols = []
        for j in range(len(x)):
            h = self._step(x, j)
            up, down = x.copy(), x.copy()
            up[j] += h
            down[j] -= h
            cols.append((self.residuals(up) - self.residuals(down)) / (2 * h))
        return np.column_stack(cols)

    @staticmethod
    def _step(x, j):
        return _STEP * x[0] if j == 0 else _STEP * 10

    def gradient_terms(self, x):
        """Per difference: r, dr/dx (columns) and d(noise)/dx (columns), by
        central differences."""
        r = self.residuals(x)
        jr, jv = [], []
        for j in range(len(x)):
            h = self._step(x, j)
            up, down = x.copy(), x.copy()
            up[j] += h
            down[j] -= h
            jr.append((self.residuals(up) - self.residuals(down)) / (2 * h))
            jv.append((self.noise(up) - self.noise(down)) / (2 * h))
        return r, np.column_stack(jr), np.column_stack(jv)


@time_by_keyword("values, pres")
def fit_response_time(values: ArrayLike, pres: ArrayLike, *, time: ArrayLike,
                      profile: ArrayLike | None = None, temp: ArrayLike | None = None,
                      tau_per_degree: bool = False, bins: float | ArrayLike | None = None,
                      pairs: str = "dive", max_gap: float | None = None,
                      mask: ArrayLike | None = None, unit: str = "hPa") -> ResponseTimeFit:
    """The response time that brings consecutive down and up casts together.

    A lagging sensor reads a down cast late and an up cast late, so the two
    differ by twice the lag across every gradient; corrected with the right
    response time (:func:`response_time`), they agree.  The record is
    corrected with a trial tau, each cast of a pair is interpolated
    linearly in pressure to the centres of the pressure bins that both
    reach, and tau (with ``tau_per_degree``, its change per degC) is the one
    that minimises the sum of squares of the down-minus-up differences, all
    pairs together (Bittig et al. 2014; Gordon et al. 2020).  It is found on
    a grid of response times from 0.5 to 1000 s, then refined by least
    squares (Levenberg-Marquardt).  The correction runs over the whole
    record, through the turns between casts: the lag does not stop there.

    Parameters
    ----------
    values : array_like, 1-D
        The sensor's readings: pO2, or a concentration.  The lag correction
        is linear in the values, so a concentration gives the same tau as
        pO2 where the factor between them (a function of temperature,
        salinity and pressure) changes little over a response time; the
        foil itself follows pO2, which is the sounder choice.
    pres : array_like, 1-D
        Sea pressure, dbar: the casts' direction and the bins.
    time : array_like, 1-D
        Sample times, seconds or ``datetime64``, increasing.  Until 1.3 it
        may still be given first, before values, with a
        DeprecationWarning.
    profile : array_like, 1-D, optional
        A cast label per sample; without it the casts come from the
        direction of pressure (:func:`profiles_from_pressure`).  A cast is
        down if its pressure rises from its first sample to its last.
    temp : array_like, 1-D, optional
        Temperature, degC: needed with ``tau_per_degree``.
    tau_per_degree : bool
        Fit tau's change per degC as well: tau(T) = tau + tau_per_degree *
        (T - 20), T the interval's mean temperature, as response_time
        takes it.
    bins : float or array_like, optional
        The pressure bins, whose centres are the levels compared: a width in
        dbar (bins from 0), or their edges; default 5 dbar.  A level is left
        out of a cast whose samples about it lie more than two bins apart.
    pairs : {"dive", "both"}
        Which casts are compared: each down cast with the up cast that
        follows it ("dive", a glider's or a profiling float's dive), or
        also each up cast with the down cast that follows it ("both").
    max_gap : float, optional
        As for response_time: a longer interval between samples (seconds)
        starts a new segment of the correction.
    mask : array_like of bool, 1-D, optional
        Samples to leave out (spikes; see :func:`despike`), as response_time
        leaves them out.
    unit : str
        The values' unit, for the report and the plot.

    Returns
    -------
    ResponseTimeFit
        ``params["tau"]`` (s), ``params["tau_per_degree"]`` (s/degC) where
        fitted, their standard errors, and the down-up RMS before and after.

    Raises
    ------
    ValueError
        For inputs of different lengths, no down cast followed by an up cast
        (or too few levels in common), tau_per_degree without temp, an
        unknown ``pairs``, or bad bins.

    Warns
    -----
    ResponseTimeWarning
        When the fitted tau is at the edge of the search or beyond it (the
        casts do not tell it), when the casts corrected with it differ more
        than as read (they show no lag), or with fewer than three pairs (the
        standard errors then come from the residuals alone).

    Notes
    -----
    The standard errors combine three things.  The larger of two
    statistical estimates: from the pairs, the spread of the pairs' own
    pulls on the fit (a cluster-robust, "sandwich" covariance with the pairs
    as clusters, the linearised form of a bootstrap over pairs, times
    G/(G - 1) for G pairs), which holds when the water itself differs
    between the casts of a pair (internal waves, the distance between
    them); and from the curvature, the residuals' scatter times the inverse
    of J'J, which holds when the sensor's noise is what separates them.
    And the noise's pull: the inversion amplifies the readings' noise the
    more the longer tau, so the noise's share of the sum of squares grows
    with tau and pulls the least squares towards shorter response times.
    That share is known from the noise's variance (estimated robustly from
    each reading's distance to the line through its neighbours) and the
    correction's coefficients, and the pull (``noise_pull``, the fit less
    the minimum of the sum without that share) is added to the covariance
    rather than to tau, so that tau stays the response time of the least
    down-up difference.  On simulated casts of a first-order sensor (tau =
    37 s, 2-12 s sampling, 0.3 hPa noise, four dives) tau came out 1.8 %
    short, by as much as the pull said, and the truth lay within two
    standard errors in every one of 40 draws.
    """
    v = np.asarray(values, dtype=np.float64)
    if v.ndim != 1:
        raise ValueError(f"values must be 1-D, not of shape {v.shape}")
    n = len(v)
    p = np.asarray(pres, dtype=np.float64)
    if p.shape != (n,):
        raise ValueError(f"pres must have one value per sample ({n}), not shape {p.shape}")
    if np.shape(time) != (n,):
        raise ValueError(f"time must have one value per sample ({n}), not shape "
                         f"{np.shape(time)}")
    if tau_per_degree and temp is None:
        raise ValueError("tau_per_degree needs temp, the temperature of each sample")
    if pairs not in ("dive", "both"):
        raise ValueError(f"pairs = {pairs!r}: 'dive' (down then up) or 'both'")
    labels = profiles_from_pressure(p) if profile is None else np.asarray(profile)
    if labels.shape != (n,):
        raise ValueError(f"profile must have one label per sample ({n}), not shape "
                         f"{labels.shape}")
    edges = _edges(bins, p)

    casts, directions = _casts(labels, p)
    compared = [(a, b) for a, b in zip(range(len(casts) - 1), range(1, len(casts)))
                if (directions[a], directions[b]) == (1, -1)
                or (pairs == "both" and (directions[a], directions[b]) == (-1, 1))]
    if not compared:
        raise ValueError("no down cast followed by an up cast: found %d cast%s (%s); give "
                         "profile labels, or check pres" % (
                             len(casts), "" if len(casts) == 1 else "s",
                             ", ".join({1: "down", -1: "up", 0: "level"}[d]
                                       for d in directions[:12])
                             + (", ..." if len(casts) > 12 else "")))
    problem = _Problem(time, v, p, temp, casts, compared, edges, tau_per_degree, max_gap, mask)
    names = NAMES[: 1 + bool(tau_per_degree)]

    # The grid, then least squares from its best point.
    first = problem.corrected(np.array([_GRID[0], 0.0]))
    problem.settle(first)
    if problem.ndiff <= len(names):
        raise ValueError(f"the {len(compared)} pair{'s' if len(compared) > 1 else ''} of casts "
                         f"share {problem.ndiff} pressure level"
                         f"{'s' if problem.ndiff != 1 else ''}: too few to fit "
                         f"{', '.join(names)}; check bins and pres")
    costs = np.array([_cost(problem.residuals(np.array([g, 0.0]))) for g in _GRID])
    k = int(np.nanargmin(costs))
    x0 = np.array([_GRID[k], 0.0][: len(names)])
    scale = np.array([x0[0], 0.05 * x0[0]][: len(names)])
    lower = np.array([0.0, -np.inf][: len(names)])
    upper = np.full(len(names), np.inf)
    solved = _lsq.solve(problem.residuals, problem.jacobian, x0, scale, lower, upper,
                        np.array([True, False][: len(names)]))
    x = solved.x
    found = []
    beyond = x[0] < _GRID[0] or x[0] > _GRID[-1]
    if beyond or (k in (0, len(_GRID) - 1) and abs(x[0] - _GRID[k]) < 0.5 * _GRID[k]):
        found.append(("tau = %.4g s is %s the edge of the search (%g to %g s): the casts "
                      "do not tell the response time; check that they cross gradients" % (
                          x[0], "beyond" if beyond else "at", _GRID[0], _GRID[-1]),
                      ["tau"]))
    if not solved.converged:
        found.append(("the solver stopped without converging", list(names)))

    r, jac, jnoise = problem.gradient_terms(x)
    r_before = problem.differences(problem.values.copy())
    dof = len(r) - len(names)
    residual_std = math.sqrt(float(np.sum(r * r)) / dof) if dof > 0 else math.nan
    rms_before = float(np.sqrt(np.nanmean(r_before * r_before)))
    rms_after = float(np.sqrt(np.mean(r * r)))
    if not rms_after < rms_before:
        found.append(("the casts corrected with the fitted response time differ more than as "
                      "read (down-up RMS %.4g against %.4g): they show no lag to correct" % (
                          rms_after, rms_before), list(names)))
    cov, kind = _covariance(jac, r, problem.pair_of, len(compared), residual_std, found, names)
    # The readings' noise, amplified more by a longer tau, pulls the least
    # squares towards shorter ones.  The minimum of the sum less the noise's
    # share of it is about one Newton step away, (J'J)^-1 times half the
    # gradient of that share: the pull, counted as an error, not corrected.
    rm = _lsq.triangle(jac)[0]
    pull = -0.5 * (np.linalg.pinv(rm.T @ rm) @ np.sum(jnoise, axis=0))
    cov = cov + np.outer(pull, pull)
    stderr = dict(zip(names, map(float, np.sqrt(np.diag(cov)))))
    for message, which in found:
        warnings.warn(ResponseTimeWarning(message, which), stacklevel=2)
    return ResponseTimeFit(
        params=MappingProxyType(dict(zip(names, map(float, x)))),
        stderr=MappingProxyType(stderr), covariance=cov, names=tuple(names), residuals=r,
        residual_std=residual_std, dof=dof, pairs=len(compared),
        rms_before=rms_before, rms_after=rms_after, warnings=tuple(m for m, _ in found),
        nfev=problem.nfev, stderr_kind=kind, noise_pull=MappingProxyType(
            dict(zip(names, map(float, pull)))), unit=unit, bins=edges,
        created=datetime.datetime.now(datetime.UTC).replace(microsecond=0).isoformat()
        .replace("+00:00", "Z"), _problem=problem)


def _cost(r: np.ndarray) -> float:
    return float(np.sum(r * r)) if np.all(np.isfinite(r)) else math.inf


def _edges(bins: float | ArrayLike | None, pres: np.ndarray) -> np.ndarray:
    if bins is None or np.ndim(bins) == 0:
        width = DEFAULT_BIN if bins is None else float(np.asarray(bins))
        if not (math.isfinite(width) and width > 0):
            raise ValueError(f"bins = {bins!r}: a bin width in dbar must be positive")
        top = float(np.nanmax(pres)) if np.any(np.isfinite(pres)) else 0.0
        low = min(0.0, float(np.nanmin(pres))) if np.any(np.isfinite(pres)) else 0.0
        return np.arange(math.floor(low / width) * width, top + width, width)
    edges = np.asarray(bins, dtype=np.float64)
    if edges.ndim != 1 or len(edges) < 2 or not np.all(np.diff(edges) > 0):
        raise ValueError("bins: edges must be increasing pressures, two or more")
    return edges


def _casts(labels: np.ndarray, pres: np.ndarray) -> tuple[list[np.ndarray], list[int]]:
    """The samples of each cast, in the order of their first sample, and
    each cast's direction: 1 down (pressure rises), -1 up, 0 level."""
    change = np.concatenate(([True], labels[1:] != labels[:-1]))
    starts = np.flatnonzero(change)
    ends = np.append(starts[1:], len(labels))
    casts, directions = [], []
    for a, b in zip(starts, ends):
        at = np.arange(a, b)
        good = at[np.isfinite(pres[at])]
        casts.append(at)
        if len(good) < 2:
            directions.append(0)
        else:
            step = pres[good[-1]] - pres[good[0]]
            directions.append(1 if step > 0 else -1 if step < 0 else 0)
    return casts, directions


def _covariance(jac: np.ndarray, r: np.ndarray, pair_of: np.ndarray, g: int,
                residual_std: float, found: list, names) -> tuple[np.ndarray, str]:
    """The larger of the pairs' (cluster-robust) covariance and the
    curvature's, and which it was."""
    k = jac.shape[1]
    rm = _lsq.triangle(jac)[0]
    inv = np.linalg.pinv(rm.T @ rm)
    curvature = inv * residual_std ** 2
    if g < 3:
        found.append(("only %d pair%s of casts: the standard errors come from the residuals' "
                      "scatter alone, which does not see how the water differs between "
                      "casts" % (g, "" if g == 1 else "s"), list(names)))
        return curvature, "curvature"
    middle = np.zeros((k, k))
    for c in range(g):
        at = pair_of == c
        s = np.sum(jac[at] * r[at, None], axis=0)
        middle += np.outer(s, s)
    pairs = inv @ middle @ inv * (g / (g - 1.0))
    if np.trace(pairs / np.outer(np.sqrt(np.diag(curvature)), np.sqrt(np.diag(curvature)))) \
            >= k:
        return pairs, "pairs"
    return curvature, "curvature"
