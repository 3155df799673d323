function umolL = calc_O2_umolL_sal_corrected(umolL_ref, temp, sal, sal_ref)
%CALC_O2_UMOLL_SAL_CORRECTED  Concentration corrected from a sensor's internal salinity
%==========================================================================
%
% USAGE:
%  umolL = calc_O2_umolL_sal_corrected(umolL_ref, temp, sal, sal_ref)
%
% DESCRIPTION:
%  A concentration computed with an internal salinity sal_ref, corrected
%  to the water's salinity sal: back to pO2 with sal_ref, forward with sal
%  (the hydrostatic term and the temperature part of the solubility
%  cancel).
%
% INPUT:
%  umolL_ref  =  concentration that a sensor computed with salinity sal_ref
%                                                                  [ umol/L ]
%  temp       =  temperature (ITS-90)                               [ deg C ]
%  sal        =  practical salinity (PSS-78)                     [ unitless ]
%  sal_ref    =  the sensor's internal salinity setting          [ unitless ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  umolL  =  oxygen concentration at salinity sal                  [ umol/L ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2_umolL_sal_corrected:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2_umolL_sal_corrected(300, 10, 35, 0)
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
error('tevrind:calc_O2_umolL_sal_corrected:notBuilt', ...
      'calc_O2_umolL_sal_corrected is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
