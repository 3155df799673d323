"""The tevrind command: convert files of readings, fit and adjust sensors.

    tevrind convert READINGS.csv --sensor SENSOR.json [-o OUT.csv]
    tevrind fit CALIBRATION.csv -o SENSOR.json [--fix NAME=VALUE ...]
    tevrind calibrate SENSOR.json --zero TAU0,TEMP [--point TAU,PO2,TEMP] -o NEW.json

Exit status: 0 on success, 2 for bad usage or bad input (named by file, line
and column), 1 for anything else (a file that cannot be written, say).
"""

from __future__ import annotations

import argparse
import codecs
import contextlib
import csv
import io
import itertools
import math
import os
import re
import sys
import time
import warnings
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from operator import itemgetter
from typing import Any, TextIO

import numpy as np

from . import __version__, _text
from ._core import calc_O2_sat, calc_O2_umolL, calc_pO2, calc_tau
from .oxygen import FIT_RANGES, outside
from .sensor import Sensor, atomic_writer

#: Rows read, computed and written at a time: memory depends on this, never
#: on the length of the file.
CHUNK_ROWS = 16384

#: Defaults of the oxygen quantities' other inputs.
DEFAULT_PRES = 0.0  # sea pressure [dbar]: at the surface
DEFAULT_P_ATM = 1013.25  # air pressure [hPa]: the standard atmosphere

#: Temperatures outside this range [degC] are flagged; the demo host refuses them.
TEMP_RANGE = (-50.0, 150.0)

#: A progress bar is shown for inputs of at least this many bytes.
PROGRESS_BYTES = 32 * 1024 * 1024

#: The columns convert adds, in order (the oxygen two only where salinity is known).
ADDED = ("pO2", "O2_umolL", "O2_sat", "flag")
FLAG_SEPARATOR = "; "


class InputError(Exception):
    """Bad usage or bad input: reported as it is, exit status 2."""


# --- reading numbers and CSV ------------------------------------------------


def _number(text: str) -> float:
    """A finite decimal number, blanks around it allowed; ValueError saying why not.

    Stricter than float(): no digit-group underscores, no non-ASCII digits,
    no nan or inf (a logger's "nan" marks a missing reading).
    """
    stripped = text.strip()
    if not stripped:
        raise ValueError("no value")
    try:
        if not stripped.isascii() or "_" in stripped:
            raise ValueError
        value = float(stripped)
    except ValueError:
        raise ValueError(f"{stripped!r} is not a number") from None
    if not math.isfinite(value):
        raise ValueError(f"{stripped!r} is not a finite number")
    return value


def _column(rows: list[list[str]], index: int) -> np.ndarray:
    """One column of well-formed rows as float64; ValueError if a cell is not
    a number as _number() reads it (the C++ loop refuses the same cells and,
    in doubt, more: the caller then goes row by row)."""
    values = np.empty(len(rows))
    if not _text.parse(rows, index, values):
        raise ValueError
    return values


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


