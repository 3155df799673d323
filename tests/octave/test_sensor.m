function test_sensor(example, shared)
% Sensor files: both format versions read, written and read back bit for
% bit, the Python package's file read with its bits, and every bad file or
% struct refused with its key named and nothing half-written.
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() remove(folder));

% Version 1, the example the project ships: units us and hPa.
s = tevrind_sensor_load(example);
expect(s.tau0_20 == 58 && s.tc_frac == -0.0012, 'example constants');
expect(isequal(s.units, struct('tau', 'us', 'pO2', 'hPa')), 'version 1 units');
expect(isequal(fieldnames(s)', {'tau0_20', 'ksv_20', 'frac_20', 'm_20', 'tc_ksv', ...
                                 'tc_tau0', 'tc_m', 'tc_frac', 'units'}), 'field order');

% Version 2 with units; a unit left out is the default.
file = fullfile(folder, 'v2.json');
write(file, ['{"format_version": 2, "tau0_20": 0.058, "ksv_20": 0.195, "frac_20": 0.83, ' ...
             '"m_20": 0.09, "tc_ksv": 0.0085, "tc_tau0": -0.0021, "tc_m": 0.0004, ' ...
             '"tc_frac": -0.0012, "units": {"tau": "ms", "pO2": "kPa"}}']);
s = tevrind_sensor_load(file);
expect(isequal(s.units, struct('tau', 'ms', 'pO2', 'kPa')) && s.ksv_20 == 0.195, 'version 2');
write(file, strrep(fileread(file), '"tau": "ms", ', ''));
expect(isequal(tevrind_sensor_load(file).units, struct('tau', 'us', 'pO2', 'kPa')), 'partial units');

