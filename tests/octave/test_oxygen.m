function test_oxygen(path)
% The oxygen quantities against the C library's (and the header's) results
% on this platform, from oxygen_results: the same bits, every case, as
% arrays.
cases = read_vectors(path);
names = fieldnames(cases);
total = 0;
for k = 1:numel(names)
    name = names{k};
    c = cases.(name);
    args = num2cell(c(:, 1:end - 1), 1);
    f = str2func(name);
    same_bits(f(args{:}), c(:, end), name);
    total = total + size(c, 1);
end
if numel(names) ~= 14
    error('test_oxygen: %d functions in %s, expected the 14 oxygen quantities', numel(names), path);
end
fprintf('test_oxygen: %d cases of %d functions, the same bits as the C library\n', ...
        total, numel(names));
end