class _Table:
    """A CSV file with a header row, read in chunks of rows."""

    def __init__(self, f: TextIO, name: str, delimiter: str, comment: str = "") -> None:
        self.name = name
        self._f = f
        self._reader = csv.reader(f, delimiter=delimiter, strict=True)
        with self._reading():
            self.header: list[str] = next(
                (r for r in self._reader if not _skipped(r, comment)), [])
        if not self.header:
            raise InputError(f"{name}: no header row (the first row names the columns)")
        self.header_line = self._reader.line_num
        self.names = [cell.strip() for cell in self.header]

    @contextlib.contextmanager
    def _reading(self) -> Iterator[None]:
        """Errors of the csv module and the decoder, named by file and line."""
        try:
            yield
        except csv.Error as e:
            raise InputError(f"{self.name}:{self._reader.line_num}: {e}") from None
        except UnicodeDecodeError as e:
            # The decoder reads ahead: the bad byte is at this line or after it.
            encoding = self._f.encoding.replace("utf-8-sig", "UTF-8")
            raise InputError(f"{self.name}:{self._reader.line_num + 1}: not {encoding} text "
                             f"here or further on ({e.reason}); see --encoding") from None

    def index(self, column: str, required: bool = False) -> int | None:
        """Where column is; an error if it is required and missing, or named twice."""
        found = [i for i, n in enumerate(self.names) if n == column]
        if len(found) > 1:
            raise InputError(f"{self.name}:{self.header_line}: column {column!r} appears "
                             f"{len(found)} times in the header")
        if not found and required:
            raise InputError(f"{self.name}:{self.header_line}: no column {column!r} in the "
                             f"header (it has {', '.join(map(repr, self.names))})")
        return found[0] if found else None

    def chunks(self, size: int) -> Iterator[tuple[int, list[list[str]]]]:
        """(the last line read before the chunk, up to size rows); blank lines
        come as rows too, so that line numbers can be worked out."""
        while True:
            before = self._reader.line_num
            with self._reading():
                chunk = list(itertools.islice(self._reader, size))
            if not chunk:
                return
            yield before, chunk

    @property
    def line_num(self) -> int:
        """Lines read so far."""
        return self._reader.line_num

    def position(self) -> int | None:
        """Bytes read so far, for progress; None where unknown."""
        try:
            return self._f.buffer.tell()  # type: ignore[attr-defined]
        except (AttributeError, OSError, ValueError):
            return None


def _malformed(name: str, before: int, chunk: list[list[str]],
               bad: tuple[int, int, str | None, str]) -> str:
    """FILE:LINE: column 'NAME': why, for a malformed row."""
    _, k, column, reason = bad
    return f"{name}:{_line_of(before, chunk, k)}: " + _reason(column, reason)


def _reason(column: str | None, reason: str) -> str:
    return f"column {column!r}: {reason}" if column else reason


def _skipped(row: list[str], comment: str) -> bool:
    """A blank line, or a comment line: its first field starts with comment."""
    if comment and row and row[0].lstrip().startswith(comment):
        return True
    return not any(cell.strip() for cell in row)


def _line_of(before: int, chunk: list[list[str]], k: int) -> int:
    """The line on which row k of a chunk starts: a line per row, plus the
    line breaks inside the quoted fields of the rows before it."""
    line = before + 1 + k
    for row in chunk[:k]:
        for cell in row:
            if "\n" in cell or "\r" in cell:
                line += cell.count("\n") + cell.count("\r") - cell.count("\r\n")
    return line


@dataclass
class _Chunk:
    """A chunk's rows with blank ones dropped, and their numbers."""

    rows: list[list[str]]
    values: dict[str, np.ndarray]
    #: Empty cells of optional columns, as masks.
    missing: dict[str, np.ndarray] = field(default_factory=dict)
    #: Malformed rows: (index in rows, index in the chunk, column or None, reason).
    bad: list[tuple[int, int, str | None, str]] = field(default_factory=list)
    #: Fields beyond the header's width, by index in rows.
    surplus: dict[int, list[str]] = field(default_factory=dict)


def _parse_chunk(chunk: list[list[str]], numeric: Sequence[tuple[str, int, bool]],
                 width: int, comment: str) -> _Chunk:
    """The numbers in columns numeric ((name, index, required) each) of a chunk."""
    if set(map(len, chunk)) == {width} and not (
            comment and comment in "".join(map(itemgetter(0), chunk))):
        try:
            return _Chunk(chunk, {c: _column(chunk, i) for c, i, _ in numeric})
        except ValueError:
            pass
    # Row by row, for the chunks with blank lines, empty cells or errors.
    rows: list[list[str]] = []
    values: dict[str, list[float]] = {c: [] for c, _, _ in numeric}
    missing: dict[str, list[bool]] = {c: [] for c, _, required in numeric if not required}
    part = _Chunk(rows, {})
    for k, row in enumerate(chunk):
        if _skipped(row, comment):
            continue
        j = len(rows)
        problem: tuple[str | None, str] | None = None
        if len(row) != width:
            problem = (None, f"{len(row)} fields, but the header has {width}")
            if len(row) > width:
                part.surplus[j] = row[width:]
                row = row[:width]
            else:
                row = row + [""] * (width - len(row))
        rows.append(row)
        for column, index, required in numeric:
            text = row[index]
            value = math.nan
            if not required:
                missing[column].append(not text.strip())
            if text.strip() or required:
                try:
                    value = _number(text)
                except ValueError as e:
                    if problem is None:
                        problem = (column, str(e))
            values[column].append(value)
        if problem is not None:
            part.bad.append((j, k, *problem))
            for column in values:
                values[column][-1] = math.nan
    part.values = {c: np.array(v, dtype=np.float64) for c, v in values.items()}
    part.missing = {c: np.array(m, dtype=bool) for c, m in missing.items()}
    return part


