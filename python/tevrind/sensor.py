"""A sensor's eight constants by name, its operations over arrays, and its file."""

from __future__ import annotations

import contextlib
import json
import math
import numbers
import os
import secrets
import stat
import warnings
from collections.abc import Iterator
from dataclasses import dataclass, field
from typing import Any, ClassVar, TextIO

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import units as _units
from ._core import (
    calc_ksv_20,
    calc_ksv_20_measuring,
    calc_pO2,
    calc_pO2_air,
    calc_tau,
    calc_tau0_20,
    calc_tau_from_phase,
)

#: The format version that Sensor.save writes.  Version 1 files (and files
#: without a version) have no units and are read as lifetimes in us and
#: pressures in hPa, with a UserWarning that says so.
FORMAT_VERSION = 2
_READ_VERSIONS = (1, 2)
_UNITS_KEY = "units"

#: The one-point calibration's methods: "measuring" solves the measuring
#: operation (calc_pO2) for ksv_20, so that the sensor reads its point back;
#: "library" is the C library's calc_ksv_20.
CALIBRATION_METHODS = ("measuring", "library")
_VERSION_KEY = "format_version"


@dataclass(kw_only=True)
class Sensor:
    """The constants of one sensor, in the order the C functions take them.

    tau0_20 and ksv_20 may be left out (NaN) until calibrate_zero() and
    calibrate() set them; the other six are required.  Units as in the C
    library.

    Parameters
    ----------
    tau0_20 : float
        Lifetime with no oxygen at 20 degC, in the time unit of the lifetimes
        passed in.
    ksv_20 : float
        First site's quenching constant at 20 degC, per pressure unit.
    frac_20 : float
        Weight of the first site at 20 degC (the second has 1 - frac_20).
    m_20 : float
        Second site's quenching constant over the first's, at 20 degC.
    tc_ksv : float
        Relative temperature coefficient of ksv, per degC.
    tc_tau0 : float
        Relative temperature coefficient of tau0, per degC.
    tc_m : float
        Absolute temperature coefficient of m, per degC.
    tc_frac : float
        Temperature coefficient of frac, per degC (absolute in pO2() and
        tau(); relative in the C library's calc_ksv_20, which
        calibrate(method="library") uses).
    units : dict
        The unit of the lifetimes (key "tau": s, ms, us or ns) and of the
        partial pressures (key "pO2": hPa, mbar, kPa, Pa, Torr, mmHg or atm)
        that the constants are for; see tevrind.units.
    """

    tau0_20: float = math.nan
    ksv_20: float = math.nan
    frac_20: float
    m_20: float
    tc_ksv: float
    tc_tau0: float
    tc_m: float
    tc_frac: float
    units: dict[str, str] = field(default_factory=lambda: dict(_units.DEFAULT_UNITS))
    #: Optional, the foil's pressure effect (coef, temp_coef) and the
    #: sensor's response time (tau [s], tau_per_degree [s/degC]), as
    #: tevrind.adjust takes them; None: not corrected.
    pressure_effect: tuple[float, float] | None = field(default=None, repr=False)
    response_time: tuple[float, float] | None = field(default=None, repr=False)

    #: The optional keys of the file, with the names of their two numbers.
    CORRECTIONS: ClassVar[dict[str, tuple[str, str]]] = {
        "pressure_effect": ("coef", "temp_coef"),
        "response_time": ("tau", "tau_per_degree"),
    }

    #: The eight names, in the order the C functions take them.
    FIELDS: ClassVar[tuple[str, ...]] = (
        "tau0_20", "ksv_20", "frac_20", "m_20", "tc_ksv", "tc_tau0", "tc_m", "tc_frac",
    )

    def __post_init__(self) -> None:
        for name in self.FIELDS:
            setattr(self, name, _number(getattr(self, name), name))
        self.units = _checked_units(self.units, "units")
        for name in self.CORRECTIONS:
            value = getattr(self, name)
            if value is not None:
                setattr(self, name, tuple(_number(v, name) for v in value))

    # --- as arrays ----------------------------------------------------------

    def values(self) -> tuple[float, ...]:
        """The eight constants as a tuple, in FIELDS order."""
        return tuple(getattr(self, name) for name in self.FIELDS)

    def pO2(self, tau: ArrayLike | None = None, temp: ArrayLike | None = None, *,
            phase: ArrayLike | None = None,
            modulation: ArrayLike | None = None) -> NDArray[np.float64]:
        """Partial pressure for lifetimes tau measured at temperatures temp [degC].

        tau and temp broadcast against each other; the result is in the
        sensor's pressure unit (units["pO2"]).  Instead of tau, phase angles
        [deg] measured at a modulation frequency [Hz] may be given:
        sensor.pO2(phase=p, modulation=5000.0, temp=t).
        """
        if temp is None:
            raise TypeError("pO2() needs temp")
        if phase is not None or modulation is not None:
            if tau is not None:
                raise TypeError("pO2() takes tau or phase and modulation, not both")
            tau = self.tau_from_phase(phase, modulation)
        elif tau is None:
            raise TypeError("pO2() needs tau, or phase and modulation")
        return calc_pO2(tau, temp, *self.values())

    def tau_from_phase(self, phase: ArrayLike, modulation: ArrayLike) -> NDArray[np.float64]:
        """Lifetimes, in the sensor's time unit, of phase angles [deg] at a
        modulation frequency [Hz] (calc_tau_from_phase)."""
        if phase is None or modulation is None:
            raise TypeError("a phase needs its modulation frequency, and the other way round")
        return _units.from_seconds(calc_tau_from_phase(phase, modulation), self.units["tau"])

    def in_units(self, *, tau: str | None = None, pO2: str | None = None) -> Sensor:
        """The same sensor for lifetimes in the time unit tau and pressures in
        the pressure unit pO2 (each left as it is where not given)."""
        new_tau = _units.time_unit(tau or self.units["tau"])
        new_p = _units.pressure_unit(pO2 or self.units["pO2"])
        values = {name: getattr(self, name) for name in self.FIELDS}
        values["tau0_20"] = _units.convert_time(self.tau0_20, self.units["tau"], new_tau)
        # ksv_20 is per pressure unit: 1/kPa is 10 times 1/hPa.
        values["ksv_20"] = _units.convert_pressure(self.ksv_20, new_p, self.units["pO2"])
        return Sensor(**values, units={"tau": new_tau, "pO2": new_p},
                      pressure_effect=self.pressure_effect, response_time=self.response_time)

    def tau(self, pO2: ArrayLike, temp: ArrayLike) -> NDArray[np.float64]:
        """Lifetime that the model gives at partial pressure pO2 and temperature temp [degC]."""
        return calc_tau(pO2, temp, *self.values())

    # --- the library's one-point calibrations --------------------------------

    def calibrate_zero(self, tau0: float, temp: float) -> float:
        """Set tau0_20 from the lifetime tau0 measured with no oxygen at temp [degC].

        Returns the new tau0_20.
        """
        self.tau0_20 = _one(calc_tau0_20(tau0, temp, self.tc_tau0), "calibrate_zero")
        return self.tau0_20

    def calibrate(self, tau: float, pO2: float, temp: float, *,
                  method: str = "measuring") -> float:
        """Set ksv_20 from the lifetime tau measured at a known pO2 and temp [degC].

        tau0_20 must be set first; pO2 is in the sensor's pressure unit.
        method="measuring" (the default) solves the measuring operation for
        ksv_20 (calc_ksv_20_measuring), so that pO2(tau, temp) gives pO2 back;
        method="library" uses the C library's calc_ksv_20, whose law for the
        first site's weight differs where tc_frac is not 0.  Returns the new
        ksv_20, in the reciprocal of the sensor's pressure unit.
        """
        if method not in CALIBRATION_METHODS:
            raise ValueError(f"method={method!r}: choose one of "
                             f"{', '.join(map(repr, CALIBRATION_METHODS))}")
        solve = calc_ksv_20_measuring if method == "measuring" else calc_ksv_20
        c = self.values()
        self.ksv_20 = _one(solve(self.tau0_20, tau, pO2, temp, *c[2:]), "calibrate")
        return self.ksv_20

    def calibrate_air(self, tau: float, temp: float, p_atm: float, *, sal: float = 0.0,
                      humidity: float = 100.0, method: str = "measuring") -> float:
        """Set ksv_20 from the lifetime tau measured in air-saturated water (or
        water-vapour-saturated air) at temp [degC] under air pressure p_atm [hPa].

        The point's pO2 is 0.20946*(p_atm - humidity/100*pH2O(temp, sal))
        (calc_pO2_air), in hPa, taken into the sensor's pressure unit; sal is
        the water's salinity, humidity the air's relative humidity in % (100
        for water or saturated air).  Then as calibrate().
        """
        pO2 = _units.from_hPa(calc_pO2_air(temp, sal, p_atm, humidity), self.units["pO2"])
        return self.calibrate(tau, pO2, temp, method=method)

    # --- the file form ------------------------------------------------------

    def to_dict(self) -> dict[str, Any]:
        """The JSON form: the format version, the units, the eight constants by
        name and the corrections that are set."""
        data = {_VERSION_KEY: FORMAT_VERSION, _UNITS_KEY: dict(self.units),
                **{name: getattr(self, name) for name in self.FIELDS}}
        for key, names in self.CORRECTIONS.items():
            if getattr(self, key) is not None:
                data[key] = dict(zip(names, getattr(self, key)))
        return data

    @classmethod
    def from_dict(cls, data: Any, source: str = "sensor") -> Sensor:
        """A Sensor from the JSON form; every error names source and the key."""
        if not isinstance(data, dict):
            raise ValueError(f"{source}: expected a JSON object of sensor constants")
        version = data.get(_VERSION_KEY, 1)
        if version not in _READ_VERSIONS or isinstance(version, bool):
            raise ValueError(
                f"{source}: {_VERSION_KEY} {version!r} is not one this version of "
                f"tevrind reads ({', '.join(map(str, _READ_VERSIONS))})")
        keys = (*cls.FIELDS, _VERSION_KEY) + ((_UNITS_KEY,) if version >= 2 else ())
        unknown = [key for key in data if key not in keys and key not in cls.CORRECTIONS]
        if unknown:
            raise ValueError(f"{source}: unknown key {unknown[0]!r}; the keys are "
                             f"{', '.join(keys)}, and optionally "
                             f"{' and '.join(cls.CORRECTIONS)}")
        if version >= 2:  # a unit left out is us or hPa, as the MATLAB loader reads it
            units = data.get(_UNITS_KEY, {})
            if isinstance(units, dict):
                units = {**_units.DEFAULT_UNITS, **units}
            units = _checked_units(units, f"{source}: {_UNITS_KEY}")
        else:
            units = dict(_units.DEFAULT_UNITS)
        values = {}
        for name in cls.FIELDS:
            if name not in data:
                raise ValueError(f"{source}: missing constant {name!r}")
            value = data[name]
            number = math.nan
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                try:
                    number = float(value)
                except OverflowError:  # an integer beyond the doubles
                    pass
            if not math.isfinite(number):
                raise ValueError(f"{source}: constant {name!r} must be a finite number, "
                                 f"not {_shown(value)}")
            values[name] = number
        for key, names in cls.CORRECTIONS.items():
            if key in data:
                values[key] = _correction(data[key], key, names, source)
        sensor = cls(**values, units=units)
        if version < 2:  # said once the file is known to be good
            warnings.warn(f"{source}: {_VERSION_KEY} 1 records no units; read as lifetimes "
                          f"in us and pressures in hPa", UserWarning, stacklevel=2)
        return sensor

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Sensor:
        """Read a sensor file written by save().

        Every fault of the file is a ValueError that names it (see read_json)
        and the faults from_dict() finds.
        """
        return cls.from_dict(read_json(path), os.fspath(path))

    @classmethod
    def _from_bytes(cls, raw: bytes, source: str) -> Sensor:
        """A sensor from a file's bytes, as load() reads them; errors name source."""
        return cls.from_dict(_json_from_bytes(raw, source), source)

    def to_json(self) -> str:
        """The text that save() writes; every constant must be finite."""
        for name in self.FIELDS:
            if not math.isfinite(getattr(self, name)):
                raise ValueError(f"cannot save a sensor whose {name} is {getattr(self, name)}")
        return json.dumps(self.to_dict(), indent=2) + "\n"

    def save(self, path: str | os.PathLike[str]) -> None:
        """Write the sensor file: whole, or not at all (an existing file is kept on error)."""
        write_atomically(path, self.to_json())


