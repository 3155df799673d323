"""tevrind convert on NetCDF files: the oxygen variables added to a copy of the input.

The options that convert shares with CSV (--column, --modulation, --qc, the
corrections) are added here only where convert does not have them already.
"""

from __future__ import annotations

import argparse
import shlex
import warnings
from typing import Any

from ..errors import InputError
from ..io import _netcdf
from ._common import _finite, _load_sensor, _numbers

FORMATS = ("csv", "netcdf")


def _column(text: str) -> tuple[str, str]:
    quantity, sep, name = text.partition("=")
    if not sep or not quantity.strip() or not name.strip():
        raise argparse.ArgumentTypeError(f"expected QUANTITY=NAME, not {text!r}")
    return quantity.strip(), name.strip()


def add_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("--format", choices=FORMATS,
                   help="the input's format (default: netcdf for names ending .nc, .nc4, "
                        ".cdf, .netcdf; csv otherwise); NetCDF input is written as NetCDF")
    have = p._option_string_actions  # noqa: SLF001 - options another part may have added
    ours = []
    options: list[tuple[str, dict[str, Any]]] = [
        ("--column", dict(action="append", type=_column, default=[], metavar="QUANTITY=NAME",
                          help="read QUANTITY (tau, phase, temp, water_temp, sal, pres, time, "
                               "profile) from variable NAME; repeatable")),
        ("--modulation", dict(type=_finite, metavar="HZ",
                              help="modulation frequency of a phase variable, Hz")),
        ("--qc", dict(action="store_true", help="add Argo's real-time flags, DOXY_QC")),
        ("--pressure-effect", dict(type=_numbers("COEF", "TEMP_COEF"), metavar="COEF,TEMP_COEF",
                                   help="correct the foil's pressure effect")),
        ("--response-time", dict(type=_numbers("TAU", "TAU_PER_DEGREE"),
                                 metavar="TAU,TAU_PER_DEGREE",
                                 help="undo the sensor's response time [s, s/degC]")),
        ("--max-gap", dict(type=_finite, metavar="SECONDS",
                           help="with --response-time, a longer interval starts a new segment")),
        ("--adjustment", dict(metavar="ADJ.json", help="apply the gain of an adjustment file")),
    ]
    for option, kwargs in options:
        if option not in have:
            p.add_argument(option, **kwargs)
            ours.append(option.lstrip("-").replace("-", "_"))
    p.set_defaults(netcdf_only=tuple(ours))


def wanted(args: argparse.Namespace) -> bool:
    """Whether convert reads NetCDF; InputError for NetCDF-only options given with CSV."""
    if args.format is not None:
        netcdf = args.format == "netcdf"
    else:
        netcdf = _netcdf.is_netcdf_name(args.readings)
    if not netcdf:
        for dest in getattr(args, "netcdf_only", ()):
            value = getattr(args, dest, None)
            if value not in (None, False, []):
                raise InputError(f"--{dest.replace('_', '-')}: only for NetCDF input")
    return netcdf


def _columns(given: Any) -> dict[str, str]:
    """--column's values as {quantity: name}, whichever form the parser stored them in."""
    if isinstance(given, dict):
        return dict(given)
    columns = {}
    for item in given or ():
        quantity, name = _column(item) if isinstance(item, str) else item
        if quantity in columns:
            raise InputError(f"--column {quantity}=...: given twice")
        columns[quantity] = name
    return columns


def run(args: argparse.Namespace) -> int:
    if args.readings == "-" or args.output == "-":
        raise InputError("NetCDF is read from and written to files, not standard input or "
                         "output: give the file names (and -o OUT.nc)")
    _netcdf.require()
    from ..dataset import process

    sensor = _load_sensor(args.sensor)
    adjustment = None
    if getattr(args, "adjustment", None):
        adjustment = _load_adjustment(args.adjustment)
    ds = _netcdf.open_dataset(args.readings)
    try:
        columns = _columns(args.column)
        main = columns.get("tau", columns.get("phase"))
        if main in ds.variables:
            ds = _netcdf.chunked(ds, main)
        argv = getattr(args, "argv", None)
        command = "tevrind " + shlex.join(argv) if argv else "tevrind convert"
        # The sensor file's corrections, unless the options say otherwise.
        from_sensor = None if getattr(args, "sensor_corrections", True) else False
        out = process(ds, sensor, columns=columns, modulation=args.modulation, sal=args.sal,
                      pres=args.pres, pressure_effect=args.pressure_effect or from_sensor,
                      response_time=args.response_time or from_sensor,
                      max_gap=args.max_gap, adjustment=adjustment, qc=args.qc,
                      source=args.readings, command=command)
        with warnings.catch_warnings():
            # A reading with no solution is a missing value (a fill value), not news.
            warnings.filterwarnings("ignore", r".*encountered in", RuntimeWarning)
            _netcdf.write_dataset(out, args.output)
    finally:
        ds.close()
    return 0


def _load_adjustment(path: str) -> Any:
    try:
        from .. import adjust
    except ImportError:
        raise InputError(f"--adjustment {path}: this tevrind has no tevrind.adjust") from None
    try:
        return adjust.Adjustment.load(path)
    except OSError as e:
        raise InputError(f"{path}: cannot read the adjustment: {e.strerror}") from None
    except ValueError as e:
        raise InputError(str(e)) from None
