function units = tevrind_sensor_units(given, units, fail)
% The units of a sensor file or struct: given's tau and pO2 over the
% defaults in units, each one of the units tevrind converts.  fail(key,
% message) raises the caller's error.
known.tau = {'s', 'ms', 'us', 'ns'};
known.pO2 = {'hPa', 'mbar', 'kPa', 'Pa', 'Torr', 'mmHg', 'atm'};
keys = fieldnames(given);
for k = 1:numel(keys)
    key = keys{k};
    if ~isfield(known, key)
        fail(key, 'unknown key; the keys are tau and pO2');
    end
    value = given.(key);
    if isa(value, 'string') && isscalar(value)
        value = char(value);
    end
    if ~ischar(value) || ~any(strcmp(value, known.(key)))
        fail(key, sprintf('must be one of %s', strjoin(known.(key), ', ')));
    end
    units.(key) = value;
end
end
