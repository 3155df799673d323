function octave_bench(toolbox, python)
% How fast the toolbox's calc_pO2 is, against what a MATLAB/Octave user would
% otherwise write.
%
%   octave --no-gui --eval "addpath('bench'); octave_bench('build/default/matlab/tevrind')"
%   octave --no-gui --eval "addpath('bench'); octave_bench('build/default/matlab/tevrind', ...
%                                               'build/default/venv/bin/python')"
%
% Nanoseconds per reading over a million readings (a lifetime and a
% temperature per reading, the sensor's constants as scalars), in one run:
%   - calc_pO2 on the arrays (the MEX file, its SIMD path as chosen here);
%   - the same formula transcribed by hand into Octave array operations;
%   - a loop over calc_pO2 one reading at a time;
%   - given a Python with tevrind installed, the calc_pO2 ufunc on the same
%     readings, for the ratio of the two.
% Every figure is the best of several runs: a timing, not a test.

if nargin >= 1
    addpath(toolbox);
end
n = 1e6;
sensor = {58.2, 0.0126, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.001};
i = (0:n - 1)';
tau = 20 + 38 * mod(i * 0.6180339887498949, 1);
temp = 2 + 25 * mod(i * 0.7548776662466927, 1);

mex_ns = best(@() calc_pO2(tau, temp, sensor{:}), 15) / n * 1e9;
by_hand = transcription(tau, temp, sensor{:});
if ~isequal(typecast(by_hand, 'uint64'), typecast(calc_pO2(tau, temp, sensor{:}), 'uint64'))
    error('octave_bench: the transcription does not give calc_pO2''s bits');
end
array_ns = best(@() transcription(tau, temp, sensor{:}), 3) / n * 1e9;
m = 20000;
loop_ns = best(@() scalar_loop(tau, temp, sensor, m), 3) / m * 1e9;

fprintf('calc_pO2 over %d readings, ns per reading (best of several runs)\n', n);
fprintf('  %-40s %8.2f\n', 'calc_pO2 on the arrays (MEX)', mex_ns);
fprintf('  %-40s %8.2f  (%.0fx)\n', 'the formula in Octave array code', array_ns, array_ns / mex_ns);
fprintf('  %-40s %8.2f  (%.0fx)\n', 'a loop over calc_pO2, one reading a call', loop_ns, ...
        loop_ns / mex_ns);
if nargin >= 2
    ufunc_ns = ufunc_time(python, n);
    fprintf('  %-40s %8.2f  (MEX/ufunc %.2f)\n', 'the Python ufunc, same readings', ufunc_ns, ...
            mex_ns / ufunc_ns);
end
fprintf('Octave %s, %s\n', OCTAVE_VERSION(), computer());
end

function t = best(f, runs)
t = Inf;
for k = 1:runs
    start = tic();
    f();
    t = min(t, toc(start));
end
end

function scalar_loop(tau, temp, s, m)
out = zeros(m, 1);
for k = 1:m
    out(k) = calc_pO2(tau(k), temp(k), s{:});
end
end

function p = transcription(tau, temp, tau0_20, ksv_20, frac_20, m_20, tc_ksv, tc_tau0, tc_m, tc_frac)
% What a user writes without tevrind: the formula by hand, every grouping
% copied exactly (anything else changes the bits).  Here only as the
% benchmark's baseline, checked to give calc_pO2's bits.
dT = temp - 20;
A = (1 + dT * tc_tau0) * tau0_20;
K = (1 + dT * tc_ksv) * ksv_20;
m = dT * tc_m + m_20;
f = dT * tc_frac + frac_20;
B = tau;
fKA = f .* K .* A;
fmKA = f .* m .* K .* A;
KA = K .* A;
KB = K .* B;
mKB = m .* K .* B;
V = ((KB + (fKA - fmKA)) - KA) + mKB;
D = V .* V - (B - A) .* (4 * m .* K .* K .* B);
R = sqrt(D);
N = (KA + ((fmKA + (R - fKA)) - KB)) - mKB;
p = N ./ ((m + m) .* K .* K .* B);
end

function ns = ufunc_time(python, n)
code = sprintf([ ...
    'import timeit, numpy as np, tevrind\n' ...
    'i = np.arange(%d, dtype=np.float64)\n' ...
    'tau = 20.0 + 38.0*np.fmod(i*0.6180339887498949, 1.0)\n' ...
    'temp = 2.0 + 25.0*np.fmod(i*0.7548776662466927, 1.0)\n' ...
    's = (58.2, 0.0126, 0.83, 0.09, 0.0085, -0.0021, 0.0004, 0.001)\n' ...
    'print(min(timeit.repeat(lambda: tevrind.calc_pO2(tau, temp, *s), number=1, repeat=15)))\n'], n);
script = [tempname() '.py'];
f = fopen(script, 'w');
fwrite(f, code);
fclose(f);
[status, output] = system(sprintf('"%s" "%s"', python, script));
delete(script);
if status ~= 0
    error('octave_bench: %s failed:\n%s', python, output);
end
ns = str2double(strtrim(output)) / n * 1e9;
end
