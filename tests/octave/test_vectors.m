function test_vectors(path)
% The reference vectors through the MEX functions, every case as arrays:
% the same bits as the reference (NaN as a class).
cases = read_vectors(path);
names = {'calc_tau0_20', 'calc_pO2', 'calc_ksv_20', 'calc_tau'};
total = 0;
for k = 1:numel(names)
    name = names{k};
    c = cases.(name);
    args = num2cell(c(:, 1:end - 1), 1);
    want = c(:, end);
    f = str2func(name);
    same_bits(f(args{:}), want, [name ', column arrays']);
    % The same cases as rows, and in a 3-D layout: the shape is the
    % arguments', the bits the same.
    rows = cellfun(@(a) a', args, 'UniformOutput', false);
    same_bits(f(rows{:}), want', [name ', row arrays']);
    n = numel(want);
    cube = cellfun(@(a) reshape([a; zeros(mod(-n, 6), 1)], 2, 3, []), args, 'UniformOutput', false);
    got = f(cube{:});
    same_bits(got(1:n)', want, [name ', 2x3xN arrays']);
    total = total + n;
end
fprintf('test_vectors: %d cases of %d functions, the same bits as %s\n', total, numel(names), path);
end
