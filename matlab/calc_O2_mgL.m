function mgL = calc_O2_mgL(umolL)
%CALC_O2_MGL  Oxygen concentration in mg/L from umol/L
%==========================================================================
%
% USAGE:
%  mgL = calc_O2_mgL(umolL)
%
% DESCRIPTION:
%  umolL*31.9988/1000 (molar mass of O2, 31.9988 g/mol).
%
% INPUT:
%  umolL  =  oxygen concentration                                  [ umol/L ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  mgL  =  oxygen concentration                                      [ mg/L ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2_mgL:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2_mgL(282.015)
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
error('tevrind:calc_O2_mgL:notBuilt', ...
      'calc_O2_mgL is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
