function names = tevrind_sensor_fields()
% The eight sensor constants, in the order the calc_ functions take them.
names = {'tau0_20', 'ksv_20', 'frac_20', 'm_20', 'tc_ksv', 'tc_tau0', 'tc_m', 'tc_frac'};
end
