# The compiled formulas.  Each calc_* is a numpy.ufunc with float64 loops:
# array-likes in (broadcast against each other), a float64 array out (a
# float for all-scalar arguments); out=, where=, casting= and the other ufunc
# keywords as for any ufunc.  Arguments and units are in each ufunc's __doc__.
import numpy as np

calc_tau0_20: np.ufunc  # (tau0, temp, tc_tau0) -> tau0_20
calc_pO2: np.ufunc  # (tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac) -> pO2
calc_ksv_20: np.ufunc  # (tau0_20, tau, pO2, temp, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac) -> ksv_20
calc_tau: np.ufunc  # (pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac) -> tau

def simd_targets() -> list[str]: ...
def simd_target() -> str: ...
def select_simd(name: str, /) -> None: ...
