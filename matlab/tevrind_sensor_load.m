function sensor = tevrind_sensor_load(filename)
%TEVRIND_SENSOR_LOAD  Read a sensor file: the eight constants and their units
%==========================================================================
%
% USAGE:
%  sensor = tevrind_sensor_load(filename)
%
% DESCRIPTION:
%  Reads a tevrind sensor file, the JSON object that tevrind_sensor_save
%  and the tevrind command write:
%    format_version  1 or 2 (a file without one is read as version 1)
%    tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac
%                    the eight constants, finite numbers
%    units           (version 2) {"tau": ..., "pO2": ...}: the unit of the
%                    lifetimes (s, ms, us, ns) and of the partial pressures
%                    (hPa, mbar, kPa, Pa, Torr, mmHg, atm) the constants
%                    were calibrated in; a unit not given is us or hPa.
%  A version 1 file has no units: its lifetimes are in us and its partial
%  pressures in hPa.
%
%  Anything else, a key given twice included, is an error that names the
%  file and the key, with the identifier tevrind:tevrind_sensor_load:<what>.
%
% INPUT:
%  filename  =  the sensor file                                    [ text ]
%
% OUTPUT:
%  sensor  =  struct with the fields
%               tau0_20   unquenched lifetime at 20 degC   [ units.tau ]
%               ksv_20    quenching constant at 20 degC    [ 1/units.pO2 ]
%               frac_20, m_20                              [ unitless ]
%               tc_ksv, tc_tau0, tc_m, tc_frac             [ 1/degC ]
%               units     struct with tau and pO2          [ text ]
%             in the order the calc_ functions take the constants:
%               c = struct2cell(sensor);
%               pO2 = calc_pO2(tau, temp, c{1:8});
%
% EXAMPLE:
%  s = tevrind_sensor_load('sensor.json');
%  pO2 = calc_pO2(tau, temp, s.tau0_20, s.ksv_20, s.frac_20, s.m_20, ...
%                 s.tc_ksv, s.tc_tau0, s.tc_m, s.tc_frac);
%==========================================================================

id = 'tevrind:tevrind_sensor_load:';
if nargin ~= 1 || ~is_text(filename)
    error([id 'nargin'], 'tevrind_sensor_load takes one argument, the file name');
end
filename = char(filename);

[f, message] = fopen(filename, 'r');
if f < 0
    error([id 'open'], '%s: cannot open: %s', filename, message);
end
text = fread(f, Inf, '*char')';
fclose(f);

try
    data = jsondecode(text);
catch err
    error([id 'notJson'], '%s: not JSON: %s', filename, err.message);
end
if ~isstruct(data) || ~isscalar(data)
    error([id 'notObject'], '%s: expected a JSON object of sensor constants', filename);
end

constants = tevrind_sensor_fields();
% jsondecode keeps the last of two equal keys: a file that gives one twice
% is refused rather than read either way.
for key = [constants, {'format_version', 'units'}]
    if numel(regexp(text, ['"' key{1} '"\s*:'])) > 1
        error([id 'duplicateKey'], '%s: key "%s" given twice', filename, key{1});
    end
end
version = 1;
if isfield(data, 'format_version')
    version = data.format_version;
    if ~isnumeric(version) || ~isscalar(version) || ~any(version == [1 2])
        error([id 'formatVersion'], ...
              '%s: format_version %s is not one this version of tevrind reads (1, 2)', ...
              filename, describe(version));
    end
end
keys = [constants, {'format_version'}];
if version >= 2
    keys{end + 1} = 'units';
end
names = fieldnames(data);
unknown = names(~ismember(names, keys));
if ~isempty(unknown)
    error([id 'unknownKey'], '%s: unknown key "%s"; the keys are %s', filename, ...
          unknown{1}, strjoin(keys, ', '));
end

sensor = struct();
for k = 1:numel(constants)
    name = constants{k};
    if ~isfield(data, name)
        error([id 'missingKey'], '%s: missing constant "%s"', filename, name);
    end
    value = data.(name);
    if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~isfinite(value)
        error([id 'notFinite'], '%s: constant "%s" must be a finite number, not %s', ...
              filename, name, describe(value));
    end
    sensor.(name) = double(value);
end

units = struct('tau', 'us', 'pO2', 'hPa');
if isfield(data, 'units')
    given = data.units;
    if ~isstruct(given) || ~isscalar(given)
        error([id 'units'], '%s: "units" must be an object with "tau" and "pO2"', filename);
    end
    units = tevrind_sensor_units(given, units, @(key, message) ...
        error([id 'units'], '%s: units "%s": %s', filename, key, message));
end
sensor.units = units;
end

function yes = is_text(x)
yes = ischar(x) && (isrow(x) || isempty(x)) || isa(x, 'string') && isscalar(x);
end

function text = describe(value)
if ischar(value)
    text = ['"' value '"'];
elseif isempty(value)
    text = 'null';
elseif islogical(value) && isscalar(value)
    text = mat2str(value);
elseif isnumeric(value) && isscalar(value)
    text = num2str(value, 17);
else
    text = sprintf('a %s', class(value));
end
end
