function test_vectors(path, rounding)
% The reference vectors through the MEX functions, every case as arrays:
% the same bits as the reference (NaN as a class).  With rounding
% ('upward', 'downward', 'toward-zero'), the functions run under that
% rounding mode of the host, against the vectors of that direction.
cases = read_vectors(path);
names = fieldnames(cases)';   % the file's functions
results = cell(numel(names), 3);
if nargin < 2
    rounding = 'nearest';
end
% Only the calls run under the mode; the reading and the checks do not.
previous = set_rounding(rounding);
for k = 1:numel(names)
    c = cases.(names{k});
    args = num2cell(c(:, 1:end - 1), 1);
    f = str2func(names{k});
    results{k, 1} = f(args{:});
    % The same cases as rows, and in a 3-D layout: the shape is the
    % arguments', the bits the same.
    rows = cellfun(@(a) a', args, 'UniformOutput', false);
    results{k, 2} = f(rows{:});
    n = size(c, 1);
    cube = cellfun(@(a) reshape([a; zeros(mod(-n, 6), 1)], 2, 3, []), args, 'UniformOutput', false);
    results{k, 3} = f(cube{:});
end
set_rounding(previous);

total = 0;
for k = 1:numel(names)
    want = cases.(names{k})(:, end);
    n = numel(want);
    same_bits(results{k, 1}, want, [names{k} ', column arrays']);
    same_bits(results{k, 2}, want', [names{k} ', row arrays']);
    same_bits(results{k, 3}(1:n)', want, [names{k} ', 2x3xN arrays']);
    total = total + n;
end
fprintf('test_vectors: %d cases of %d functions rounded %s, the same bits as %s\n', total, ...
        numel(names), rounding, path);
end
