function O2sol = calc_O2sol(temp, sal)
%CALC_O2SOL  Oxygen solubility at 1013.25 hPa
%==========================================================================
%
% USAGE:
%  O2sol = calc_O2sol(temp, sal)
%
% DESCRIPTION:
%  The oxygen concentration in equilibrium with water-saturated air at
%  1013.25 hPa total pressure, C* (Garcia and Gordon 1992, Benson and Krause
%  fit, mL/L set, eq. 8 with the 1993 erratum), times 44.6596 umol/mL.
%  At 10 deg C, sal 35: 282.0150 umol/L.
%
% INPUT:
%  temp  =  temperature (ITS-90)                                    [ deg C ]
%  sal   =  practical salinity (PSS-78)                          [ unitless ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  O2sol  =  oxygen solubility                                     [ umol/L ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2sol:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2sol(10, 35)
%
% REFERENCES:
%  Garcia, H.E. and L.I. Gordon, 1992: Oxygen solubility in seawater:
%   Better fitting equations. Limnol. Oceanogr., 37, 1307-1312.
%  Bittig, H.C. and co-authors, 2018: SCOR WG 142: Quality control
%   procedures for oxygen and other biogeochemical sensors on floats and
%   gliders. Recommendations on the conversion between oxygen quantities
%   for Bio-Argo floats and other autonomous sensor platforms, v1.1.
%   doi:10.13155/45915
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_O2sol:notBuilt', ...
      'calc_O2sol is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
