## -*- texinfo -*-
## @deftypefn  {} {} golden_cases ("inputs", @var{file})
## @deftypefnx {} {} golden_cases ("run", @var{group}, @var{inputs}, @var{outdir})
## @deftypefnx {} {} golden_cases ("compare", @var{basedir}, @var{workdir}, @var{groups})
## @deftypefnx {} {} golden_cases ("list")
## The golden comparison's table of cases (scripts/golden.sh drives it).
##
## "inputs" makes the problems of every case once, from fixed seeds, and
## saves them bit for bit in @var{file}, so that both sides read the same
## arrays.  "run" runs the cases of one environment @var{group} (its BLAS and
## OPENBLAS_NUM_THREADS, set by the caller for the whole process) with the
## ovra_mex and ovra found first on the path, and saves each case's record in
## @var{outdir}: every output, x and e as written in place, the printed text
## (progress lines with their seconds blanked), warnings and the error of a
## refused call, each as its class, size and bits.  "compare" prints a line
## per case of the comma-separated @var{groups}, "same" or "DIFFERENT" with
## what differs, and a closing count, and exits with status 1 on any
## difference.  "list" prints the cases.
## @end deftypefn

function golden_cases (mode, varargin)
  warning ("off", "backtrace");
  switch (mode)
    case "inputs"
      problems = make_problems ();
      save ("-binary", varargin{1}, "problems");
    case "run"
      run_group (varargin{:});
    case "compare"
      failed = compare_runs (varargin{:});
      exit (failed > 0);
    case "list"
      T = table_of_cases ();
      for i = 1:numel (T)
        printf ("%-6s %s\n", T{i}.group, T{i}.name);
      endfor
    otherwise
      error ("golden_cases: unknown mode '%s'", mode);
  endswitch
endfunction

## ---------------------------------------------------------------- problems

## The problems, by name.  Shapes (the threads engage from (M + N)*K >= 131072
## on; a run goes by column blocks with T >= 2 threads when the cut of K
## columns into blocks of max(32, ceil(K/64)) gives at least 4*T of them and
## the BLAS can be held):
##   small      40x60x8: one thread whatever the setting;
##   small_nan  the same with NaN in y where the mask includes it, NaN in
##              the starting e and signed zeros in the starting x;
##   whole      300x80x352: 11 blocks, whole arrays on 3 and 16 threads;
##   edge       330x20x384: 12 blocks, by blocks on 3 threads, whole on 16;
##   blocks     64x32x2100: 64 blocks of 33 columns (the last 21), by blocks
##              on 3 and 16 threads, several steps a sweep.
function P = make_problems ()
  P = struct ();
  P.small = encode (problem (40, 60, 8, 1, false));
  P.small_nan = encode (problem (40, 60, 8, 2, true));
  P.whole = encode (problem (300, 80, 352, 3, false));
  P.edge = encode (problem (330, 20, 384, 4, false));
  P.blocks = encode (problem (64, 32, 2100, 5, false));
endfunction

## A random problem: a sparse x, outliers of 10 in 5% of the entries, noise,
## a mask that leaves out a tenth of the entries (NaN in y at half of those);
## lambda2 for either rule, varied by column with the edge values in front;
## the step 1/(norm(A)^2 + 1) and fval of the zero start.
function p = problem (M, N, K, seed, odd)
  randn ("state", seed);
  rand ("state", seed);
  A = randn (M, N) / sqrt (M);
  X = (rand (N, K) < 0.1) .* randn (N, K);
  out = rand (M, K) < 0.05;
  y = A * X + 10 * out .* sign (randn (M, K)) + 0.01 * randn (M, K);
  ind = rand (M, K) >= 0.1;
  y(! ind & rand (M, K) < 0.5) = NaN;
  p.A = A;
  p.y = y;
  p.Y = y;
  p.Y(! ind) = NaN;
  p.ind = ind;
  p.x0 = zeros (N, K);
  p.e0 = zeros (M, K);
  p.mi = 1 / (norm (A)^2 + 1);
  ## Hard threshold: a cut of 2 to 6 on the residual; 0, -1 and NaN first.
  r = 2 + mod (0:K-1, 5);
  p.l2hard = p.mi * r .^ 2 / 2;
  ## Keep-m: about 5% of the rows; 0, all rows and 2.5 first.
  p.l2mterm = max (1, round (0.05 * M)) + mod (0:K-1, 4) - 1;
  p.l2mterm(1:3) = [0, M, 2.5];
  if (odd)
    p.l2hard(1:3) = [0, -1, NaN];
    p.y(5, 3) = NaN;
    p.e0([2, 7], 4) = NaN;
    p.e0(1:3, 5) = [1, -0, 2];
    p.x0(1:2:end, 6) = -0;
    p.x0(3, 7) = 0.5;
  else
    p.l2hard(1) = 0;
  endif
  p.fval0 = 0.5 * sum ((y(ind & ! isnan (y))) .^ 2);
