function tau = calc_tau(pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, ...
               tc_tau0, tc_m, tc_frac)
%CALC_TAU  Lifetime that the two-site model gives at a partial pressure
%==========================================================================
%
% USAGE:
%  tau = calc_tau(pO2, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, ...
%                 tc_tau0, tc_m, tc_frac)
%
% DESCRIPTION:
%  The forward model: the lifetime at partial pressure pO2 and temperature
%  temp, with the temperature laws of calc_pO2, which inverts it.
%
% INPUT:
%  pO2      =  oxygen partial pressure         [ unit of 1/ksv_20, e.g. hPa ]
%  temp     =  temperature                                          [ deg C ]
%  tau0_20  =  unquenched lifetime at 20 degC (calc_tau0_20)
%                                                  [ any time unit, e.g. us ]
%  ksv_20   =  first site's quenching constant at 20 degC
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
%  tc_frac  =  temperature coefficient of frac, absolute, as in calc_pO2
%                                                                  [ 1/degC ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  tau  =  lifetime                                  [ time unit of tau0_20 ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_tau:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_tau(0:50:200, 20, 58, 0.0195, 0.83, 0.09, 0.0085, -0.0021, 0.0004, -0.0012)
%
% REFERENCES:
%  The two-site Stern-Volmer model of the tevrind C library (tevrind.h):
%   tau/tau0_T = frac_T/(1 + ksv_T*pO2) + (1 - frac_T)/(1 + m_T*ksv_T*pO2).
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_tau:notBuilt', ...
      'calc_tau is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