% The file the Python package wrote (tests/data/sensor_v2.json): the same
% bits, and the same file again once saved here and read back.
s = tevrind_sensor_load(shared);
want = [0.1 + 0.2, 1/3, 0.83, 5e-324, realmax, -0.0021, -0, 2^-30];
extras = {'units', 'pressure_effect', 'response_time'};
same_bits(cellfun(@(n) s.(n), fieldnames(rmfield(s, extras)))', want, 'the Python file');
expect(isequal(s.units, struct('tau', 'ms', 'pO2', 'kPa')), 'the Python file''s units');
corrections = @(x) [x.pressure_effect.coef, x.pressure_effect.temp_coef, ...
                    x.response_time.tau, x.response_time.tau_per_degree];
same_bits(corrections(s), [0.0419, 0.00022, 2^-30, -0.6], 'the Python file''s corrections');
tevrind_sensor_save(file, s);
back = tevrind_sensor_load(file);
same_bits(cellfun(@(n) back.(n), fieldnames(rmfield(back, extras)))', want, 'saved again');
same_bits(corrections(back), corrections(s), 'the corrections saved again');
s = rmfield(s, {'pressure_effect', 'response_time'});

% Round trips: every double back as the same bits, the file as the Python
% package writes it.
values = [1/3, 0.1 + 0.2, -0, 5e-324, realmax, -2.2250738585072014e-308, 58, 1e21, pi];
for v = values
    s.tau0_20 = v;
    s.tc_m = -v;
    tevrind_sensor_save(file, s);
    back = tevrind_sensor_load(file);
    same_bits([back.tau0_20, back.tc_m], [v, -v], sprintf('round trip of %.17g', v));
end
s = tevrind_sensor_load(example);
tevrind_sensor_save(file, s);
want = sprintf(['{\n  "format_version": 2,\n  "tau0_20": 58.0,\n  "ksv_20": 0.0195,\n' ...
    '  "frac_20": 0.83,\n  "m_20": 0.09,\n  "tc_ksv": 0.0085,\n  "tc_tau0": -0.0021,\n' ...
    '  "tc_m": 0.0004,\n  "tc_frac": -0.0012,\n  "units": {\n    "tau": "us",\n' ...
    '    "pO2": "hPa"\n  }\n}\n']);
expect(strcmp(fileread(file), want), ['the file as written:' char(10) fileread(file)]);

% Bad files: each error names the file and the key.
body = '"tau0_20": 58, "ksv_20": 0.0195, "frac_20": 0.83, "m_20": 0.09, "tc_ksv": 0.0085, "tc_tau0": -0.0021, "tc_m": 0.0004';
bad = {
    '{"tau0_20": 58,', 'notJson', 'not JSON'
    '[1, 2]', 'notObject', 'expected a JSON object'
    ['{' body '}'], 'missingKey', 'missing constant "tc_frac"'
    ['{' body ', "tc_frac": -0.0012, "tc_fraq": 1}'], 'unknownKey', 'unknown key "tc_fraq"'
    ['{' body ', "tc_frac": null}'], 'notFinite', 'constant "tc_frac" must be a finite number, not null'
    ['{' body ', "tc_frac": "-0.0012"}'], 'notFinite', 'constant "tc_frac" must be a finite number, not "-0.0012"'
    ['{' body ', "tc_frac": true}'], 'notFinite', 'constant "tc_frac" must be a finite number, not true'
    ['{' body ', "tc_frac": NaN}'], 'notFinite', 'constant "tc_frac" must be a finite number, not NaN'
    ['{' body ', "tc_frac": -Infinity}'], 'notFinite', 'constant "tc_frac" must be a finite number, not -Infinity'
    ['{' body ', "tc_frac": [-0.0012]}'], 'notFinite', 'constant "tc_frac" must be a finite number, not [-0.0012]'
    ['{' body ', "tc_frac": 1e999}'], 'notFinite', 'constant "tc_frac" must be a finite number, not 1e999'
    ['{' body ', "tc_frac": ' repmat('9', 1, 400) '}'], 'notFinite', 'constant "tc_frac" must be a finite number, not 9999999999999999999999999999999999999999... (400 characters)'
    ['{"format_version": [2], ' body ', "tc_frac": 0}'], 'formatVersion', 'format_version [2] is not one'
    [repmat('[', 1, 100000) repmat(']', 1, 100000)], 'tooDeep', 'JSON nested too deeply'
    ['{' body ', "tc_frac": 0, "m_20": 0.1}'], 'duplicateKey', 'key "m_20" given twice'
    ['{"format_version": 3, ' body ', "tc_frac": 0}'], 'formatVersion', 'format_version 3 is not one'
    ['{"format_version": "2", ' body ', "tc_frac": 0}'], 'formatVersion', 'format_version "2"'
    ['{"format_version": 1, ' body ', "tc_frac": 0, "units": {"tau": "us"}}'], 'unknownKey', 'unknown key "units"'
    ['{"format_version": 2, ' body ', "tc_frac": 0, "units": {"tau": "sec"}}'], 'units', 'units "tau": must be one of s, ms, us, ns'
    ['{"format_version": 2, ' body ', "tc_frac": 0, "units": {"pO2": "bar"}}'], 'units', 'units "pO2": must be one of hPa'
    ['{"format_version": 2, ' body ', "tc_frac": 0, "units": {"temp": "C"}}'], 'units', 'units "temp": unknown key'
    ['{"format_version": 2, ' body ', "tc_frac": 0, "units": "us"}'], 'units', '"units" must be an object'
    ['{' body ', "tc_frac": 0, "response_time": 40}'], 'correction', '"response_time" must be an object with "tau"'
    ['{' body ', "tc_frac": 0, "pressure_effect": {"coef": "x"}}'], 'correction', 'pressure_effect.coef must be a finite number, not "x"'
};
for k = 1:size(bad, 1)
    write(file, bad{k, 1});
    expect_error(@() tevrind_sensor_load(file), ['tevrind:tevrind_sensor_load:' bad{k, 2}], ...
                 [file ': ' bad{k, 3}]);
end
write(file, ['{' char(10) '"units": "' char([194 181]) 's", "x": "' char(255) '"}']);
expect_error(@() tevrind_sensor_load(file), 'tevrind:tevrind_sensor_load:notUtf8', ...
             [file ':2: not UTF-8 text (byte 0xff at offset 24)']);
expect_error(@() tevrind_sensor_load(fullfile(folder, 'none.json')), ...
             'tevrind:tevrind_sensor_load:open', 'none.json: cannot open');

% Bad structs: nothing written, an existing file left as it was.
tevrind_sensor_save(file, s);
kept = fileread(file);
nan_ksv = s; nan_ksv.ksv_20 = NaN;
no_m = rmfield(s, 'm_20');
typo = s; typo.tc_fraq = 0;
bad_unit = s; bad_unit.units.pO2 = 'psi';
as_single = s; as_single.frac_20 = single(0.83);
structs = {
    nan_ksv, 'notFinite', 'ksv_20 must be a finite double scalar'
    no_m, 'missingField', 'no field "m_20"'
    typo, 'unknownField', 'unknown field "tc_fraq"'
    bad_unit, 'units', 'units.pO2: must be one of'
    as_single, 'notFinite', 'frac_20 must be'
};
for k = 1:size(structs, 1)
    expect_error(@() tevrind_sensor_save(file, structs{k, 1}), ...
                 ['tevrind:tevrind_sensor_save:' structs{k, 2}], structs{k, 3});
    expect(strcmp(fileread(file), kept), ['the file after a refused ' structs{k, 2}]);
end
expect_error(@() tevrind_sensor_save(fullfile(folder, 'no', 'such', 'x.json'), s), ...
             'tevrind:tevrind_sensor_save:write', 'cannot write');
left = dir(fullfile(folder, '.tevrind-*'));
expect(isempty(left), 'no temporary file left');
fprintf('test_sensor: both format versions, round trips and refusals as expected\n');
end

function write(file, text)
f = fopen(file, 'w');
fwrite(f, text);
fclose(f);
end

function expect(ok, what)
if ~ok
    error('test_sensor: %s', what);
end
end

function remove(folder)
confirm_recursive_rmdir(false);
rmdir(folder, 's');
end
