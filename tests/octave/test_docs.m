function test_docs(doc_page, doc_examples)
% Every ```matlab block of a documentation page runs, in order and in one
% workspace, in a scratch folder with the examples, and prints what its
% "% prints: ..." comments say.  A block fenced ```matlab fragment is an
% excerpt and is left out.
doc_blocks = regexp(fileread(doc_page), '^```matlab\n(.*?)^```', 'tokens', 'lineanchors');
doc_folder = tempname();
mkdir(doc_folder);
copyfile(doc_examples, fullfile(doc_folder, 'examples'));
doc_back = pwd();
cd(doc_folder);
for doc_k = 1:numel(doc_blocks)
    doc_code = doc_blocks{doc_k}{1};
    try
        doc_output = evalc(doc_code);
    catch doc_err
        cd(doc_back);
        error('%s, matlab block %d failed: %s\n%s', doc_page, doc_k, doc_err.message, doc_code);
    end
    doc_printed = strtrim(strsplit(doc_output, "\n"));
    doc_promised = regexp(doc_code, '%\s*prints:\s*([^\n]*[^\s])', 'tokens');
    for doc_p = 1:numel(doc_promised)
        if ~any(strcmp(doc_printed, strtrim(doc_promised{doc_p}{1})))
            cd(doc_back);
            error('%s, matlab block %d: no line "%s" in what it printed:\n%s', doc_page, doc_k, ...
                  doc_promised{doc_p}{1}, doc_output);
        end
    end
end
cd(doc_back);
confirm_recursive_rmdir(false);
rmdir(doc_folder, 's');
fprintf('test_docs: %d blocks of %s ran and printed what they say\n', numel(doc_blocks), doc_page);
end
