"""What the fits share: the table of fitted values, their confidence intervals."""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping


def value_table(rows: Iterable[tuple[str, float, float | None]],
                heading: str = "constant") -> list[str]:
    """The lines of a table of fitted values.

    Parameters
    ----------
    rows : iterable of (str, float, float or None)
        One row per (name, value, standard error); a standard error of None
        marks a value held fixed.
    heading : str, default "constant"
        The heading of the names' column, which is as wide as the longest
        name, nine at least.

    Returns
    -------
    list of str
        The heading, then one line per row: name, value, standard error and
        relative error.
    """
    rows = list(rows)
    width = max([9, len(heading)] + [len(name) for name, _, _ in rows])
    lines = ["%-*s %14s %12s %9s" % (width, heading, "value", "std. error", "relative")]
    for name, v, e in rows:
        if e is None:
            tail = "%12s" % "fixed"
        else:
            rel = 100 * e / abs(v) if v else math.nan
            percent = ("%.0f%%" if rel >= 10 else "%.2g%%") % rel if math.isfinite(rel) else ""
            tail = "%12.3g %9s" % (e, percent)
        lines.append("%-*s %14.7g %s" % (width, name, v, tail))
    return lines


def t_intervals(values: Mapping[str, float], stderr: Mapping[str, float], dof: int,
                level: float) -> dict[str, tuple[float, float]]:
    """Two-sided confidence intervals from standard errors and Student's t.

    Parameters
    ----------
    values : mapping of str to float
        The fitted values by name.
    stderr : mapping of str to float
        Their standard errors; 0 marks a value held fixed, whose interval is
        the value itself.
    dof : int
        The degrees of freedom of t.
    level : float
        The confidence level.

    Returns
    -------
    dict
        Name -> (low, high); nan bounds without degrees of freedom (but for
        fixed values).
    """
    from scipy.stats import t

    q = t.ppf(0.5 + level / 2.0, dof) if dof > 0 else math.nan
    return {n: (v, v) if stderr[n] == 0 else (v - q * stderr[n], v + q * stderr[n])
            for n, v in values.items()}