def _formatted(values: np.ndarray, empty: np.ndarray | None = None) -> list[str]:
    """repr() of each: the shortest text that reads back as the same double
    ("nan", "inf"); "" where empty is set."""
    texts = _text.repr(np.ascontiguousarray(values, dtype=np.float64).ravel())
    if empty is not None:
        for i in np.flatnonzero(empty).tolist():
            texts[i] = ""
    return texts


def _flags(pO2: np.ndarray, tau: np.ndarray, tau0_t: np.ndarray, temp: np.ndarray,
           ranges: Sequence[tuple[np.ndarray, str]] = ()) -> list[str]:
    """Per row, what is suspect in it ("" for nothing), words joined by FLAG_SEPARATOR.

    A pressure that is not a finite number >= 0 is named as the demo host
    names it; then a lifetime <= 0, a temperature outside TEMP_RANGE and
    whatever ranges adds (masks of rows outside a formula's range, with words).
    """
    flags = [""] * len(pO2)
    with np.errstate(invalid="ignore"):
        unsound = ~(np.isfinite(pO2) & (pO2 >= 0.0))
        checks = [
            (unsound & np.isinf(pO2), "no finite solution"),
            (unsound & ~np.isinf(pO2) & (tau > tau0_t), "lifetime above tau0"),
            (unsound & ~np.isinf(pO2) & ~(tau > tau0_t) & np.isnan(pO2), "no solution"),
            (unsound & np.isfinite(pO2) & ~(tau > tau0_t), "lifetime at tau0"),
            (tau <= 0.0, "lifetime not positive"),
            ((temp < TEMP_RANGE[0]) | (temp > TEMP_RANGE[1]),
             f"temp outside {TEMP_RANGE[0]:g} to {TEMP_RANGE[1]:g} C"),
            *ranges,
        ]
    for mask, word in checks:
        for i in np.flatnonzero(mask).tolist():
            flags[i] = flags[i] + FLAG_SEPARATOR + word if flags[i] else word
    return flags


def _outside(values: dict[str, Any], shape: tuple[int, ...]) -> list[tuple[np.ndarray, str]]:
    """(mask, words) for the known values outside the oxygen formulas' ranges
    (an unknown value, NaN, is not flagged: its quantities are left empty)."""
    found = []
    for column, (low, high, unit, *_) in FIT_RANGES.items():
        if column in values:
            v = np.broadcast_to(np.asarray(values[column], dtype=np.float64), shape)
            unit = f" {unit}" if unit else ""
            found.append((outside(column, v) & ~np.isnan(v),
                          f"{column} outside {low:g} to {high:g}{unit}"))
    return found


@dataclass
class ConvertResult:
    rows: int = 0
    malformed: int = 0
    first_malformed: str | None = None
    flagged: int = 0


