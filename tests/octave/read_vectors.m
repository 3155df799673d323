function cases = read_vectors(path)
% The cases of a vectors file (function name, then each double as the 16 hex
% digits of its IEEE-754 bits), as a struct with one field per function:
% an N x (arity + 1) double matrix, the arguments then the result.  The bits
% are decoded as bytes, so that every pattern, NaN payloads and subnormals
% included, comes through as it is.
text = fileread(path);
lines = regexp(text, '^(\w+) ([0-9a-f ]+?)\s*$', 'tokens', 'lineanchors');
cases = struct();
names = cellfun(@(t) t{1}, lines, 'UniformOutput', false);
for name = unique(names)
    rows = lines(strcmp(names, name{1}));
    hex = cellfun(@(t) strrep(t{2}, ' ', ''), rows, 'UniformOutput', false);
    hex = vertcat(hex{:});                       % N x 16*(arity + 1)
    cases.(name{1}) = reshape(hex_to_double(reshape(hex', 16, [])'), [], size(hex, 1))';
end
end

function x = hex_to_double(hex)
% N x 16 hex digits -> N doubles, through their bytes.
digit = uint8(hex);
nibble = digit - uint8('0');
letter = digit >= uint8('a');
nibble(letter) = digit(letter) - uint8('a') + 10;
bytes = nibble(:, 1:2:end) * 16 + nibble(:, 2:2:end);   % N x 8, most significant first
if little_endian()
    bytes = fliplr(bytes);
end
x = typecast(reshape(bytes', 1, []), 'double')';
end

function yes = little_endian()
bytes = typecast(uint16(1), 'uint8');
yes = bytes(1) == 1;
end
