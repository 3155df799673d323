"""tevrind calibrate: one- and two-point adjustments of a stored sensor."""

from __future__ import annotations

import argparse
import sys
from typing import Any

from .. import units
from ..errors import InputError
from ..sensor import CALIBRATION_METHODS
from ._common import (
    _finite,
    _lifetimes,
    _load_sensor,
    _numbers,
    _positive,
    _positive_float,
    _save_sensor,
    _unit_option,
)


def run(args: argparse.Namespace) -> int:
    if args.zero is None and args.point is None and args.air is None:
        raise InputError("nothing to do: give --zero TAU0,TEMP, and --point TAU,PO2,TEMP or "
                         "--air TAU,TEMP,P_ATM, or both")
    if args.point is not None and args.air is not None:
        raise InputError("--point and --air both set ksv_20: give one of them")
    if args.modulation is not None and args.tau_unit is not None:
        raise InputError("--tau-unit is for lifetimes; with --modulation phases are read")
    for option, value in (("--sal", args.sal), ("--humidity", args.humidity)):
        if value is not None and args.air is None:
            raise InputError(f"{option} is for the water or air of --air, which is not given")
    sal = 0.0 if args.sal is None else args.sal
    humidity = 100.0 if args.humidity is None else args.humidity
    if not (0.0 <= humidity <= 100.0):
        raise InputError(f"--humidity {humidity:g}: a relative humidity is 0 to 100 %")
    sensor = _load_sensor(args.sensor)
    before = sensor.to_dict()

    def lifetime(value: float) -> float:
        return float(_lifetimes(sensor, value, args.modulation, args.tau_unit))

    # The library checks nothing; a sensor file with a lifetime or quenching
    # constant that is not positive would only give nonsense later.
    if args.zero is not None:
        tau0, temp = args.zero
        _positive(sensor.calibrate_zero(lifetime(tau0), temp), "tau0_20", "--zero")
    if args.point is not None:
        tau, pO2, temp = args.point
        _positive(sensor.calibrate(lifetime(tau), pO2, temp, method=args.method),
                  "ksv_20", "--point")
    if args.air is not None:
        tau, temp, p_atm = args.air
        _positive(sensor.calibrate_air(lifetime(tau), temp, p_atm, sal=sal, humidity=humidity,
                                       method=args.method),
                  "ksv_20", "--air")
    _save_sensor(sensor, args.output)
    report = sys.stderr if args.output == "-" else sys.stdout
    for key, value in sensor.to_dict().items():
        if value != before[key]:
            print(f"{key}: {before[key]!r} -> {value!r}", file=report)
    return 0


def add_parser(commands: Any) -> None:
    p = commands.add_parser(
        "calibrate", help="one- and two-point adjustments of a stored sensor",
        description="Set tau0_20 from a zero-oxygen reading (--zero, calc_tau0_20) and/or "
                    "ksv_20 from a reading at a known pO2 (--point) or in air-saturated "
                    "water (--air); the other constants are kept. --zero is applied first, "
                    "so that --point and --air use the new tau0_20. The sensor then reads "
                    "its calibration points back: ksv_20 is solved from the measuring "
                    "operation (--method measuring); --method library uses the C "
                    "library's calc_ksv_20, whose law for the first site's weight differs "
                    "where tc_frac is not 0.",
        epilog="--air: pO2 = 0.20946*(P_ATM - RH/100*pH2O(TEMP, S)), P_ATM in hPa, S from "
               "--sal, RH from --humidity (100: water, or air saturated with water "
               "vapour).")
    p.add_argument("sensor", metavar="SENSOR.json", help="the sensor to adjust")
    p.add_argument("--zero", type=_numbers("TAU0", "TEMP"), metavar="TAU0,TEMP",
                   help="lifetime (phase with --modulation) with no oxygen, and its "
                        "temperature [degC]")
    p.add_argument("--point", type=_numbers("TAU", "PO2", "TEMP"), metavar="TAU,PO2,TEMP",
                   help="lifetime (phase) at a known partial pressure [the sensor's pressure "
                        "unit], and the temperature [degC]")
    p.add_argument("--air", type=_numbers("TAU", "TEMP", "P_ATM"), metavar="TAU,TEMP,P_ATM",
                   help="lifetime (phase) in air-saturated water or water-saturated air, its "
                        "temperature [degC] and the air pressure [hPa]")
    p.add_argument("--sal", type=_finite, metavar="S",
                   help="salinity of the water of --air (default 0)")
    p.add_argument("--humidity", type=_finite, metavar="RH",
                   help="relative humidity [%%] of the air of --air (default 100)")
    p.add_argument("--method", choices=CALIBRATION_METHODS, default="measuring",
                   help="how ksv_20 is solved for: so that the sensor reads the point back "
                        "(measuring, the default), or as the C library's calc_ksv_20 "
                        "(library)")
    p.add_argument("--modulation", type=_positive_float, metavar="HZ",
                   help="TAU and TAU0 are phase angles [deg] at this modulation frequency")
    p.add_argument("--tau-unit", type=_unit_option(units.time_unit), metavar="UNIT",
                   help=f"unit of TAU and TAU0: {', '.join(units.TIME_UNITS)} (default the "
                        f"sensor's)")
    p.add_argument("-o", "--output", required=True, metavar="NEW.json",
                   help="the adjusted sensor file ('-': standard output); may be SENSOR.json")
    p.set_defaults(run=run)
