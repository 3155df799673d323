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
%    pressure_effect (optional) {"coef": ..., "temp_coef": ...}
%    response_time   (optional) {"tau": ..., "tau_per_degree": ...}
%                    the corrections a deployment applies (the second
%                    number of each 0 if left out), kept as they are.
%  A version 1 file has no units: its lifetimes are in us and its partial
%  pressures in hPa.
%
%  Anything else is an error that names the file and the key (or line),
%  with the identifier tevrind:tevrind_sensor_load:<what>: a key given
%  twice, a constant that is not a plain finite JSON number (a string, an
%  array, NaN, a number beyond the doubles), text that is not UTF-8, and
%  JSON nested deeper than a sensor file ever is.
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
%               pressure_effect, response_time  where the file has them:
%                         structs of their two numbers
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

check_text(text, filename, id);
constants = tevrind_sensor_fields();
try
    data = jsondecode(text);
catch err
    % A number beyond the doubles: name its constant, as for any other
    % value that is not a finite number.
    check_numbers(text, constants, filename, id);
    error([id 'notJson'], '%s: not JSON: %s', filename, err.message);
end
if ~isstruct(data) || ~isscalar(data)
    error([id 'notObject'], '%s: expected a JSON object of sensor constants', filename);
end
% jsondecode keeps the last of two equal keys: a file that gives one twice
% is refused rather than read either way.
for key = [constants, {'format_version', 'units'}]
    if numel(regexp(text, ['"' key{1} '"\s*:'])) > 1
        error([id 'duplicateKey'], '%s: key "%s" given twice', filename, key{1});
    end
end
check_numbers(text, constants, filename, id);
version = 1;
if isfield(data, 'format_version')
    version = data.format_version;
    if ~isnumeric(version) || ~isscalar(version) || ~any(version == [1 2]) || ...
            ~is_number(value_text(text, 'format_version'))
        error([id 'formatVersion'], ...
              '%s: format_version %s is not one this version of tevrind reads (1, 2)', ...
              filename, shown(value_text(text, 'format_version')));
    end
end
corrections = {'pressure_effect', {'coef', 'temp_coef'}
               'response_time', {'tau', 'tau_per_degree'}};
keys = [constants, {'format_version'}];
if version >= 2
    keys{end + 1} = 'units';
end
keys = [keys, corrections(:, 1)'];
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
    % From the number as written: Octave's jsondecode can miss the nearest
    % double by one unit in the last place (9.313225746154785e-10 is 2^-30,
    % not the double below it), str2double rounds correctly.
    sensor.(name) = str2double(value_text(text, name));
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
for k = 1:size(corrections, 1)
    key = corrections{k, 1};
    if isfield(data, key)
        sensor.(key) = correction(data.(key), text, key, corrections{k, 2}, filename, id);
    end
end
end

function value = correction(given, text, key, names, filename, id)
% {names{1}: x, names{2}: y} with y 0 if left out, each number from its text
% (as the constants are).
if ~isstruct(given) || ~isscalar(given) || ~isfield(given, names{1}) || ...
        ~all(ismember(fieldnames(given), names))
    error([id 'correction'], '%s: "%s" must be an object with "%s" and optionally "%s"', ...
          filename, key, names{:});
end
object = regexp(text, ['"' key '"\s*:\s*(\{[^}]*\})'], 'tokens', 'once');
value = struct(names{1}, 0, names{2}, 0);
for k = 1:2
    if isfield(given, names{k})
        number = value_text(object{1}, names{k});
        if ~(is_number(number) && isfinite(str2double(number)))
            error([id 'correction'], '%s: %s.%s must be a finite number, not %s', ...
                  filename, key, names{k}, shown(number));
        end
        value.(names{k}) = str2double(number);
    end
end
end

function check_text(text, filename, id)
% Before jsondecode: bytes that are not UTF-8 (Octave decodes nothing
% itself), and nesting deep enough to exhaust jsondecode's stack.  A sensor
% file nests two deep; the limit leaves room for anything a later version
% might add.
if exist('OCTAVE_VERSION', 'builtin')
    valid = feval('__u8_validate__', text);
    if ~strcmp(valid, text)
        n = min(numel(valid), numel(text));
        at = find(valid(1:n) ~= text(1:n), 1);
        if isempty(at)
            at = n + 1;
        end
        error([id 'notUtf8'], '%s:%d: not UTF-8 text (byte 0x%02x at offset %d)', ...
              filename, 1 + sum(text(1:at - 1) == char(10)), double(text(at)), at - 1);
    end
end
bare = regexprep(text, '"([^"\\]|\\.)*"', '""');
depth = cumsum((bare == '[' | bare == '{') - (bare == ']' | bare == '}'));
if any(depth > 64)
    error([id 'tooDeep'], '%s: JSON nested too deeply', filename);
end
end

function check_numbers(text, constants, filename, id)
% Each constant's value as written is a JSON number that a double holds:
% jsondecode would also take [58] as 58, NaN and Infinity, and stop at a
% number beyond the doubles without naming it.
for k = 1:numel(constants)
    value = value_text(text, constants{k});
    if ~isempty(value) && ~(is_number(value) && isfinite(str2double(value)))
        error([id 'notFinite'], '%s: constant "%s" must be a finite number, not %s', ...
              filename, constants{k}, shown(value));
    end
end
end

function value = value_text(text, key)
% The text of key's value, up to the next comma or closing brace ('' if the
% key is not there).
value = regexp(text, ['"' key '"\s*:\s*([^,}]*)'], 'tokens', 'once');
if isempty(value)
    value = '';
else
    value = strtrim(value{1});
end
end

function yes = is_number(text)
yes = ~isempty(regexp(text, '^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?$', 'once'));
end

function text = shown(text)
if numel(text) > 40
    text = sprintf('%s... (%d characters)', text(1:40), numel(text));
end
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
