# The reference file's names for the oxygen formulas -> the package's
# functions: first the C oxygen library's seven, under its names, then the
# formulas beyond it.
c_oxygen_names <- c("calc_pH2O", "calc_O2sol", "calc_O2_umolL", "calc_pO2_from_umolL",
                    "calc_O2_sat", "calc_pO2_from_sat", "calc_tau_from_phase")
oxygen_functions <- c(
  lapply(setNames(nm = c_oxygen_names), getExportedValue, ns = "tevrind"),
  list(mLL_from_umolL = calc_O2_mLL, mgL_from_umolL = calc_O2_mgL,
       umolkg_from_umolL = calc_O2_umolkg, O2_sat_from_umolL = calc_O2_sat_from_umolL,
       percent_of_O2sol = calc_O2_percent_O2sol,
       umolL_salinity_corrected = calc_O2_umolL_sal_corrected,
       potential_density = calc_potential_density))
