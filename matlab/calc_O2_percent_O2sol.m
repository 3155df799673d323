function percent = calc_O2_percent_O2sol(umolL, temp, sal)
%CALC_O2_PERCENT_O2SOL  Concentration in percent of the 1-atm solubility
%==========================================================================
%
% USAGE:
%  percent = calc_O2_percent_O2sol(umolL, temp, sal)
%
% DESCRIPTION:
%  100*umolL/C*(temp, sal): the conventional (AOU-style) saturation.  Equal
%  to calc_O2_sat at the surface under 1013.25 hPa, lower at depth: 77.2 %
%  for the 100.6 % of calc_O2_sat at 2000 dbar, 15 deg C, sal 35.
%
% INPUT:
%  umolL  =  oxygen concentration                                  [ umol/L ]
%  temp   =  temperature (ITS-90)                                   [ deg C ]
%  sal    =  practical salinity (PSS-78)                         [ unitless ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  percent  =  concentration over solubility                            [ % ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2_percent_O2sol:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2_percent_O2sol(196.2947, 15, 35)
%
% REFERENCES:
%  Bittig, H.C. and co-authors, 2018: SCOR WG 142: Quality control
%   procedures for oxygen and other biogeochemical sensors on floats and
%   gliders. Recommendations on the conversion between oxygen quantities
%   for Bio-Argo floats and other autonomous sensor platforms, v1.1.
%   doi:10.13155/45915
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_O2_percent_O2sol:notBuilt', ...
      'calc_O2_percent_O2sol is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
