function pO2 = calc_pO2(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, ...
               tc_tau0, tc_m, tc_frac)
%CALC_PO2  Oxygen partial pressure from a measured lifetime
%==========================================================================
%
% USAGE:
%  pO2 = calc_pO2(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, ...
%                 tc_tau0, tc_m, tc_frac)
%
% DESCRIPTION:
%  The oxygen partial pressure at which the two-site model gives the
%  measured lifetime tau at temperature temp: the positive root of the
%  model, solved as a quadratic in pO2, with dT = temp - 20.  A lifetime
%  longer than tau0 at temp gives a negative pressure; no solution (a
%  negative m at temp, say) gives NaN.
%
% INPUT:
%  tau      =  measured lifetime            [ time unit of tau0_20, e.g. us ]
%  temp     =  temperature of the measurement                       [ deg C ]
%  tau0_20  =  unquenched lifetime at 20 degC (calc_tau0_20)
%                                                        [ time unit of tau ]
%  ksv_20   =  first site's quenching constant at 20 degC (calc_ksv_20)
%                                             [ 1/pressure unit, e.g. 1/hPa ]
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
%  tc_frac  =  temperature coefficient of frac, absolute here: frac_T =
%              dT*tc_frac + frac_20                                [ 1/degC ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  pO2  =  oxygen partial pressure    [ pressure unit of 1/ksv_20, e.g. hPa ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_pO2:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_pO2([25 30 40], 20, 58, 0.0195, 0.83, 0.09, 0.0085, -0.0021, 0.0004, -0.0012)
%
% REFERENCES:
%  The two-site Stern-Volmer model of the tevrind C library (tevrind.h):
%   tau/tau0_T = frac_T/(1 + ksv_T*pO2) + (1 - frac_T)/(1 + m_T*ksv_T*pO2).
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_pO2:notBuilt', ...
      'calc_pO2 is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
