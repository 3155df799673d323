function sat = calc_O2_sat_from_umolL(umolL, temp, sal, pres, p_atm)
%CALC_O2_SAT_FROM_UMOLL  Percent air saturation (pO2-based) from concentration
%==========================================================================
%
% USAGE:
%  sat = calc_O2_sat_from_umolL(umolL, temp, sal, pres, p_atm)
%
% DESCRIPTION:
%  The air saturation of calc_O2_sat, of the partial pressure that the
%  concentration umolL has at sea pressure pres.
%
% INPUT:
%  umolL  =  oxygen concentration                                  [ umol/L ]
%  temp   =  temperature (ITS-90)                                   [ deg C ]
%  sal    =  practical salinity (PSS-78)                         [ unitless ]
%  pres   =  sea pressure (0 at the surface, not absolute)           [ dbar ]
%  p_atm  =  total air pressure above the water                       [ hPa ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  sat  =  air saturation                                               [ % ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2_sat_from_umolL:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2_sat_from_umolL(196.2947, 15, 35, 2000, 1013.25)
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
error('tevrind:calc_O2_sat_from_umolL:notBuilt', ...
      'calc_O2_sat_from_umolL is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
