"""The variables that tevrind adds to a file: their names, units and CF attributes, in one table.

The names are those of Argo and OceanGliders files.  A ``standard_name`` is
given only where the CF standard-name table has one that fits (the tests check
each against the table); partial pressure of oxygen in water has none.  Flags
are Argo's (reference table 2).
"""

from __future__ import annotations

from typing import Any

import numpy as np

#: Argo's quality flags and their meanings, as CF flag_values/flag_meanings.
QC_FLAGS: dict[int, str] = {
    0: "no_qc_performed",
    1: "good_data",
    2: "probably_good_data",
    3: "bad_data_that_are_potentially_correctable",
    4: "bad_data",
    5: "value_changed",
    8: "estimated_value",
    9: "missing_value",
}

#: Fill values: Argo's for its floating-point variables, the netCDF byte default for flags.
FLOAT_FILL = 99999.0
QC_FILL = -128

_DOXY = "moles_of_oxygen_per_unit_mass_in_sea_water"


def _qc(of: str) -> dict[str, Any]:
    return {
        "dtype": np.int8,
        "long_name": f"Quality flag of {of}",
        # Linked to its variable by ancillary_variables (the status_flag
        # modifier is deprecated).
        "standard_name": "quality_flag",
        "_FillValue": QC_FILL,
        "valid_min": min(QC_FLAGS),
        "valid_max": max(QC_FLAGS),
        "flag_values": list(QC_FLAGS),
        "flag_meanings": " ".join(QC_FLAGS.values()),
        "conventions": "Argo reference table 2",
    }


#: Output name -> its attributes (and "dtype", "_FillValue" for the encoding).
VARIABLES: dict[str, dict[str, Any]] = {
    "PPOX_DOXY": {
        "dtype": np.float64,
        "units": "hPa",
        "long_name": "Partial pressure of oxygen",
        "_FillValue": FLOAT_FILL,
        "valid_min": -5.0,
        "valid_max": 5000.0,
    },
    "MOLAR_DOXY": {
        "dtype": np.float64,
        "units": "umol L-1",
        "long_name": "Dissolved oxygen concentration",
        "standard_name": "mole_concentration_of_dissolved_molecular_oxygen_in_sea_water",
        "_FillValue": FLOAT_FILL,
        "valid_min": -5.0,
        "valid_max": 650.0,
    },
    "DOXY": {
        "dtype": np.float64,
        "units": "umol kg-1",
        "long_name": "Dissolved oxygen",
        "standard_name": _DOXY,
        "_FillValue": FLOAT_FILL,
        "valid_min": -5.0,
        "valid_max": 600.0,
    },
    "DOXY_QC": _qc("DOXY"),
    "DOXY_ADJUSTED": {
        "dtype": np.float64,
        "units": "umol kg-1",
        "long_name": "Dissolved oxygen, adjusted",
        "standard_name": _DOXY,
        "_FillValue": FLOAT_FILL,
        "valid_min": -5.0,
        "valid_max": 600.0,
    },
    "DOXY_ADJUSTED_QC": _qc("DOXY_ADJUSTED"),
    "DOXY_ADJUSTED_ERROR": {
        "dtype": np.float64,
        "units": "umol kg-1",
        "long_name": "Standard uncertainty of the adjusted dissolved oxygen",
        "standard_name": f"{_DOXY} standard_error",
        "_FillValue": FLOAT_FILL,
        "valid_min": 0.0,
        "valid_max": 600.0,
    },
}

#: Which variable links to which as ancillary_variables.
ANCILLARY = {
    "DOXY": ("DOXY_QC",),
    "DOXY_ADJUSTED": ("DOXY_ADJUSTED_QC", "DOXY_ADJUSTED_ERROR"),
}


def attributes(name: str, present: set[str] | frozenset[str] = frozenset()) -> dict[str, Any]:
    """The attributes of the added variable name (no _FillValue, no dtype: those
    are its encoding), with ancillary_variables naming those of present."""
    table = VARIABLES[name]
    dtype = np.dtype(table["dtype"])
    attrs: dict[str, Any] = {}
    for key, value in table.items():
        if key in ("dtype", "_FillValue"):
            continue
        if key in ("valid_min", "valid_max"):
            value = dtype.type(value)
        elif key == "flag_values":
            value = np.array(value, dtype=dtype)
        attrs[key] = value
    linked = [a for a in ANCILLARY.get(name, ()) if a in present]
    if linked:
        attrs["ancillary_variables"] = " ".join(linked)
    return attrs


def encoding(name: str) -> dict[str, Any]:
    """How the added variable name is stored: its type, and the fill value that
    stands for a missing value (NaN is never written as data)."""
    table = VARIABLES[name]
    dtype = np.dtype(table["dtype"])
    return {"dtype": dtype, "_FillValue": dtype.type(table["_FillValue"])}
