"""The tevrind command: convert files of readings, fit and adjust sensors.

    tevrind convert READINGS.csv --sensor SENSOR.json [-o OUT.csv]
    tevrind fit CALIBRATION.csv -o SENSOR.json [--fix NAME=VALUE ...]
    tevrind calibrate SENSOR.json --zero TAU0,TEMP [--point TAU,PO2,TEMP] -o NEW.json
    tevrind gain READINGS.csv (--reference SAMPLES.csv | --air AIR.csv) -s SENSOR.json -o ADJ.json

One module a subcommand, each with its add_parser() and run(); exit status:
0 on success, 2 for bad usage or bad input (named by file, line and column),
1 for anything else (a file that cannot be written, say).
"""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
from collections.abc import Sequence

from .. import __version__
from ..errors import InputError
from . import calibrate, convert, fit, gain

#: The subcommands, in the order --help lists them.
SUBCOMMANDS = (convert, fit, calibrate, gain)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tevrind",
        description="Oxygen from luminescence lifetime: convert files of readings, fit a "
                    "sensor's constants to a calibration, adjust a sensor.",
        epilog="Exit status: 0 success, 2 bad usage or bad input, 1 anything else. "
               "'-' stands for standard input or output.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    for module in SUBCOMMANDS:
        module.add_parser(commands)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the tevrind command with argv (default: sys.argv[1:]); returns the exit status."""
    parser = _parser()
    try:
        args = parser.parse_args(argv)
        args.argv = list(sys.argv[1:] if argv is None else argv)
    except SystemExit as e:  # --help, --version, or a usage error already reported
        return e.code if isinstance(e.code, int) else 2
    prog = f"tevrind {args.command}"
    try:
        return int(args.run(args))
    except InputError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        # The reader of standard output has gone (| head): stop without a word,
        # and keep Python from complaining about the final flush.
        with contextlib.suppress(AttributeError, OSError, ValueError):
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"{prog}: {where}{e.strerror or e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    except Exception as e:  # noqa: BLE001 - reported, with the exit status for it
        print(f"{prog}: error: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
