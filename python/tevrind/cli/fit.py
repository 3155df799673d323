"""tevrind fit: a sensor's eight constants from a multi-point calibration."""

from __future__ import annotations

import argparse
import re
import sys
import warnings
from typing import Any, TextIO

import numpy as np

from ..errors import InputError
from ..io._csv import CHUNK_CHARS, LINE_LIMIT, Encoded, _malformed, _parse_chunk, _Table
from ..sensor import Sensor
from ._common import _csv_options, _display_name, _finite, _open_input, _save_sensor
from .convert import CHUNK_ROWS


def _read_calibration(f: TextIO | Encoded, name: str, delimiter: str, comment: str,
                      line_limit: int = LINE_LIMIT,
                      chunk_chars: int = CHUNK_CHARS) -> dict[str, np.ndarray]:
    """The columns tau, temp and pO2 of a calibration file; any bad row is an error."""
    table = _Table(f, name, delimiter, comment, line_limit)
    numeric = [(c, table.index(c, True), True) for c in ("tau", "temp", "pO2")]
    parts = []
    for before, chunk in table.chunks(CHUNK_ROWS, chunk_chars, stop_at_bad=True):
        part = _parse_chunk(chunk, numeric, len(table.header), comment, line_limit)
        if part.bad:
            raise InputError(_malformed(name, before, chunk, part.bad[0]))
        parts.append(part.values)
    if not parts:
        raise InputError(f"{name}: no calibration points after the header")
    return {c: np.concatenate([p[c] for p in parts]) for c, _, _ in numeric}

def run(args: argparse.Namespace) -> int:
    from ..fit import fit

    fixed: dict[str, float] = {}
    for name, value in args.fix:
        if name in fixed:
            raise InputError(f"--fix {name} given twice")
        fixed[name] = value
    name = _display_name(args.calibration)
    with _open_input(args.calibration, args.encoding) as f:
        data = _read_calibration(f, name, args.delimiter, args.comment, args.line_limit,
                                 args.chunk_size)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = fit(data["tau"], data["temp"], data["pO2"], fixed=fixed or None)
        except ValueError as e:
            # The fitter's advice is in Python (fixed={'tc_frac': ...}); here it is an option.
            advice = re.sub(r"fixed=\{([^}]*)\}", lambda m: " ".join(
                f"--fix {n}=VALUE" for n in re.findall(r"'(\w+)'", m.group(1))), str(e))
            raise InputError(f"{name}: {advice}") from None
    report = sys.stderr if args.output == "-" else sys.stdout
    print(result.report(), file=report)
    for w in caught:
        print(f"tevrind fit: warning: {w.message}", file=sys.stderr)
    _save_sensor(result.sensor, args.output)
    if args.output != "-":
        print(f"wrote {args.output}", file=report)
    return 0

def _fixed(text: str) -> tuple[str, float]:
    name, _, value = text.partition("=")
    name = name.strip()
    if name not in Sensor.FIELDS:
        raise argparse.ArgumentTypeError(
            f"expected NAME=VALUE with NAME one of {', '.join(Sensor.FIELDS)}, not {text!r}")
    return name, _finite(value)


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "fit", help="fit a sensor's eight constants to a calibration",
        description="Fit the eight constants to a multi-point calibration (a CSV with the "
                    "columns tau, temp [degC] and pO2), print the constants with their "
                    "standard errors and the residuals, and write the sensor file.")
    p.add_argument("calibration", metavar="CALIBRATION.csv",
                   help="the calibration points ('-': standard input)")
    p.add_argument("-o", "--output", required=True, metavar="SENSOR.json",
                   help="the sensor file to write ('-': standard output; the report then "
                        "goes to standard error)")
    p.add_argument("--fix", type=_fixed, action="append", default=[], metavar="NAME=VALUE",
                   help="hold a constant at a value (repeatable), e.g. --fix tc_frac=0")
    _csv_options(p)
    p.set_defaults(run=run)