endfunction

## Doubles as their bits, so that the saved file keeps every NaN and zero.
function s = encode (p)
  s = struct ();
  for f = fieldnames (p)'
    v = p.(f{1});
    if (isa (v, "double"))
      s.(f{1}) = struct ("bits", typecast (v(:), "uint64"), "size", size (v));
    else
      s.(f{1}) = v;
    endif
  endfor
endfunction

## Fresh arrays, each with data of its own, on every call.
function p = decode (s)
  p = struct ();
  for f = fieldnames (s)'
    v = s.(f{1});
    if (isstruct (v))
      p.(f{1}) = reshape (typecast (v.bits, "double"), v.size);
    else
      p.(f{1}) = v;
    endif
  endfor
endfunction

## ------------------------------------------------------------------ table

## One case: its environment group, its OVRA_NUM_THREADS ("" leaves it
## unset), the function, the problem and the settings (name, value).
function c = kase (group, threads, fn, prob, varargin)
  c = struct ("group", group, "threads", threads, "fn", fn, "prob", prob,
              "rule", "hard", "l1", 0.01, "maxiter", 40, "tol", 0, "mif", 1,
              "verbose", false, "opts", [], "mask", "ind", "nout", 2,
              "ovra", [], "bad", "", "tag", "");
  for i = 1:2:numel (varargin)
    c.(varargin{i}) = varargin{i+1};
  endfor
  if (strcmp (fn, "ovra"))
    c.nout = 3;
    c.name = sprintf ("ovra %s %s", prob, c.tag);
  else
    kind = "mex12";
    if (isstruct (c.opts))
      kind = "mex13";
      for f = fieldnames (c.opts)'
        v = c.opts.(f{1});
        if (isnumeric (v))
          v = sprintf ("%g", v);
        endif
        kind = sprintf ("%s %s=%s", kind, f{1}, v);
      endfor
    endif
    tol = c.tol;
    if (isnumeric (tol))
      tol = sprintf ("%g", tol);
    endif
    c.name = sprintf ("%s %s %s maxiter=%g tol=%s", kind, prob, c.rule, c.maxiter, tol);
    if (c.mif != 1)
      c.name = sprintf ("%s mi*%g", c.name, c.mif);
    endif
    if (c.verbose)
      c.name = [c.name " verbose"];
    endif
    if (! strcmp (c.mask, "ind"))
      c.name = sprintf ("%s mask=%s", c.name, c.mask);
    endif
    if (c.nout != 2)
      c.name = sprintf ("%s nout=%d", c.name, c.nout);
    endif
    if (! isempty (c.bad))
      c.name = sprintf ("%s bad=%s", c.name, c.bad);
    endif
    if (! isempty (c.tag))
      c.name = [c.name " " c.tag];
    endif
  endif
  t = c.threads;
  if (isempty (t))
    t = "default";
  endif
  c.name = sprintf ("%s threads=%s %s", c.name, t, group);
  c.id = regexprep (c.name, "[^A-Za-z0-9=.*+-]+", "_");
endfunction

