"""What the subcommands share: opening inputs and outputs, the sensor file,
option types."""

from __future__ import annotations

import argparse
import codecs
import contextlib
import io
import math
import sys
from collections.abc import Callable, Iterator
from typing import Any, TextIO

from ..errors import InputError
from ..io._csv import _number
from ..sensor import Sensor, atomic_writer


def _open_input(name: str, encoding: str) -> contextlib.AbstractContextManager[TextIO]:
    """The input as text, line ends kept for the csv module; a BOM is dropped."""
    try:
        if codecs.lookup(encoding).name == "utf-8":
            encoding = "utf-8-sig"
    except LookupError:
        raise InputError(f"--encoding {encoding}: not an encoding Python knows") from None
    if name == "-":
        return _wrapped(sys.stdin, lambda b: io.TextIOWrapper(b, encoding=encoding, newline=""))
    try:
        return open(name, encoding=encoding, newline="")
    except OSError as e:
        raise InputError(f"{name}: cannot open: {e.strerror}") from None

def _open_output(name: str) -> contextlib.AbstractContextManager[TextIO]:
    """The output: standard output, or a file that appears whole or not at all."""
    if name == "-":
        return _wrapped(sys.stdout, lambda b: io.TextIOWrapper(b, encoding="utf-8", newline=""))
    return atomic_writer(name, newline="")


@contextlib.contextmanager
def _wrapped(stream: TextIO, wrap: Callable[[Any], TextIO]) -> Iterator[TextIO]:
    """stream's bytes under our own encoding and line-end rules, left open afterwards."""
    buffer = getattr(stream, "buffer", None)
    if buffer is None:  # a text-only stream (an embedding's): use it as it is
        yield stream
        return
    stream.flush()  # what was written to it before goes first
    text = wrap(buffer)
    try:
        yield text
    finally:
        if text.writable():
            text.flush()
        text.detach()


def _display_name(name: str) -> str:
    return "<stdin>" if name == "-" else name

def _load_sensor(path: str) -> Sensor:
    try:
        return Sensor.load(path)
    except OSError as e:
        raise InputError(f"{path}: cannot read the sensor: {e.strerror}") from None
    except (ValueError, TypeError) as e:
        raise InputError(str(e)) from None


def _save_sensor(sensor: Sensor, path: str) -> None:
    try:
        text = sensor.to_json()
    except ValueError as e:
        raise InputError(str(e)) from None
    if path == "-":
        sys.stdout.write(text)
        sys.stdout.flush()
    else:
        sensor.save(path)

def _positive(value: float, name: str, option: str) -> None:
    if not (math.isfinite(value) and value > 0.0):
        raise InputError(f"{option}: gives {name} = {value!r}, which is not a positive number; "
                         f"nothing written")

def _finite(text: str) -> float:
    try:
        return _number(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number") from e


def _numbers(*names: str) -> Callable[[str], tuple[float, ...]]:
    def parse(text: str) -> tuple[float, ...]:
        cells = text.split(",")
        try:
            if len(cells) != len(names):
                raise ValueError
            return tuple(_number(cell) for cell in cells)
        except ValueError:
            raise argparse.ArgumentTypeError(
                f"expected {','.join(names)} ({len(names)} numbers), not {text!r}") from None
    parse.__name__ = ",".join(names)
    return parse

def _delimiter(text: str) -> str:
    text = {"\\t": "\t", "tab": "\t"}.get(text, text)
    if len(text) != 1 or text in "\"\r\n":
        raise argparse.ArgumentTypeError(f"expected one character (or 'tab'), not {text!r}")
    return text


def _csv_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("--delimiter", type=_delimiter, default=",", metavar="CHAR",
                   help="field separator, e.g. ';' or tab (default ',')")
    p.add_argument("--comment", default="#", metavar="TEXT",
                   help="lines whose first field starts with TEXT are skipped (default '#'; "
                        "'' for none)")
    p.add_argument("--encoding", default="utf-8", metavar="NAME",
                   help="text encoding of the input (default utf-8; a byte-order mark is "
                        "skipped)")