def convert(src: TextIO, dst: TextIO, sensor: Sensor, *, name: str = "<input>",
            delimiter: str = ",", comment: str = "#", sal: float | None = None,
            pres: float | None = None, p_atm: float | None = None, on_error: str = "stop",
            progress: Callable[[int, int | None], None] | None = None) -> ConvertResult:
    """Convert the CSV of readings in src to dst, CHUNK_ROWS rows at a time.

    A malformed row raises InputError naming name, its line and its column,
    unless on_error is "flag".  dst then holds what came before it.
    """

    table = _Table(src, name, delimiter, comment)
    width = len(table.header)
    numeric = [("tau", table.index("tau", True), True), ("temp", table.index("temp", True), True)]
    given = {"sal": sal, "pres": pres, "p_atm": p_atm}
    for column, constant in given.items():
        index = table.index(column)
        if index is not None and constant is not None:
            raise InputError(f"{name}:{table.header_line}: both a column {column!r} and "
                             f"--{column.replace('_', '-')} given; use one")
        if index is not None:
            numeric.append((column, index, False))
    result = ConvertResult()
    oxygen = table.index("sal") is not None or sal is not None
    added = ADDED if oxygen else ("pO2", "flag")
    for column in added:
        if table.index(column) is not None:
            raise InputError(f"{name}:{table.header_line}: the input already has a column "
                             f"{column!r}, which convert adds")
    if not oxygen:  # the oxygen inputs are then carried along, not read
        numeric = numeric[:2]

    writer = _Writer(dst, delimiter)
    writer.row(table.header + list(added))
    constants = sensor.values()
    defaults = {"sal": math.nan, "pres": DEFAULT_PRES, "p_atm": DEFAULT_P_ATM}
    for before, chunk in table.chunks(CHUNK_ROWS):
        part = _parse_chunk(chunk, numeric, width, comment)
        if part.bad and on_error != "flag":
            raise InputError(_malformed(name, before, chunk, part.bad[0]))
        tau, temp = part.values["tau"], part.values["temp"]
        with np.errstate(all="ignore"):
            pO2 = calc_pO2(tau, temp, *constants)
            tau0_t = calc_tau(0.0, temp, *constants)
        ranges: list[tuple[np.ndarray, str]] = []
        # The value columns, and the rows where each is left empty.
        columns: list[np.ndarray | list[str]] = [pO2]
        empty = [np.zeros(len(pO2), dtype=bool)]
        if oxygen:
            x = {c: part.values.get(c, given[c] if given[c] is not None else defaults[c])
                 for c in given}
            with np.errstate(all="ignore"):
                columns.append(calc_O2_umolL(pO2, temp, x["sal"], x["pres"]))
                columns.append(calc_O2_sat(pO2, temp, x["sal"], x["p_atm"]))
            unknown = {c: part.missing.get(c, False) for c in given}
            empty += [unknown["sal"] | unknown["pres"] | empty[0],
                      unknown["sal"] | unknown["p_atm"] | empty[0]]
            ranges = _outside({"temp": temp, **x}, pO2.shape)
        flags = _flags(pO2, tau, tau0_t, temp, ranges)
        for j, k, column, reason in part.bad:
            for mask in empty:
                mask[j] = True
            flags[j] = "malformed: " + _reason(column, reason)
            result.malformed += 1
            if result.first_malformed is None:
                result.first_malformed = f"{name}:{_line_of(before, chunk, k)}"
        columns = [_formatted(v, e) if e.any() else v for v, e in zip(columns, empty)]
        columns.append(flags)
        # No row ran over a line end, so no field has a line break in it.
        writer.rows(part.rows, columns, part.surplus, table.line_num - before == len(chunk))
        result.rows += len(part.rows)
        result.flagged += len(part.rows) - flags.count("")
        if progress is not None:
            progress(result.rows, table.position())
    return result


