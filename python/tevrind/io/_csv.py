"""CSV files of readings: a header row, then rows, read and written in chunks.

The reader names every fault by file, line and column; the writer keeps each
input row's fields as they were and joins the added columns to them.
"""

from __future__ import annotations

import contextlib
import csv
import itertools
import math
import re
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from operator import itemgetter
from typing import Any, TextIO

import numpy as np

from .. import _text
from ..errors import InputError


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


#: A number written with a decimal comma, as in 12,5 or -0,25.
_DECIMAL_COMMA = re.compile(r"\s*[+-]?\d*,\d+(?:[eE][+-]?\d+)?\s*")


def _comma_to_point(chunk: list[list[str]], indices: Sequence[int]) -> list[list[str]]:
    """A copy of chunk with the decimal commas of the cells at indices made points."""
    copy = [list(row) for row in chunk]
    for row in copy:
        for i in indices:
            if i < len(row):
                row[i] = row[i].replace(",", ".")
    return copy


def _parse_chunk(chunk: list[list[str]], numeric: Sequence[tuple[str, int, bool]],
                 width: int, comment: str, decimal_comma: bool = False) -> _Chunk:
    """The numbers in columns numeric ((name, index, required) each) of a chunk;
    with decimal_comma, numbers written 12,5 (the rows keep their text)."""
    cells = _comma_to_point(chunk, [i for _, i, _ in numeric]) if decimal_comma else chunk
    if set(map(len, chunk)) == {width} and not (
            comment and comment in "".join(map(itemgetter(0), chunk))):
        try:
            return _Chunk(chunk, {c: _column(cells, i) for c, i, _ in numeric})
        except ValueError:
            pass
    # Row by row, for the chunks with blank lines, empty cells or errors.
    rows: list[list[str]] = []
    values: dict[str, list[float]] = {c: [] for c, _, _ in numeric}
    missing: dict[str, list[bool]] = {c: [] for c, _, required in numeric if not required}
    part = _Chunk(rows, {})
    for k, (row, numbers) in enumerate(zip(chunk, cells)):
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
            text = numbers[index] if index < len(numbers) else ""
            value = math.nan
            if not required:
                missing[column].append(not text.strip())
            if text.strip() or required:
                try:
                    value = _number(text)
                except ValueError as e:
                    if problem is None and decimal_comma:  # name the cell as written
                        problem = (column, str(e).replace(repr(text.strip()),
                                                          repr(row[index].strip())))
                    elif problem is None:
                        hint = ("; for decimal commas use --decimal-comma"
                                if _DECIMAL_COMMA.fullmatch(text) else "")
                        problem = (column, f"{e}{hint}")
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
