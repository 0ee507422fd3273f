## The files that MATLAB users get: ovra.m and ovra_demo.m in the language
## that Octave and MATLAB share, functionSignatures.json naming what ovra and
## ovra_mex take, Contents.m listing the functions, and the code of the help
## examples and of the README for MATLAB users running as written.

function test_matlab_files ()
  start_tests ();
  root = fileparts (fileparts (fileparts (mfilename ("fullpath"))));
  matlab = fullfile (root, "octave", "matlab");

  ## The syntax check itself finds each Octave-only form, and passes the
  ## shared language, quotes and transposes included.
  bad = {'x = "a";', 'if x != 1, end', 'y = 1; # note', 'x++;', 'x += 1;', ...
         'if x, endif', 'function f (a = 1)', 'y = x ** 2;', 'printf (''%d'', 1);', ...
         'unwind_protect', 'y = !x;'};
  for b = bad
    check (! isempty (octave_only ({b{1}}, true)), sprintf ("the check finds %s", b{1}));
  endfor
  good = {'x = ''say "hi"!'';', 'y = x'';', 'z = [x'' y''];  % "quoted" and !', ...
          'w = {''#'', ''a++''};', 'fprintf(''%d\n'', 1);', 'function [a, b] = f(c)', ...
          'v = a.'' + b'';', 's = ''it''''s'';'};
  for g = good
    found = octave_only ({g{1}}, true);
    check (isempty (found), sprintf ("the check passes %s (%s)", g{1}, strjoin (found, ", ")));
  endfor
  for f = {"ovra.m", true; "ovra_blocks.m", true; "ovra_demo.m", false}'
    lines = strsplit (fileread (fullfile (root, "octave", f{1})), "\n");
    found = octave_only (lines, f{2});
    check (isempty (found), sprintf ("%s holds no Octave-only code:\n  %s", f{1},
                                     strjoin (found, "\n  ")));
  endfor

  ## functionSignatures.json: what ovra and ovra_mex take, in MATLAB's form.
  sig = jsondecode (fileread (fullfile (matlab, "functionSignatures.json")));
  check (strcmp (sig.("_schemaVersion"), "1.0.0"), "functionSignatures.json: schema 1.0.0");
  ovra_in = sig.ovra.inputs;
  kinds = arrayfun (@(a) a.kind, ovra_in, "uniformoutput", false);
  names = arrayfun (@(a) a.name, ovra_in, "uniformoutput", false);
  options = help_options (fullfile (root, "octave", "ovra.m"));
  check (isequal (names(1:2)', {"A", "y"}) && all (strcmp (kinds(1:2), "required"))
         && all (strcmp (kinds(3:end), "namevalue"))
         && isequal (sort (names(3:end)'), sort (options)),
         sprintf ("ovra's signature: A, y and the options of its help (%s)",
                  strjoin (options, ", ")));
  for o = options
    args = {"Lambda1", 0, "Count", 0, "MaxIter", 0};
    value = struct ("Lambda1", 0, "Threshold", 0, "Count", 0, "ResidualCut", 0, "Mask", [],
                    "Step", 0.5, "Method", "plain", "MaxIter", 0, "RelTol", 0, "GapTol", 0, "Tol", 0,
                    "X0", zeros (2, 1), "E0", zeros (2, 1), "Verbose", false,
                    "BlockSize", 1, "Parallel", false, "Start", "lasso", "NonNegative", true,
                    "SumToOne", false, "Weights", [1; 0]);
    try
      if (any (strcmp (o{1}, {"Count", "Threshold", "ResidualCut"})))
        args = {"Lambda1", 0, "MaxIter", 0};
      endif
      ovra (eye (2), [1; 2], args{:}, o{1}, value.(o{1}));
      check (true, "");
    catch err
      check (false, sprintf ("ovra refuses its option %s: %s", o{1}, err.message));
    end_try_catch
  endfor
  mex_in = arrayfun (@(a) a.name, sig.ovra_mex.inputs, "uniformoutput", false);
  check (isequal (mex_in', {"A", "y", "x", "e", "ind", "lambda1", "lambda2", "maxiter", ...
                            "tol", "approache", "mi", "verbose"})
         && all (arrayfun (@(a) strcmp (a.kind, "required"), sig.ovra_mex.inputs)),
         "ovra_mex's signature: its twelve inputs in order");
  outs = @(f) arrayfun (@(a) a.name, sig.(f).outputs, "uniformoutput", false)';
  check (isequal (outs ("ovra"), {"x", "e", "info"}) && isequal (outs ("ovra_mex"), {"x", "stats"}),
         "the outputs of both signatures");

  ## Contents.m: MATLAB's two header lines and every function of the bundle
  ## with its first help line.
  contents = strsplit (fileread (fullfile (matlab, "Contents.m.in")), "\n");
  check (! isempty (regexp (contents{1}, '^% ovra_mex: \S', "once"))
         && strcmp (contents{2}, "% Version @OVRA_VERSION@ @OVRA_CONTENTS_DATE@"),
         "Contents.m: the name, then the version and date to fill in");
  for f = {"ovra", "ovra_mex", "ovra_demo"}
    check (any (strncmp (contents, sprintf ("%%   %-9s - ", f{1}), 16)),
           sprintf ("Contents.m lists %s", f{1}));
  endfor

  ## The code of the examples, as the help texts give it.
  code = help_code ("ovra", "Example: robust recovery with a mask", 5);
  out = run_example (code);
  claimed = regexp (code, '% ([0-9.]+) in Octave', "tokens", "once");
  shown = regexp (out.text, 'ans = ([0-9.]+)', "tokens", "once");
  check (! isempty (claimed) && ! isempty (shown)
         && abs (str2double (shown{1}) - str2double (claimed{1})) < 5e-4,
         sprintf ("help ovra, robust recovery: prints %s as it says", out.text));
  more = help_code ("ovra", "Example: outliers with a known count", 5);
  out = run_example ([code "\n" more]);
  check (all (sum (out.E != 0, 1) <= 2) && isfield (out.info, "stopped"),
         "help ovra, known count: runs as written, E keeps 2 per column");
  out = run_example (help_code ("ovra_mex", "Example", 3));
  check (all (sum (out.E != 0, 1) == 2) && any (out.X(:)),
         "help ovra_mex, example: runs as written, E keeps two entries per column");

  ## The first call of the README for MATLAB users.
  readme = fileread (fullfile (matlab, "README.md.in"));
  block = regexp (readme, '## First call\s*```matlab\n(.*?)```', "tokens", "once");
  check (! isempty (block), "README for MATLAB users: a first call");
  randn ("state", 61);
  out = run_example (block{1});
  check (isequal (find (out.e), [5; 30]) && numel (find (out.x)) == 3
         && norm (out.x - out.xtrue) < 0.05 * norm (out.xtrue),
         "README first call: e holds the two outliers, x the three coefficients");
  finish_tests ();
endfunction

## The option names listed under "Options" in the help of file.
function names = help_options (file)
  text = fileread (file);
  section = regexp (text, '% Options.*?\n%\n', "match", "once");
  names = regexp (section, "\n%   '(\\w+)'", "tokens");
  names = cellfun (@(t) t{1}, names, "uniformoutput", false);
  pairs = regexp (section, "\n%   '(\\w+)', '(\\w+)'", "tokens");
  for p = pairs
    names{end+1} = p{1}{2};
  endfor
  names = unique (names);
endfunction

## The lines of code (comments and text in quotes taken out) that use a form
## of Octave that MATLAB does not know, with functions of Octave's own when
## names is true.
function found = octave_only (lines, names)
  forms = {'"', 'a double-quoted string'; '#', 'a # comment'; '!', '! for not'; ...
           '++', '++'; '--', '--'; '+=', '+='; '-=', '-='; '*=', '*='; '/=', '/='; ...
           '**', '**'};
  words = ['\<(endfunction|endif|endwhile|endfor|endswitch|end_try_catch|' ...
           'unwind_protect|unwind_protect_cleanup|end_unwind_protect|do|until)\>'];
  octave_functions = ['\<(printf|puts|fputs|fdisp|columns|rows|numfields|merge|ifelse|' ...
                      'print_usage|isargout|nthargout|file_in_loadpath)\s*\('];
  found = {};
  for i = 1:numel (lines)
    code = without_comments_and_text (lines{i});
    why = {};
    for f = 1:rows (forms)
      if (! isempty (strfind (code, forms{f,1})))
        why{end+1} = forms{f,2};
      endif
    endfor
    if (! isempty (regexp (code, words, "once")))
      why{end+1} = "an Octave keyword";
    endif
    if (! isempty (regexp (code, '^\s*function\>[^(]*\([^)]*=', "once")))
      why{end+1} = "a default argument";
    endif
    if (names && ! isempty (regexp (code, octave_functions, "once")))
      why{end+1} = "a function of Octave's own";
    endif
    if (! isempty (why))
      found{end+1} = sprintf ("line %d: %s (%s)", i, strtrim (lines{i}), strjoin (why, ", "));
    endif
  endfor
endfunction

## A line with its comment and the text between single quotes taken out; a
## quote right after a name, a number, a closing bracket, a dot or another
## quote is a transpose.
function code = without_comments_and_text (line)
  code = "";
  i = 1;
  while (i <= numel (line))
    ch = line(i);
    if (ch == "%" || strncmp (line(i:end), "...", 3))
      break;
    elseif (ch == "'" && (isempty (code) || isempty (regexp (code(end), "[\\w)\\]}.']", "once"))))
      j = i + 1;
      while (j <= numel (line))
        if (line(j) == "'" && j < numel (line) && line(j+1) == "'")
          j += 2;
        elseif (line(j) == "'")
          break;
        else
          j += 1;
        endif
      endwhile
      code = [code "''"];
      i = j + 1;
      continue;
    endif
    code(end+1) = ch;
    i += 1;
  endwhile
endfunction
