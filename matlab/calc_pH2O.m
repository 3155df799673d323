function pH2O = calc_pH2O(temp, sal)
%CALC_PH2O  Saturated water-vapour pressure over sea water
%==========================================================================
%
% USAGE:
%  pH2O = calc_pH2O(temp, sal)
%
% DESCRIPTION:
%  Saturated water-vapour pressure over water of salinity sal at
%  temperature temp (Weiss and Price 1980, eq. 10), converted from atm.
%  Fitted for 0 to 40 deg C and sal 0 to 40; evaluated outside all the
%  same.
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
%  pH2O  =  water-vapour pressure                                     [ hPa ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_pH2O:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_pH2O(15, 35)
%
% REFERENCES:
%  Weiss, R.F. and B.A. Price, 1980: Nitrous oxide solubility in water and
%   seawater. Mar. Chem., 8, 347-359.
%  Bittig, H.C. and co-authors, 2018: SCOR WG 142: Quality control
%   procedures for oxygen and other biogeochemical sensors on floats and
%   gliders. Recommendations on the conversion between oxygen quantities
%   for Bio-Argo floats and other autonomous sensor platforms, v1.1.
%   doi:10.13155/45915
%==========================================================================

% This file holds the help text; the function is the MEX file of the same
% name that tevrind_build makes from src/tevrind_mex.cpp.
error('tevrind:calc_pH2O:notBuilt', ...
      'calc_pH2O is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
