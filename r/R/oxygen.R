# The oxygen quantities (SCOR WG 142 conventions): the seven of the
# tevrind_oxygen C library, under its names, and the conversions around them
# that the Python package has too.

calc_pH2O <- function(temp, sal) {
  .vectorised(C_calc_pH2O, environment(), sys.call())
}

calc_O2sol <- function(temp, sal) {
  .vectorised(C_calc_O2sol, environment(), sys.call())
}

calc_O2_umolL <- function(pO2, temp, sal, pres) {
  .vectorised(C_calc_O2_umolL, environment(), sys.call())
}

calc_pO2_from_umolL <- function(umolL, temp, sal, pres) {
  .vectorised(C_calc_pO2_from_umolL, environment(), sys.call())
}

calc_O2_sat <- function(pO2, temp, sal, p_atm) {
  .vectorised(C_calc_O2_sat, environment(), sys.call())
}

calc_pO2_from_sat <- function(sat, temp, sal, p_atm) {
  .vectorised(C_calc_pO2_from_sat, environment(), sys.call())
}

calc_tau_from_phase <- function(phase_deg, f_mod) {
  .vectorised(C_calc_tau_from_phase, environment(), sys.call())
}

calc_O2_mLL <- function(umolL) {
  .vectorised(C_calc_O2_mLL, environment(), sys.call())
}

calc_O2_mgL <- function(umolL) {
  .vectorised(C_calc_O2_mgL, environment(), sys.call())
}

calc_O2_umolkg <- function(umolL, density) {
  .vectorised(C_calc_O2_umolkg, environment(), sys.call())
}

calc_O2_sat_from_umolL <- function(umolL, temp, sal, pres, p_atm) {
  .vectorised(C_calc_O2_sat_from_umolL, environment(), sys.call())
}

calc_O2_percent_O2sol <- function(umolL, temp, sal) {
  .vectorised(C_calc_O2_percent_O2sol, environment(), sys.call())
}

calc_O2_umolL_sal_corrected <- function(umolL_ref, temp, sal, sal_ref) {
  .vectorised(C_calc_O2_umolL_sal_corrected, environment(), sys.call())
}

calc_potential_density <- function(temp, sal, pres) {
  .vectorised(C_calc_potential_density, environment(), sys.call())
}
