# The compiled formulas.  Each calc_* is a numpy.ufunc with float64 loops:
# array-likes in (broadcast against each other), a float64 array out (a
# float for all-scalar arguments); out=, where=, casting= and the other ufunc
# keywords as for any ufunc.  Arguments and units are in each ufunc's __doc__.
import numpy as np

calc_tau0_20: np.ufunc  # (tau0, temp, tc_tau0) -> tau0_20
calc_pO2: np.ufunc  # (tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac) -> pO2
calc_ksv_20: np.ufunc  # (tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac) -> ksv_20
calc_ksv_20_measuring: np.ufunc  # (as calc_ksv_20) -> ksv_20 that calc_pO2 reads back
calc_tau: np.ufunc  # (pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac) -> tau

# Oxygen quantities: degC, practical salinity, sea pressure in dbar, hPa, umol/L.
calc_pH2O: np.ufunc  # (temp, sal) -> hPa
calc_O2sol: np.ufunc  # (temp, sal) -> umol/L
calc_O2_umolL: np.ufunc  # (pO2, temp, sal, pres) -> umol/L
calc_pO2_from_umolL: np.ufunc  # (umolL, temp, sal, pres) -> hPa
calc_O2_sat: np.ufunc  # (pO2, temp, sal, p_atm) -> % air saturation, pO2-based
calc_pO2_from_sat: np.ufunc  # (sat, temp, sal, p_atm) -> hPa
calc_tau_from_phase: np.ufunc  # (phase_deg, f_mod) -> lifetime, 1/unit of f_mod
calc_O2_mLL: np.ufunc  # (umolL) -> mL/L
calc_O2_mgL: np.ufunc  # (umolL) -> mg/L
calc_umolL_from_mLL: np.ufunc  # (mLL) -> umol/L
calc_umolL_from_mgL: np.ufunc  # (mgL) -> umol/L
calc_O2_percent: np.ufunc  # (pO2, temp, sal, p_atm) -> % O2 of the dry gas
calc_pO2_from_percent: np.ufunc  # (percent, temp, sal, p_atm) -> hPa
calc_pO2_air: np.ufunc  # (temp, sal, p_atm, rh) -> hPa
calc_O2_umolkg: np.ufunc  # (umolL, density kg/m3) -> umol/kg
calc_O2_sat_from_umolL: np.ufunc  # (umolL, temp, sal, pres, p_atm) -> % air saturation, pO2-based
calc_O2_percent_O2sol: np.ufunc  # (umolL, temp, sal) -> 100*c/C*, % of the 1-atm solubility
calc_O2_umolL_sal_corrected: np.ufunc  # (umolL_ref, temp, sal, sal_ref) -> umol/L
calc_potential_density: np.ufunc  # (temp, sal, pres) -> kg/m3, EOS-80 at 0 dbar

# Corrections of a deployment: pO2 in hPa (any unit for the first four), dbar, degC, days.
calc_pO2_pres_corrected: np.ufunc  # (pO2, pres, temp, coef, temp_coef) -> pO2
calc_pO2_pres_uncorrected: np.ufunc  # (pO2, pres, temp, coef, temp_coef) -> pO2
calc_pO2_gain: np.ufunc  # (pO2, days, gain, drift, offset) -> pO2
calc_pO2_gain_u: np.ufunc  # (pO2, days, var_gain, var_drift, var_offset, cov_gd, cov_go, cov_do) -> pO2
calc_O2_umolL_from_umolkg: np.ufunc  # (umolkg, density kg/m3) -> umol/L

def simd_targets() -> list[str]: ...
def simd_target() -> str: ...
def select_simd(name: str, /) -> None: ...