def read_json(path: str | os.PathLike[str]) -> Any:
    """A JSON file's content; ValueError naming the file (and line or key) if
    it is not UTF-8, not JSON, nested too deeply or gives a key twice."""
    with open(path, "rb") as f:
        raw = f.read()
    return _json_from_bytes(raw, os.fspath(path))


def _json_from_bytes(raw: bytes, source: str) -> Any:
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        line = raw.count(b"\n", 0, e.start) + 1
        raise ValueError(f"{source}:{line}: not UTF-8 text (byte 0x{raw[e.start]:02x} at "
                         f"offset {e.start}: {e.reason})") from None
    try:
        return json.loads(text, object_pairs_hook=_unique_keys, parse_int=_json_int)
    except json.JSONDecodeError as e:
        raise ValueError(f"{source}:{e.lineno}: not JSON: {e.msg}") from None
    except _DuplicateKey as e:
        raise ValueError(f"{source}: key {e.args[0]!r} given more than once") from None
    except RecursionError:
        raise ValueError(f"{source}: JSON nested too deeply") from None


def write_atomically(path: str | os.PathLike[str], text: str) -> None:
    """Write text to path through a temporary file beside it, renamed on success."""
    with atomic_writer(path) as f:
        f.write(text)


@contextlib.contextmanager
def atomic_writer(path: str | os.PathLike[str], newline: str | None = "\n") -> Iterator[TextIO]:
    """A UTF-8 text file that replaces path only if the with-block completes.

    A symbolic link is followed: the file it points to is replaced and the
    link kept.  A regular file is written as a temporary file in its folder
    (so the rename cannot cross file systems), synced, and renamed over it;
    on any exception (a signal the command turns into one included) the
    temporary file is removed and path is left as it was.  The new file gets
    the permissions of the file it replaces, or the ones the umask gives a
    new file.

    Anything else that exists at path (a FIFO, a device, a socket) cannot be
    replaced atomically and is not replaced at all: it is opened and written
    directly, so a reader at the other end gets what was written up to an
    error.
    """
    path = os.path.realpath(os.fspath(path))
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode) and not stat.S_ISDIR(mode):
        # No O_TRUNC, O_CREAT: a device or pipe is written as it is.
        fd = os.open(path, os.O_WRONLY | getattr(os, "O_BINARY", 0))
        with _naming(path), os.fdopen(fd, "w", encoding="utf-8", newline=newline) as f:
            yield f
        return
    folder = os.path.dirname(path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    while True:
        tmp = os.path.join(folder, f".tevrind-{secrets.token_hex(6)}.tmp")
        try:
            fd = os.open(tmp, flags, 0o666)
            break
        except FileExistsError:  # pragma: no cover - a clash of random names
            continue
    try:
        if mode is not None:
            os.chmod(tmp, stat.S_IMODE(mode))
        with _naming(path), os.fdopen(fd, "w", encoding="utf-8", newline=newline) as f:
            yield f
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


@contextlib.contextmanager
def _naming(path: str) -> Iterator[None]:
    """An OSError of writing (a full disk, say) names the file written."""
    try:
        yield
    except OSError as e:
        if e.filename is None:
            e.filename = path
        raise


class _DuplicateKey(ValueError):
    pass


def _unique_keys(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    """A JSON object's dict; a key given twice is an error, not the last one winning."""
    data = dict(pairs)
    if len(data) != len(pairs):
        seen: set[str] = set()
        for key, _ in pairs:
            if key in seen:
                raise _DuplicateKey(key)
            seen.add(key)
    return data


def _json_int(text: str) -> int | float:
    """A JSON integer; one too long for a double (a few hundred digits) as a
    float (inf), so that it is refused as not finite, not by Python's limit
    on the digits of an int."""
    return int(text) if len(text) <= 300 else float(text)


def _shown(value: Any, width: int = 40) -> str:
    text = repr(value)
    return text if len(text) <= width else f"{text[:width]}... ({len(text)} characters)"


def _checked_units(units: Any, where: str) -> dict[str, str]:
    """units as {"tau": TIME UNIT, "pO2": PRESSURE UNIT}, names made canonical;
    ValueError naming where otherwise."""
    if not isinstance(units, dict) or set(units) != {"tau", "pO2"}:
        raise ValueError(f"{where}: expected an object with the keys 'tau' and 'pO2' "
                         f"(e.g. {{\"tau\": \"us\", \"pO2\": \"hPa\"}}), not {_shown(units)}")
    try:
        return {"tau": _units.time_unit(units["tau"]), "pO2": _units.pressure_unit(units["pO2"])}
    except ValueError as e:
        raise ValueError(f"{where}: {e}") from None


def _number(value: Any, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, np.floating, np.integer)):
        raise TypeError(f"sensor constant {name} must be a real number, not {value!r}")
    return float(value)


def _correction(value: Any, key: str, names: tuple[str, str], source: str) -> tuple[float, float]:
    """A correction's two numbers from {names[0]: x, names[1]: y}; the second may be left out."""
    if not isinstance(value, dict) or names[0] not in value or set(value) - set(names):
        raise ValueError(f"{source}: {key!r} must be an object with {names[0]!r} and "
                         f"optionally {names[1]!r}")
    out = []
    for name in names:
        v = value.get(name, 0.0)
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            raise ValueError(f"{source}: {key}.{name} must be a finite number, not {v!r}")
        out.append(float(v))
    return out[0], out[1]


def _one(result: Any, what: str) -> float:
    result = np.asarray(result)
    if result.ndim != 0:
        raise ValueError(f"{what} takes one reading, not an array of shape {result.shape}")
    return float(result)
