function mLL = calc_O2_mLL(umolL)
%CALC_O2_MLL  Oxygen concentration in mL(STP)/L from umol/L
%==========================================================================
%
% USAGE:
%  mLL = calc_O2_mLL(umolL)
%
% DESCRIPTION:
%  umolL/44.6596 (real-gas molar volume 22.3916 L/mol).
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
%  mLL  =  oxygen concentration                                      [ mL/L ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_O2_mLL:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  calc_O2_mLL(282.015)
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
error('tevrind:calc_O2_mLL:notBuilt', ...
      'calc_O2_mLL is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
