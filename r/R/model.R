# The quenching functions: the two-site Stern-Volmer model of the tevrind C
# library, over vectors and arrays, on its SIMD array kernels.

calc_tau0_20 <- function(tau0, temp, tc_tau0) {
  .vectorised(C_calc_tau0_20, environment(), sys.call())
}

calc_pO2 <- function(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m,
                     tc_frac) {
  .vectorised(C_calc_pO2, environment(), sys.call())
}

calc_ksv_20 <- function(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m,
                        tc_frac) {
  .vectorised(C_calc_ksv_20, environment(), sys.call())
}

calc_ksv_20_measuring <- function(tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0,
                                  tc_m, tc_frac) {
  .vectorised(C_calc_ksv_20_measuring, environment(), sys.call())
}

calc_tau <- function(pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m,
                     tc_frac) {
  .vectorised(C_calc_tau, environment(), sys.call())
}

# The SIMD paths of the array kernels.

simd_targets <- function() .Call(C_simd_targets)

simd_target <- function() .Call(C_simd_target)

select_simd <- function(name) {
  if (!is.character(name) || length(name) != 1L || is.na(name)) {
    stop("'name' must be one string, one of simd_targets()")
  }
  if (!.Call(C_select_simd, name)) {
    stop(sprintf("SIMD path '%s' is not available here; simd_targets() gives %s", name,
                 paste0("'", simd_targets(), "'", collapse = ", ")))
  }
  invisible(name)
}

# TEVRIND_SIMD names the path to use; one that is not available here is
# ignored by the kernels (the widest path runs), and said so when the package
# loads.
.onLoad <- function(libname, pkgname) {
  wanted <- Sys.getenv("TEVRIND_SIMD")
  if (nzchar(wanted) && !wanted %in% simd_targets()) {
    warning(sprintf("TEVRIND_SIMD=%s is not a SIMD path available here (%s): using '%s'",
                    wanted, paste(simd_targets(), collapse = ", "), simd_target()),
            call. = FALSE)
  }
}