## Every case, in the order they run.  Groups: ob1 (OpenBLAS at one thread,
## so that 3 and 16 threads go by blocks where the columns allow), ob4
## (OpenBLAS at four: 3 threads stay on the whole arrays, 16 and the
## default go by blocks with the BLAS held), ref (the reference BLAS, which
## cannot be held: whole arrays only).
function T = table_of_cases ()
  T = {};
  plain = struct ("method", "plain");
  plain_rel = struct ("method", "plain", "reltol", 1e-4);
  acc = struct ("method", "accelerated");
  acc_rel = struct ("method", "accelerated", "reltol", 1e-6);
  rules = {"hard", "mterm"};

  ## The small problems: one thread; the stops, outputs asked for, the
  ## maxiter edges, NaN.
  for r = rules
    T{end+1} = kase ("ob1", "", "ovra_mex", "small", "rule", r{1}, "maxiter", 205,
                     "verbose", true);
    T{end+1} = kase ("ob1", "16", "ovra_mex", "small", "rule", r{1}, "tol", -1);
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", r{1}, "tol", 1e-300,
                     "mask", "none");
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small_nan", "rule", r{1}, "maxiter", 30);
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small_nan", "rule", r{1}, "maxiter", 30,
                     "opts", acc);
    for o = {plain, plain_rel, acc, acc_rel}
      T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", r{1}, "maxiter", 205,
                       "opts", o{1}, "verbose", true);
    endfor
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", r{1}, "maxiter", 100,
                     "opts", acc, "mif", 1.9, "tag", "refusals");
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", r{1}, "maxiter", 205,
                     "opts", acc, "mif", 3, "verbose", true, "tag", "divergence");
  endfor
  T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", "mterm", "tol", "fval0/3");
  T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", "hard", "tol", "fval0/3",
                   "opts", acc);
  T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", "hard", "opts", struct (),
                   "tag", "opts=struct()");
  T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", "mterm", "nout", 1);
  T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", "mterm", "nout", 0,
                   "opts", acc);
  for it = {0, 2.9, -1, NaN}
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "maxiter", it{1});
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "maxiter", it{1}, "opts", acc);
  endfor
  T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "rule", "mterm", "tag", "approache=''");

  ## Refused calls: the message, and x and e as they were.
  for b = {"ind size", "e is y", "inputs 11"}
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "bad", b{1});
  endfor
  for b = {"opts field", "opts method", "opts reltol"}
    T{end+1} = kase ("ob1", "1", "ovra_mex", "small", "bad", b{1}, "opts", acc);
  endfor

  ## Whole arrays and blocks, on 1, 3 and 16 threads: both rules, going
  ## ahead (tol 0) or not (a tol above 0 never met), both methods.
  for prob = {"whole", "blocks"}
    for r = rules
      for th = {"1", "3", "16"}
        for tol = {0, 1e-300}
          for o = {[], plain, acc}
            T{end+1} = kase ("ob1", th{1}, "ovra_mex", prob{1}, "rule", r{1}, "tol", tol{1},
                             "opts", o{1});
          endfor
        endfor
      endfor
      ## The stops: tol met, converged, refusals, divergence.
      T{end+1} = kase ("ob1", "16", "ovra_mex", prob{1}, "rule", r{1}, "tol", "fval0/3");
      T{end+1} = kase ("ob1", "3", "ovra_mex", prob{1}, "rule", r{1}, "tol", "fval0/3",
                       "opts", acc);
      T{end+1} = kase ("ob1", "16", "ovra_mex", prob{1}, "rule", r{1}, "tol", -1,
                       "maxiter", 100, "opts", plain_rel);
      T{end+1} = kase ("ob1", "3", "ovra_mex", prob{1}, "rule", r{1}, "maxiter", 100,
                       "opts", acc_rel);
      for th = {"3", "16"}
        T{end+1} = kase ("ob1", th{1}, "ovra_mex", prob{1}, "rule", r{1}, "maxiter", 60,
                         "opts", acc, "mif", 1.9, "tag", "refusals");
        T{end+1} = kase ("ob1", th{1}, "ovra_mex", prob{1}, "rule", r{1}, "maxiter", 60,
                         "tol", 1e-300, "opts", acc, "mif", 1.9, "tag", "refusals");
      endfor
      T{end+1} = kase ("ob1", "16", "ovra_mex", prob{1}, "rule", r{1}, "maxiter", 205,
                       "opts", acc, "mif", 3, "tag", "divergence");
    endfor
    ## Progress lines, going ahead or not.
    for tol = {0, 1e-300}
      T{end+1} = kase ("ob1", "16", "ovra_mex", prob{1}, "rule", "mterm", "maxiter", 205,
                       "tol", tol{1}, "verbose", true);
      T{end+1} = kase ("ob1", "3", "ovra_mex", prob{1}, "rule", "hard", "maxiter", 205,
                       "tol", tol{1}, "verbose", true, "opts", plain);
      T{end+1} = kase ("ob1", "16", "ovra_mex", prob{1}, "rule", "hard", "maxiter", 205,
                       "tol", tol{1}, "verbose", true, "opts", acc, "mif", 1.9,
                       "tag", "refusals");
    endfor
    T{end+1} = kase ("ob1", "16", "ovra_mex", prob{1}, "rule", "mterm", "maxiter", 205,
                     "verbose", true, "opts", acc_rel);
    T{end+1} = kase ("ob1", "3", "ovra_mex", prob{1}, "rule", "hard", "mask", "none");
  endfor

  ## The edge of the blocks rule: by blocks on 3 threads, whole on 16.
  for th = {"3", "16"}
    for o = {[], plain, acc}
      T{end+1} = kase ("ob1", th{1}, "ovra_mex", "edge", "rule", "mterm", "opts", o{1});
    endfor
  endfor

  ## ovra on top.
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "Count 2",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 2});
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "ResidualCut 2 verbose",
                   "ovra", @(p) {"Lambda1", 0.01, "ResidualCut", 2, "Verbose", true});
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "Threshold plain MaxIter 300",
                   "ovra", @(p) {"Lambda1", 0.01, "Threshold", 0.5, "Method", "plain", ...
                                 "MaxIter", 300, "RelTol", 0});
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "Step too large",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 2, "Step", 3 * p.mi, ...
                                 "Verbose", true});
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "Tol Mask X0",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 3, "Tol", p.fval0 / 3, ...
                                 "Mask", p.ind, "X0", ones(size(p.x0)), "Step", p.mi});
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "BlockSize 3",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 2, "BlockSize", 3});
  T{end+1} = kase ("ob1", "1", "ovra", "small", "tag", "no Lambda1",
                   "ovra", @(p) {"Count", 2});
  T{end+1} = kase ("ob1", "3", "ovra", "whole", "tag", "Count MaxIter 150",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 15, "MaxIter", 150});
  T{end+1} = kase ("ob1", "16", "ovra", "whole", "tag", "ResidualCut BlockSize 100",
                   "ovra", @(p) {"Lambda1", 0.01, "ResidualCut", 3, "MaxIter", 100, ...
                                 "BlockSize", 100});
  T{end+1} = kase ("ob1", "16", "ovra", "blocks", "tag", "ResidualCut MaxIter 150",
                   "ovra", @(p) {"Lambda1", 0.01, "ResidualCut", 3, "MaxIter", 150});
  T{end+1} = kase ("ob1", "3", "ovra", "blocks", "tag", "Count plain verbose",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 3, "Method", "plain", ...
                                 "MaxIter", 205, "RelTol", 0, "Verbose", true});

  ## OpenBLAS at four threads: whole arrays with its threads (3), blocks
  ## with the BLAS held (16 and the default, 4).
  for th = {"3", "16", ""}
    for o = {[], plain, acc}
      T{end+1} = kase ("ob4", th{1}, "ovra_mex", "blocks", "rule", "mterm", "opts", o{1});
    endfor
    T{end+1} = kase ("ob4", th{1}, "ovra_mex", "whole", "rule", "hard", "opts", acc);
  endfor
  T{end+1} = kase ("ob4", "16", "ovra_mex", "blocks", "rule", "hard", "maxiter", 205,
                   "verbose", true, "opts", acc, "mif", 1.9, "tag", "refusals");
  T{end+1} = kase ("ob4", "", "ovra", "blocks", "tag", "Count",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 3, "MaxIter", 100});

  ## The reference BLAS: whole arrays on any thread count.
  for th = {"1", "3"}
    for o = {[], plain, acc}
      T{end+1} = kase ("ref", th{1}, "ovra_mex", "edge", "rule", "hard", "opts", o{1},
                       "maxiter", 20);
    endfor
  endfor
  T{end+1} = kase ("ref", "1", "ovra_mex", "small", "rule", "mterm", "maxiter", 205,
                   "verbose", true, "opts", acc);
  T{end+1} = kase ("ref", "1", "ovra", "small", "tag", "Count 2",
                   "ovra", @(p) {"Lambda1", 0.01, "Count", 2});

  names = cellfun (@(c) c.id, T, "UniformOutput", false);
  if (numel (unique (names)) != numel (names))
    error ("golden_cases: two cases have the same name");
  endif
