function expect_error(f, id, text)
% Errors unless f() raises an error with identifier id whose message holds
% text.
try
    f();
catch err
    if ~strcmp(err.identifier, id) || isempty(strfind(err.message, text))
        error('%s: got %s "%s", expected %s with "%s"', func2str(f), err.identifier, ...
              err.message, id, text);
    end
    return
end
error('%s: no error, expected %s', func2str(f), id);
end
