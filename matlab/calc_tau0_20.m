function tau0_20 = calc_tau0_20(tau0, temp, tc_tau0)
%CALC_TAU0_20  Unquenched lifetime referred to 20 degC
%==========================================================================
%
% USAGE:
%  tau0_20 = calc_tau0_20(tau0, temp, tc_tau0)
%
% DESCRIPTION:
%  The lifetime tau0 measured with no oxygen at temp, referred to the
%  reference temperature of 20 degC: tau0/(1 + (temp - 20)*tc_tau0), the
%  tau0_20 that calc_pO2, calc_ksv_20 and calc_tau take.  At temp = 20, or
%  with tc_tau0 = 0, the result is tau0 exactly.
%
% INPUT:
%  tau0     =  lifetime measured with no oxygen    [ any time unit, e.g. us ]
%  temp     =  temperature of that measurement                      [ deg C ]
%  tc_tau0  =  relative temperature coefficient of the lifetime    [ 1/degC ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  tau0_20  =  unquenched lifetime at 20 degC                [ unit of tau0 ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_tau0_20:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_tau0_20(60, 25, -0.0021)
%
% REFERENCES:
%  The two-site Stern-Volmer model of the tevrind C library (tevrind.h):
%   tau/tau0_T = frac_T/(1 + ksv_T*pO2) + (1 - frac_T)/(1 + m_T*ksv_T*pO2).
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_tau0_20:notBuilt', ...
      'calc_tau0_20 is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