endfunction

## --------------------------------------------------------------- running

function run_group (group, inputs, outdir)
  S = load (inputs);
  T = table_of_cases ();
  printf ("golden: group %s on %s: ovra_mex %s\n", group, version ("-blas"), which ("ovra_mex"));
  fflush (stdout);
  for i = 1:numel (T)
    c = T{i};
    if (! strcmp (c.group, group))
      continue;
    endif
    if (isempty (c.threads))
      unsetenv ("OVRA_NUM_THREADS");
    else
      setenv ("OVRA_NUM_THREADS", c.threads);
    endif
    rec = run_case (c, decode (S.problems.(c.prob)));
    unsetenv ("OVRA_NUM_THREADS");
    save ("-binary", fullfile (outdir, [c.id ".bin"]), "rec");
  endfor
endfunction

## One call: what it gave, flattened to rows {path, description, bits}.
function rec = run_case (c, p)
  caught = [];
  out = cell (1, c.nout);
  lastwarn ("", "");
  if (strcmp (c.fn, "ovra"))
    args = [{p.A, p.Y}, c.ovra(p)];
    text = evalc ("try, [out{:}] = ovra (args{:}); catch err, caught = err; end");
    if (numel (out) >= 3 && isstruct (out{3}) && isfield (out{3}, "seconds"))
      out{3} = rmfield (out{3}, "seconds");
    endif
    out = {"x", out{1}; "e", out{2}; "info", out{3}};
  else
    args = mex_args (c, p);
    if (c.nout == 0)
      text = evalc ("try, ovra_mex (args{:}); catch err, caught = err; end");
    else
      text = evalc ("try, [out{:}] = ovra_mex (args{:}); catch err, caught = err; end");
    endif
    names = {"out1", "out2"};
    out = [names(1:c.nout)', out'];
    ## x and e as written in place (or left alone by a refused call).
    out(end+1,:) = {"x", args{3}};
    if (numel (args) >= 4)
      out(end+1,:) = {"e", args{4}};
    endif
  endif
  [msg, id] = lastwarn ();
  out(end+1,:) = {"text", regexprep(text, '\(([-+0-9.eE]+|Inf|NaN) s\)', "(# s)")};
  out(end+1,:) = {"warning", {msg, id}};
  if (! isempty (caught))
    out(end+1,:) = {"error", {caught.message, caught.identifier}};
  endif
  rec.name = c.name;
  rec.raw_text = text;
  rec.rows = cell (0, 3);
  for k = 1:rows (out)
    rec.rows = [rec.rows; flat(out{k,2}, out{k,1})];
  endfor
