function ksv_20 = calc_ksv_20_measuring(tau0_20, tau, pO2, temp, frac_20, m_20, ...
                                       tc_ksv, tc_tau0, tc_m, tc_frac)
%CALC_KSV_20_MEASURING  Quenching constant at 20 degC from one point, read back by calc_pO2
%==========================================================================
%
% USAGE:
%  ksv_20 = calc_ksv_20_measuring(tau0_20, tau, pO2, temp, frac_20, m_20, ...
%                                 tc_ksv, tc_tau0, tc_m, tc_frac)
%
% DESCRIPTION:
%  Calibrates the first site's quenching constant from one point, as
%  calc_ksv_20 does, but with the first site's weight brought to temp by the
%  law calc_pO2 uses (absolute: frac_T = dT*tc_frac + frac_20): calc_pO2 of
%  the result reads the point back, within rounding.  Where tc_frac is 0 or
%  temp is 20 it is calc_ksv_20's result, bit for bit.  This is the
%  one-point calibration the tevrind command and the Python package make by
%  default; calc_ksv_20 reproduces the C library's.
%
% INPUT:
%  tau0_20  =  unquenched lifetime at 20 degC (calc_tau0_20)
%                                                        [ time unit of tau ]
%  tau      =  lifetime measured at the calibration point
%                                                  [ any time unit, e.g. us ]
%  pO2      =  partial pressure at the calibration point
%                                             [ any pressure unit, e.g. hPa ]
%  temp     =  temperature of the calibration point                 [ deg C ]
%  frac_20  =  weight of the first site at 20 degC (the second has 1 -
%              frac_20)                                          [ unitless ]
%  m_20     =  second site's quenching constant over the first's, at 20 degC
%                                                                [ unitless ]
%  tc_ksv   =  relative temperature coefficient of ksv: ksv_T = (1 +
%              dT*tc_ksv)*ksv_20                                   [ 1/degC ]
%  tc_tau0  =  relative temperature coefficient of tau0: tau0_T = (1 +
%              dT*tc_tau0)*tau0_20                                 [ 1/degC ]
%  tc_m     =  absolute temperature coefficient of m: m_T = dT*tc_m + m_20
%                                                                  [ 1/degC ]
%  tc_frac  =  absolute temperature coefficient of frac, as in calc_pO2:
%              frac_T = dT*tc_frac + frac_20                       [ 1/degC ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  ksv_20  =  first site's quenching constant at 20 degC [ 1/unit of pO2, e.g. 1/hPa ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_ksv_20_measuring:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_ksv_20_measuring(58, 27.5, 210, 22, 0.83, 0.09, 0.0085, -0.0021, 0.0004, -0.0012)
%
% REFERENCES:
%  The two-site Stern-Volmer model of the tevrind C library (tevrind.h):
%   tau/tau0_T = frac_T/(1 + ksv_T*pO2) + (1 - frac_T)/(1 + m_T*ksv_T*pO2).
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_ksv_20_measuring:notBuilt', ...
      'calc_ksv_20_measuring is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
