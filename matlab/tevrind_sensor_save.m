function tevrind_sensor_save(filename, sensor)
%TEVRIND_SENSOR_SAVE  Write a sensor file, whole or not at all
%==========================================================================
%
% USAGE:
%  tevrind_sensor_save(filename, sensor)
%
% DESCRIPTION:
%  Writes the sensor's eight constants and their units as a tevrind sensor
%  file (JSON, format_version 2), which tevrind_sensor_load, the tevrind
%  command and the Python package read.  Every number is written with as
%  many digits as it takes to read back as the same double.
%
%  The file is written beside its destination under a temporary name and
%  renamed over it once complete: on any error an existing file is left as
%  it was.
%
% INPUT:
%  filename  =  the sensor file                                    [ text ]
%  sensor    =  struct with the eight constants, each a finite double
%               scalar: tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0,
%               tc_m, tc_frac (see tevrind_sensor_load), and optionally
%               units, a struct with tau (s, ms, us, ns) and pO2 (hPa,
%               mbar, kPa, Pa, Torr, mmHg, atm); a unit not given is us
%               or hPa; and optionally pressure_effect (coef, temp_coef)
%               and response_time (tau, tau_per_degree), structs of finite
%               doubles, as tevrind_sensor_load gives them.
%
%  Errors name the field, with the identifier
%  tevrind:tevrind_sensor_save:<what>.
%
% EXAMPLE:
%  s = tevrind_sensor_load('sensor.json');
%  s.ksv_20 = calc_ksv_20(s.tau0_20, 27.5, 210, 22, s.frac_20, s.m_20, ...
%                         s.tc_ksv, s.tc_tau0, s.tc_m, s.tc_frac);
%  tevrind_sensor_save('sensor-calibrated.json', s);
%==========================================================================

id = 'tevrind:tevrind_sensor_save:';
if nargin ~= 2
    error([id 'nargin'], 'tevrind_sensor_save takes two arguments, the file name and the sensor');
end
if ~(ischar(filename) && isrow(filename)) && ~(isa(filename, 'string') && isscalar(filename))
    error([id 'filename'], 'tevrind_sensor_save: the file name must be text');
end
filename = char(filename);
if ~isstruct(sensor) || ~isscalar(sensor)
    error([id 'notStruct'], 'tevrind_sensor_save: the sensor must be a struct of its constants');
end

constants = tevrind_sensor_fields();
names = fieldnames(sensor);
corrections = {'pressure_effect', {'coef', 'temp_coef'}
               'response_time', {'tau', 'tau_per_degree'}};
fields = [constants, {'units'}, corrections(:, 1)'];
unknown = names(~ismember(names, fields));
if ~isempty(unknown)
    error([id 'unknownField'], 'tevrind_sensor_save: unknown field "%s"; the fields are %s', ...
          unknown{1}, strjoin(fields, ', '));
end

lines = {'  "format_version": 2'};
for k = 1:numel(constants)
    name = constants{k};
    if ~isfield(sensor, name)
        error([id 'missingField'], 'tevrind_sensor_save: the sensor has no field "%s"', name);
    end
    value = sensor.(name);
    if ~isa(value, 'double') || ~isscalar(value) || ~isreal(value) || ~isfinite(value)
        error([id 'notFinite'], ...
              'tevrind_sensor_save: %s must be a finite double scalar', name);
    end
    lines{end + 1} = sprintf('  "%s": %s', name, shortest(value));
end

units = struct('tau', 'us', 'pO2', 'hPa');
if isfield(sensor, 'units')
    if ~isstruct(sensor.units) || ~isscalar(sensor.units)
        error([id 'units'], 'tevrind_sensor_save: units must be a struct with tau and pO2');
    end
    units = tevrind_sensor_units(sensor.units, units, @(key, message) ...
        error([id 'units'], 'tevrind_sensor_save: units.%s: %s', key, message));
end
lines{end + 1} = sprintf('  "units": {\n    "tau": "%s",\n    "pO2": "%s"\n  }', ...
                         units.tau, units.pO2);
for k = 1:size(corrections, 1)
    key = corrections{k, 1};
    if ~isfield(sensor, key)
        continue
    end
    c = sensor.(key);
    two = corrections{k, 2};
    if ~isstruct(c) || ~isscalar(c) || ~isempty(setxor(fieldnames(c), two))
        error([id 'correction'], 'tevrind_sensor_save: %s must be a struct with %s and %s', ...
              key, two{:});
    end
    for j = 1:2
        v = c.(two{j});
        if ~isa(v, 'double') || ~isscalar(v) || ~isreal(v) || ~isfinite(v)
            error([id 'correction'], ...
                  'tevrind_sensor_save: %s.%s must be a finite double scalar', key, two{j});
        end
    end
    lines{end + 1} = sprintf('  "%s": {\n    "%s": %s,\n    "%s": %s\n  }', key, ...
                             two{1}, shortest(c.(two{1})), two{2}, shortest(c.(two{2})));
end
text = sprintf('{\n%s\n}\n', strjoin(lines, sprintf(',\n')));

write_whole(filename, text, id);
end

function text = shortest(value)
% The fewest significant digits that read back as the same double, written
% as a JSON number with a decimal point, as the Python package writes it.
for digits = 15:17
    text = sprintf('%.*g', digits, value);
    if str2double(text) == value
        break
    end
end
if isempty(regexp(text, '[.eE]', 'once'))
    text = [text '.0'];
end
end

function write_whole(filename, text, id)
% Through a temporary file in the destination's folder, renamed over it.
folder = fileparts(filename);
if isempty(folder)
    folder = '.';
end
[~, base] = fileparts(tempname());
temporary = fullfile(folder, ['.tevrind-' base '.tmp']);
[f, message] = fopen(temporary, 'w');
if f < 0
    error([id 'write'], '%s: cannot write: %s', filename, message);
end
written = fwrite(f, text, 'char');
closed = fclose(f);
if written ~= numel(text) || closed ~= 0
    delete(temporary);
    error([id 'write'], '%s: cannot write the whole file', filename);
end
if exist('OCTAVE_VERSION', 'builtin')
    [status, message] = rename(temporary, filename);
    ok = status == 0;
else
    [ok, message] = movefile(temporary, filename, 'f');
end
if ~ok
    delete(temporary);
    error([id 'write'], '%s: cannot replace: %s', filename, message);
end
end
