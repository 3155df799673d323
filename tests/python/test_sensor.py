"""Sensor: the constants by name, the calibration chain, and the file form."""

import json
import warnings

import numpy as np
import pytest
from conftest import assert_same_bits

import tevrind
from tevrind import cli

CONSTANTS = dict(frac_20=0.83, m_20=0.09, tc_ksv=0.0085, tc_tau0=-0.0021, tc_m=0.0004, tc_frac=0.0)


def test_calibration_chain_is_the_c_functions_in_order():
    s = tevrind.Sensor(**CONSTANTS)
    assert np.isnan(s.tau0_20) and np.isnan(s.ksv_20)
    tau0_20 = s.calibrate_zero(tau0=58.2, temp=24.6)
    assert tau0_20 == tevrind.calc_tau0_20(58.2, 24.6, CONSTANTS["tc_tau0"])
    ksv_20 = s.calibrate(tau=21.0, pO2=212.3, temp=22.0)
    assert ksv_20 == tevrind.calc_ksv_20(tau0_20, 21.0, 212.3, 22.0, *CONSTANTS.values())
    assert (s.tau0_20, s.ksv_20) == (tau0_20, ksv_20)

    # The calibration reading comes back as the calibration pressure (tc_frac
    # is 0, so both laws for the weight agree).
    assert s.pO2(21.0, 22.0) == pytest.approx(212.3, rel=1e-12)
    tau = np.array([[20.0, 30.0], [40.0, 50.0]])
    assert_same_bits(s.pO2(tau, 22.0), tevrind.calc_pO2(tau, 22.0, *s.values()), "pO2")
    assert s.tau(s.pO2(tau, 5.0), 5.0) == pytest.approx(tau, rel=1e-12)

    with pytest.raises(ValueError, match="one reading"):
        s.calibrate_zero(np.array([58.2, 58.3]), 24.6)


def test_constructor_names_a_bad_or_missing_constant():
    with pytest.raises(TypeError, match="tc_m"):
        tevrind.Sensor(**{**CONSTANTS, "tc_m": "0.0004"})
    with pytest.raises(TypeError, match="tc_frac"):
        tevrind.Sensor(**{k: v for k, v in CONSTANTS.items() if k != "tc_frac"})


def test_file_round_trip_keeps_every_bit(tmp_path):
    s = tevrind.Sensor(tau0_20=60.123456789012345, ksv_20=0.1 + 0.2, **CONSTANTS)
    path = tmp_path / "sensor.json"
    s.save(path)
    data = json.loads(path.read_text())
    assert list(data) == ["format_version", "units", *tevrind.Sensor.FIELDS]
    assert data["format_version"] == 2 and data["units"] == {"tau": "us", "pO2": "hPa"}
    assert tevrind.Sensor.load(path) == s

    # A version 2 file may leave a unit out: it is us or hPa.
    path.write_text(json.dumps({**data, "units": {"pO2": "kPa"}}))
    assert tevrind.Sensor.load(path).units == {"tau": "us", "pO2": "kPa"}

    # A file from before units were kept (version 1, or none) is read as us
    # and hPa, and says so.
    del data["units"]
    for version in ({"format_version": 1}, {}):
        path.write_text(json.dumps({**{k: v for k, v in data.items() if k != "format_version"},
                                    **version}))
        with pytest.warns(UserWarning, match=r"sensor\.json: .*read as lifetimes in us and "
                                             r"pressures in hPa"):
            assert tevrind.Sensor.load(path) == s


BAD_FILES = {
    "missing": ({"tc_m": None}, "missing constant 'tc_m'"),
    "unknown": ({"tc_mm": 0.1}, "unknown key 'tc_mm'"),
    "string": ({"frac_20": "0.8"}, "'frac_20' must be a finite number"),
    "boolean": ({"m_20": True}, "'m_20' must be a finite number"),
    "null": ({"ksv_20": "null"}, "'ksv_20' must be a finite number"),
    "version": ({"format_version": 3}, "format_version 3"),
    "units_in_v1": ({"units": {"tau": "us", "pO2": "hPa"}}, "unknown key 'units'"),
    "unit_name": ({"format_version": 2, "units": {"tau": "us", "pO2": "psi"}},
                  "units: 'psi' is not a pressure unit"),
    "unit_keys": ({"format_version": 2, "units": {"temp": "C"}}, "units: expected an object"),
    "units_text": ({"format_version": 2, "units": "us"}, "units: expected an object"),
}


#: The sensor of tests/data/sensor_v2.json, which the R and Octave tests read:
#: doubles whose shortest decimal is long or unusual, in units other than the
#: defaults, with both corrections.
SHARED = dict(tau0_20=0.1 + 0.2, ksv_20=1 / 3, frac_20=0.83, m_20=5e-324,
              tc_ksv=1.7976931348623157e308, tc_tau0=-0.0021, tc_m=-0.0, tc_frac=2.0**-30,
              pressure_effect=(0.0419, 0.00022), response_time=(2.0**-30, -0.6))