endfunction

## The twelve (or thirteen) inputs of a call of ovra_mex, fresh x and e.
function args = mex_args (c, p)
  l2 = p.(["l2" c.rule]);
  ind = p.ind;
  y = p.y;
  if (strcmp (c.mask, "none"))
    ## Every entry in the fit, none of them NaN.
    ind = false (0, 0);
    y(isnan (y)) = 0;
  endif
  tol = c.tol;
  if (ischar (tol))
    tol = p.fval0 / 3;
  endif
  rule = c.rule;
  if (strcmp (c.tag, "approache=''"))
    rule = "";
  endif
  args = {p.A, y, p.x0, p.e0, ind, c.l1, l2, c.maxiter, tol, rule, p.mi * c.mif, ...
          c.verbose};
  if (isstruct (c.opts))
    args{end+1} = c.opts;
  endif
  switch (c.bad)
    case "ind size"
      args{5} = true (rows (p.y) + 1, columns (p.y));
    case "e is y"
      args{4} = args{2};
    case "inputs 11"
      args = args(1:11);
    case "opts field"
      args{13}.maxiter = 5;
    case "opts method"
      args{13}.method = "fast";
    case "opts reltol"
      args{13}.reltol = -1;
  endswitch
endfunction

## A value as rows {path, description, payload}: class and size, and the
## bits of numbers (doubles as uint64, so that signed zeros and NaN payloads
## count), text as it is; structs and cells field by field.
function F = flat (v, path)
  sz = sprintf ("%dx", size (v))(1:end-1);
  if (isstruct (v))
    names = fieldnames (v)';
    F = {path, sprintf("struct %s {%s}", sz, strjoin (names, ",")), []};
    for i = 1:numel (v)
      for f = names
        F = [F; flat(v(i).(f{1}), sprintf ("%s(%d).%s", path, i, f{1}))];
      endfor
    endfor
  elseif (iscell (v))
    F = {path, ["cell " sz], []};
    for i = 1:numel (v)
      F = [F; flat(v{i}, sprintf ("%s{%d}", path, i))];
    endfor
  elseif (ischar (v))
    F = {path, ["char " sz], v(:)'};
  elseif (isfloat (v))
    kind = {"uint32", "uint64"}{isa (v, "double") + 1};
    bits = typecast (real (v(:)), kind);
    if (iscomplex (v))
      bits = [bits; typecast(imag (v(:)), kind)];
    endif
    F = {path, sprintf("%s%s %s", class (v), {"", " complex"}{iscomplex (v) + 1}, sz), bits};
  elseif (islogical (v) || isinteger (v))
    F = {path, [class(v) " " sz], v(:)};
  else
    F = {path, [class(v) " " sz], disp(v)};
  endif
endfunction

## ------------------------------------------------------------- comparing

function failed = compare_runs (basedir, workdir, groups)
  groups = strsplit (groups, ",");
  T = table_of_cases ();
  passed = 0;
  failed = 0;
  for i = 1:numel (T)
    c = T{i};
    if (! any (strcmp (c.group, groups)))
      continue;
    endif
    what = compare_case (fullfile (basedir, [c.id ".bin"]), fullfile (workdir, [c.id ".bin"]));
    if (isempty (what))
      passed++;
      printf ("same       %s\n", c.name);
    else
      failed++;
      printf ("DIFFERENT  %s: %s\n", c.name, strjoin (what, "; "));
    endif
  endfor
  printf ("golden: %d passed, %d failed\n", passed, failed);
endfunction

## What differs between two records, as short texts (none: the same).
function what = compare_case (file_base, file_work)
  what = {};
  have = [exist(file_base, "file"), exist(file_work, "file")] != 0;
  if (! all (have))
    sides = {"base", "work"};
    what = {sprintf("no record from the %s side (its process failed)", ...
                    strjoin (sides(! have), " and the "))};
    return;
  endif
  a = load (file_base).rec.rows;
  b = load (file_work).rec.rows;
  paths_a = a(:,1);
  paths_b = b(:,1);
  for p = setdiff (paths_a, paths_b)'
    what{end+1} = sprintf ("%s only in base", p{1});
  endfor
  for p = setdiff (paths_b, paths_a)'
    what{end+1} = sprintf ("%s only in work", p{1});
  endfor
  for i = 1:rows (a)
    j = find (strcmp (paths_b, a{i,1}), 1);
    if (isempty (j))
      continue;
    endif
    if (ischar (a{i,3}) && ischar (b{j,3}))
      if (! strcmp (a{i,3}, b{j,3}))
        what{end+1} = describe (a{i,1}, a{i,3}, b{j,3});
      endif
    elseif (! strcmp (a{i,2}, b{j,2}))
      what{end+1} = sprintf ("%s: %s against %s", a{i,1}, a{i,2}, b{j,2});
    elseif (! isequal (a{i,3}, b{j,3}))
      what{end+1} = describe (a{i,1}, a{i,3}, b{j,3});
    endif
    if (numel (what) >= 6)
      what{end+1} = "...";
      break;
    endif
  endfor
endfunction

## How two payloads of the same class and size differ.
function s = describe (path, u, v)
  if (ischar (u))
    lu = strsplit (u, "\n");
    lv = strsplit (v, "\n");
    k = 1;
    while (k <= min (numel (lu), numel (lv)) && strcmp (lu{k}, lv{k}))
      k++;
    endwhile
    pick = @(l) ifelse_line (l, k);
    s = sprintf ("%s: line %d '%s' against '%s'", path, k, pick (lu), pick (lv));
  elseif (isa (u, "uint64"))
    d = find (u != v);
    x = typecast (u, "double");
    y = typecast (v, "double");
    gap = abs (x(d) - y(d));
    s = sprintf ("%s: %d of %d entries differ (first at %d: %.17g against %.17g; largest |difference| %.3g)",
                 path, numel (d), numel (u), d(1), x(d(1)), y(d(1)), max (gap));
  else
    d = find (u != v);
    s = sprintf ("%s: %d of %d entries differ (first at %d)", path, numel (d), numel (u), d(1));
  endif
endfunction

function t = ifelse_line (lines, k)
  if (k <= numel (lines))
    t = lines{k};
  else
    t = "(none)";
  endif
endfunction
