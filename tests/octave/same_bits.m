function same_bits(got, want, what)
% Errors unless got and want are the same doubles bit for bit, NaN matching
% any NaN, and of the same size; names the first case that differs.
if ~isequal(size(got), size(want))
    error('%s: size %s, expected %s', what, mat2str(size(got)), mat2str(size(want)));
end
if ~isa(got, 'double')
    error('%s: class %s, expected double', what, class(got));
end
differ = typecast(got(:), 'uint64') ~= typecast(want(:), 'uint64') & ...
         ~(isnan(got(:)) & isnan(want(:)));
if any(differ)
    k = find(differ, 1);
    error('%s: %d of %d differ; the first, case %d: %s, expected %s', what, nnz(differ), ...
          numel(differ), k, num2hex(got(k)), num2hex(want(k)));
end
end