_BODY = ('"tau0_20": 0.30000000000000004,\n  "ksv_20": 0.3333333333333333,\n  "frac_20": 0.83,'
         '\n  "m_20": 5e-324,\n  "tc_ksv": 1.7976931348623157e+308,\n  "tc_tau0": -0.0021,'
         '\n  "tc_m": -0.0,\n  "tc_frac": 9.313225746154785e-10')


@pytest.mark.parametrize("writer,text", [
    ("python", None),   # the shared file itself: what save() writes
    # The same sensor as the MATLAB toolbox and the R package write it
    # (printf's %.17g at most): version 2, the units after the constants.
    ("matlab and R", '{\n  "format_version": 2,\n  ' + _BODY +
                     ',\n  "units": {\n    "tau": "ms",\n    "pO2": "kPa"\n  },\n'
                     '  "pressure_effect": {\n    "coef": 0.0419,\n    "temp_coef": 0.00022\n  },\n'
                     '  "response_time": {\n    "tau": 9.313225746154785e-10,\n'
                     '    "tau_per_degree": -0.6\n  }\n}\n'),
])
def test_sensor_files_of_every_front_end_read_with_the_same_bits(tmp_path, writer, text):
    from conftest import DATA
    shared = DATA / "sensor_v2.json"
    want = tevrind.Sensor(**SHARED, units={"tau": "ms", "pO2": "kPa"})
    if text is None:
        assert shared.read_text() == want.to_json(), "tests/data/sensor_v2.json is stale"
        path = shared
    else:
        path = tmp_path / "other.json"
        path.write_text(text)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # version 2: no note about missing units
        got = tevrind.Sensor.load(path)
    assert got.units == want.units
    assert_same_bits(np.array([*got.pressure_effect, *got.response_time]),
                     np.array([*want.pressure_effect, *want.response_time]), "corrections")
    for name in tevrind.Sensor.FIELDS:
        assert_same_bits(getattr(got, name), getattr(want, name), name)


@pytest.mark.parametrize("case", BAD_FILES)
def test_bad_file_is_an_error_naming_the_file_and_key(tmp_path, case):
    change, message = BAD_FILES[case]
    data = {"tau0_20": 60.0, "ksv_20": 0.02, **CONSTANTS}
    for key, value in change.items():
        if value is None:
            del data[key]
        else:
            data[key] = None if value == "null" else value
    path = tmp_path / f"{case}.json"
    path.write_text(json.dumps(data))
    with pytest.raises(ValueError, match=rf"{case}\.json: .*{message}"), \
            warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # version 1: no units
        tevrind.Sensor.load(path)


def test_not_json_names_the_line(tmp_path):
    path = tmp_path / "broken.json"
    path.write_text('{\n  "tau0_20": 60.0,\n  oops\n}\n')
    with pytest.raises(ValueError, match=r"broken\.json:3: not JSON"):
        tevrind.Sensor.load(path)


def test_save_refuses_an_uncalibrated_sensor_and_keeps_the_old_file(tmp_path):
    path = tmp_path / "sensor.json"
    path.write_text("old")
    with pytest.raises(ValueError, match="tau0_20 is nan"):
        tevrind.Sensor(**CONSTANTS).save(path)
    assert path.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["sensor.json"]


GOOD = '"tau0_20": 60.0, "ksv_20": 0.02, "frac_20": 0.8, "m_20": 0.1, "tc_ksv": 0.01, ' \
       '"tc_tau0": -0.002, "tc_m": 0.0, "tc_frac": 0.0'


@pytest.mark.parametrize("raw, says", [
    (("{" + GOOD.replace("60.0", "9" * 400) + "}").encode(), r": .*'tau0_20' must be a finite"),
    (("{" + GOOD.replace("60.0", "9" * 5001) + "}").encode(), r": .*'tau0_20' must be a finite"),
    (b"[" * 100_000, r": .*nested too deeply"),
    (("{" + GOOD + ', "m_20": 0.2}').encode(), r": key 'm_20' given more than once"),
    (("{\n" + GOOD.replace('"m_20"', '"m_\xe9"') + "}").encode("latin-1"),
     r":2: not UTF-8 text \(byte 0xe9"),
])
def test_hostile_file_is_an_error_naming_the_file(tmp_path, capsys, raw, says):
    path = tmp_path / "hostile.json"
    path.write_bytes(raw)
    with pytest.raises(ValueError, match=r"hostile\.json" + says):
        tevrind.Sensor.load(path)
    readings = tmp_path / "readings.csv"
    readings.write_text("tau,temp\n57.9,20.5\n")
    assert cli.main(["convert", str(readings), "-s", str(path)]) == 2
    assert "hostile.json" in capsys.readouterr().err
