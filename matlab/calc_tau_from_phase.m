function tau = calc_tau_from_phase(phase_deg, f_mod)
%CALC_TAU_FROM_PHASE  Lifetime from a phase-modulation reading
%==========================================================================
%
% USAGE:
%  tau = calc_tau_from_phase(phase_deg, f_mod)
%
% DESCRIPTION:
%  tan(phase)/(2*pi*f_mod): in the reciprocal of the unit of f_mod (Hz
%  gives seconds, MHz microseconds).  Accurate up to 90 degrees, which gives
%  an infinity, as does f_mod = 0.
%
% INPUT:
%  phase_deg  =  phase angle of a phase-modulation reading        [ degrees ]
%  f_mod      =  modulation frequency                   [ Hz, or MHz for us ]
%
%  The inputs are real double arrays of the same size, or of sizes that
%  MATLAB's implicit expansion combines: along each dimension the sizes are
%  equal or one of them is 1 (1x1, Mx1, 1xN, MxN, and so on in any number
%  of dimensions).  A NaN gives NaN.
%
% OUTPUT:
%  tau  =  lifetime                                       [ 1/unit of f_mod ]
%
%  The size of the inputs after implicit expansion.  Errors name the
%  argument, with identifiers tevrind:calc_tau_from_phase:<what> (nargin, nargout,
%  notDouble, sizeMismatch).
%
% EXAMPLE:
%  1e6*calc_tau_from_phase(30, 5000)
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
error('tevrind:calc_tau_from_phase:notBuilt', ...
      'calc_tau_from_phase is not built: run tevrind_build in %s', fileparts(mfilename('fullpath')));
end
