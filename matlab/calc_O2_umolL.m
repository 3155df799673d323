function umolL = calc_O2_umolL(pO2, temp, sal, pres)
%CALC_O2_UMOLL  Oxygen concentration from partial pressure
%==========================================================================
%
% USAGE:
%  umolL = calc_O2_umolL(pO2, temp, sal, pres)
%
% DESCRIPTION:
%  c = pO2*C*/(xO2*(1013.25 - pH2O))/exp(Vm*pres/(R*T)): against the
%  solubility's 1013.25 hPa, never the air pressure, with the hydrostatic
%  term of Enns et al. (1965).  210 hPa at 15 deg C, sal 35: 255.7653 umol/L
%  at 0 dbar, 196.2947 umol/L at 2000 dbar.
%
% INPUT:
%  pO2   =  oxygen partial pressure                                   [ hPa ]
%  temp  =  temperature (ITS-90)                                    [ deg C ]
%  sal   =  practical salinity (PSS-78)                          [ unitless ]
%  pres  =  sea pressure (0 at the surface, not absolute)            [ dbar ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  umolL  =  oxygen concentration                                  [ umol/L ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2_umolL:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2_umolL(210, 15, 35, [0 2000])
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
error('tevrind:calc_O2_umolL:notBuilt', ...
      'calc_O2_umolL is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