class _Writer:
    """Rows out: each input row's fields as the csv module writes them, then
    the added ones, with LF line ends."""

    def __init__(self, dst: TextIO, delimiter: str) -> None:
        self._dst = dst
        self._delimiter = delimiter
        self._plain = csv.writer(dst, delimiter=delimiter, lineterminator="\n")
        # The csv module quotes a field with a line break in it only if the
        # break is in its lineterminator: rows with a CR in a field are quoted whole.
        self._quoted = csv.writer(dst, delimiter=delimiter, lineterminator="\n",
                                  quoting=csv.QUOTE_ALL)
        # The fast way: a row's own fields, ending in the delimiter, collected
        # as text, and the added columns (numbers) joined to them without the
        # csv module, which is where most of the time would go.
        self._texts: list[str] = []
        self._fields = csv.writer(_Sink(self._texts.append), delimiter=delimiter,
                                  lineterminator=delimiter)
        self._special = {delimiter, '"', "\r", "\n"}
        self._fast = not (set("0123456789.+-eEinfa") & self._special)

    def row(self, row: list[str]) -> None:
        quoted = any("\r" in cell for cell in row)
        (self._quoted if quoted else self._plain).writerow(row)

    def rows(self, rows: list[list[str]], added: list[Any], surplus: dict[int, list[str]],
             single_lines: bool) -> None:
        """rows, each followed by its cells of the added columns (float64
        arrays, or lists of str of numbers; the last one free text) and its
        surplus fields, if any."""
        flags = "".join(added[-1])
        if single_lines and self._fast and not surplus and not (
                flags and any(c in flags for c in self._special)):
            self._texts.clear()
            self._fields.writerows(rows)
            self._dst.write(_text.join(self._texts, added, self._delimiter))
            return
        added = [c if isinstance(c, list) else _formatted(c) for c in added]
        for j, row in enumerate(map(list.__add__, rows, map(list, zip(*added)))):
            self.row(row + surplus[j] if j in surplus else row)


class _Sink:
    """A file-like object whose write() is a given function."""

    def __init__(self, write: Callable[[str], Any]) -> None:
        self.write = write


