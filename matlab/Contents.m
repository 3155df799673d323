% tevrind: oxygen from luminescence lifetime, for MATLAB and GNU Octave
% Version 1.1.0
%
% Every function takes real double arrays of any shape, combined by
% implicit expansion, and gives the same bits as the tevrind C libraries.
% Build the MEX files once with tevrind_build, then addpath this folder.
% Lifetimes in one time unit throughout (us in the sensor files), partial
% pressures in the unit of 1/ksv_20 for the quenching functions and in hPa
% for the oxygen quantities, temperatures in deg C.
%
% Lifetime and partial pressure (two-site Stern-Volmer model)
%   calc_tau0_20                - Unquenched lifetime referred to 20 degC
%   calc_ksv_20                 - Quenching constant at 20 degC from one calibration point
%   calc_ksv_20_measuring       - Quenching constant at 20 degC from one point, read back by calc_pO2
%   calc_pO2                    - Oxygen partial pressure from a measured lifetime
%   calc_tau                    - Lifetime that the two-site model gives at a partial pressure
%   calc_tau_from_phase         - Lifetime from a phase-modulation reading
%
% Oxygen quantities (SCOR WG 142 conventions)
%   calc_pH2O                   - Saturated water-vapour pressure over sea water
%   calc_O2sol                  - Oxygen solubility at 1013.25 hPa
%   calc_O2_umolL               - Oxygen concentration from partial pressure
%   calc_pO2_from_umolL         - Oxygen partial pressure from concentration
%   calc_O2_sat                 - Percent air saturation (pO2-based) from partial pressure
%   calc_pO2_from_sat           - Oxygen partial pressure from percent air saturation
%   calc_O2_sat_from_umolL      - Percent air saturation (pO2-based) from concentration
%   calc_O2_percent_O2sol       - Concentration in percent of the 1-atm solubility
%   calc_O2_umolL_sal_corrected - Concentration corrected from a sensor's internal salinity
%
% Units of concentration
%   calc_O2_mLL                 - Oxygen concentration in mL(STP)/L from umol/L
%   calc_O2_mgL                 - Oxygen concentration in mg/L from umol/L
%   calc_O2_umolkg              - Oxygen content in umol/kg from umol/L
%   calc_potential_density      - Potential density at 0 dbar, for umol/kg
%
% Sensor files
%   tevrind_sensor_load         - Read a sensor file: the eight constants and their units
%   tevrind_sensor_save         - Write a sensor file, whole or not at all
%
% Building and checking
%   tevrind_build               - Build the tevrind MEX files, under MATLAB or GNU Octave
%   tevrind_check_functions     - Check that the toolbox's functions compute what they should
