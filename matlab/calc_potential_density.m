function rho = calc_potential_density(temp, sal, pres)
%CALC_POTENTIAL_DENSITY  Potential density at 0 dbar, for umol/kg
%==========================================================================
%
% USAGE:
%  rho = calc_potential_density(temp, sal, pres)
%
% DESCRIPTION:
%  EOS-80: the one-atmosphere density of sea water (Millero and Poisson
%  1981) at the potential temperature of water at temp and sea pressure
%  pres (Bryden 1973 lapse rate, integrated as in UNESCO 1983), the density
%  that calc_O2_umolkg takes.
%
% INPUT:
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
%  rho  =  potential density                                       [ kg/m^3 ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_potential_density:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_potential_density(15, 35, 2000)
%
% REFERENCES:
%  Fofonoff, P. and R.C. Millard, 1983: Algorithms for computation of
%   fundamental properties of seawater. UNESCO Tech. Pap. Mar. Sci., 44.
%  Bittig, H.C. and co-authors, 2018: SCOR WG 142: Quality control
%   procedures for oxygen and other biogeochemical sensors on floats and
%   gliders. Recommendations on the conversion between oxygen quantities
%   for Bio-Argo floats and other autonomous sensor platforms, v1.1.
%   doi:10.13155/45915
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_potential_density:notBuilt', ...
      'calc_potential_density is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