class _Progress:
    """A one-line progress report on standard error, a few times a second."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.total, self.stream, self.shown = total, stream, 0.0

    def __call__(self, rows: int, done: int | None) -> None:
        now = time.monotonic()
        if now - self.shown < 0.2 or done is None:
            return
        self.shown = now
        share = min(done / self.total, 1.0)
        bar = "#" * int(share * 30)
        self.stream.write(f"\r[{bar:<30}] {share:4.0%}  {rows:,} rows")
        self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * 60 + "\r")
            self.stream.flush()


def _progress_for(name: str, output: str) -> _Progress | None:
    """A progress bar where standard error is a terminal (and the output does
    not go to it too) and the input is a large file."""
    if name == "-" or not sys.stderr.isatty() or (output == "-" and sys.stdout.isatty()):
        return None
    try:
        size = os.stat(name).st_size
    except OSError:
        return None
    return _Progress(size, sys.stderr) if size >= PROGRESS_BYTES else None


def _run_convert(args: argparse.Namespace) -> int:
    sensor = _load_sensor(args.sensor)
    name = _display_name(args.readings)
    progress = _progress_for(args.readings, args.output)
    try:
        with _open_input(args.readings, args.encoding) as src, _open_output(args.output) as dst:
            result = convert(src, dst, sensor, name=name, delimiter=args.delimiter,
                             comment=args.comment,
                             sal=args.sal, pres=args.pres, p_atm=args.p_atm,
                             on_error=args.on_error, progress=progress)
    finally:
        if progress is not None:
            progress.close()
    if result.malformed:
        print(f"tevrind convert: {result.malformed} malformed "
              f"row{'s' if result.malformed != 1 else ''} flagged (the first at "
              f"{result.first_malformed}); {result.rows} rows written", file=sys.stderr)
    return 0


# --- fit and calibrate --------------------------------------------------------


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


def _read_calibration(f: TextIO, name: str, delimiter: str,
                      comment: str) -> dict[str, np.ndarray]:
    """The columns tau, temp and pO2 of a calibration file; any bad row is an error."""
    table = _Table(f, name, delimiter, comment)
    numeric = [(c, table.index(c, True), True) for c in ("tau", "temp", "pO2")]
    parts = []
    for before, chunk in table.chunks(CHUNK_ROWS):
        part = _parse_chunk(chunk, numeric, len(table.header), comment)
        if part.bad:
            raise InputError(_malformed(name, before, chunk, part.bad[0]))
        parts.append(part.values)
    if not parts:
        raise InputError(f"{name}: no calibration points after the header")
    return {c: np.concatenate([p[c] for p in parts]) for c, _, _ in numeric}


def _run_fit(args: argparse.Namespace) -> int:
    from .fit import fit

    fixed: dict[str, float] = {}
    for name, value in args.fix:
        if name in fixed:
            raise InputError(f"--fix {name} given twice")
        fixed[name] = value
    name = _display_name(args.calibration)
    with _open_input(args.calibration, args.encoding) as f:
        data = _read_calibration(f, name, args.delimiter, args.comment)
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


def _run_calibrate(args: argparse.Namespace) -> int:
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


def _positive(value: float, name: str, option: str) -> None:
    if not (math.isfinite(value) and value > 0.0):
        raise InputError(f"{option}: gives {name} = {value!r}, which is not a positive number; "
                         f"nothing written")


# --- the command line ---------------------------------------------------------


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


def _fixed(text: str) -> tuple[str, float]:
    name, _, value = text.partition("=")
    name = name.strip()
    if name not in Sensor.FIELDS:
        raise argparse.ArgumentTypeError(
            f"expected NAME=VALUE with NAME one of {', '.join(Sensor.FIELDS)}, not {text!r}")
    return name, _finite(value)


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


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="tevrind",
        description="Oxygen from luminescence lifetime: convert files of readings, fit a "
                    "sensor's constants to a calibration, adjust a sensor.",
        epilog="Exit status: 0 success, 2 bad usage or bad input, 1 anything else. "
               "'-' stands for standard input or output.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = commands.add_parser(
        "convert", help="add pO2 (and O2 in umol/L and %% air saturation) to a CSV of readings",
        description="Read a CSV of readings with a header row and write it back with the "
                    "columns pO2 [pressure unit of the sensor], then O2_umolL [umol/L] and "
                    "O2_sat [% air saturation] where salinity is known, then flag (what is "
                    "suspect in a row, empty if nothing). Columns: tau and temp [degC] "
                    "required; sal [PSS-78], pres [sea pressure, dbar] and p_atm [hPa] "
                    "optional. Every input row and column is kept as it is. Numbers are "
                    "written as the shortest text that reads back as the same double; "
                    "'nan' or 'inf' where that is what the formula gives.",
        epilog="A malformed row (an empty or non-numeric tau or temp, a wrong number of fields) "
               "stops the command with FILE:LINE and exit status 2, and no output file is "
               "left; with --on-error=flag it is written with empty results and the reason "
               "in flag. Blank lines and comment lines are skipped.")
    p.add_argument("readings", metavar="READINGS.csv", help="the readings ('-': standard input)")
    p.add_argument("-s", "--sensor", required=True, metavar="SENSOR.json",
                   help="the sensor's constants, as tevrind fit or Sensor.save writes them")
    p.add_argument("-o", "--output", default="-", metavar="OUT.csv",
                   help="where to write (default '-': standard output)")
    p.add_argument("--sal", type=_finite, metavar="S",
                   help="salinity of every reading, where there is no sal column")
    p.add_argument("--pres", type=_finite, metavar="DBAR",
                   help=f"sea pressure of every reading, where there is no pres column "
                        f"(default {DEFAULT_PRES:g} dbar, the surface)")
    p.add_argument("--p-atm", type=_finite, metavar="HPA",
                   help=f"air pressure for %% saturation, where there is no p_atm column "
                        f"(default {DEFAULT_P_ATM} hPa)")
    p.add_argument("--on-error", choices=("stop", "flag"), default="stop",
                   help="at a malformed row: stop (default), or flag it and go on")
    _csv_options(p)
    p.set_defaults(run=_run_convert)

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
    p.set_defaults(run=_run_fit)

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
    p.set_defaults(run=_run_calibrate)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the tevrind command with argv (default: sys.argv[1:]); returns the exit status."""
    parser = _parser()
    try:
        args = parser.parse_args(argv)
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
