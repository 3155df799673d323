"""tevrind calibrate: one-point adjustments of a stored sensor."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from ..errors import InputError
from ._common import _load_sensor, _numbers, _positive, _save_sensor


def run(args: argparse.Namespace) -> int:
    if args.zero is None and args.point is None:
        raise InputError("nothing to do: give --zero TAU0,TEMP, --point TAU,PO2,TEMP or both")
    sensor = _load_sensor(args.sensor)
    before = sensor.to_dict()
    # The library checks nothing; a sensor file with a lifetime or quenching
    # constant that is not positive would only give nonsense later.
    if args.zero is not None:
        _positive(sensor.calibrate_zero(*args.zero), "tau0_20", "--zero")
    if args.point is not None:
        tau, pO2, temp = args.point
        _positive(sensor.calibrate(tau, pO2, temp), "ksv_20", "--point")
    _save_sensor(sensor, args.output)
    report = sys.stderr if args.output == "-" else sys.stdout
    for key, value in sensor.to_dict().items():
        if value != before[key]:
            print(f"{key}: {before[key]!r} -> {value!r}", file=report)
    return 0


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "calibrate", help="one-point adjustments of a stored sensor",
        description="Set tau0_20 from a zero-oxygen reading (--zero) and/or ksv_20 from a "
                    "reading at a known pO2 (--point), with the library's calc_tau0_20 and "
                    "calc_ksv_20; the other constants are kept. --zero is applied first, so "
                    "that --point uses the new tau0_20.")
    p.add_argument("sensor", metavar="SENSOR.json", help="the sensor to adjust")
    p.add_argument("--zero", type=_numbers("TAU0", "TEMP"), metavar="TAU0,TEMP",
                   help="lifetime with no oxygen and its temperature [degC]")
    p.add_argument("--point", type=_numbers("TAU", "PO2", "TEMP"), metavar="TAU,PO2,TEMP",
                   help="lifetime at a known partial pressure, and the temperature [degC]")
    p.add_argument("-o", "--output", required=True, metavar="NEW.json",
                   help="the adjusted sensor file ('-': standard output); may be SENSOR.json")
    p.set_defaults(run=run)
