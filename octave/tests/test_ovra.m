## ovra, the function users call: the result of ovra_mex on copies of its
## inputs, the inputs left as they were, every refusal with its identifier,
## NaN left out by the default mask, info against runs whose length is
## known, the stop on convergence and on divergence, the threshold as
## passed on, and a default step that stays safe.

function test_ovra ()
  start_tests ();
  randn ("state", 41);  rand ("state", 41);
  M = 7; N = 5; K = 3;
  A = randn (M, N);  y = randn (M, K);
  y(2,1) = NaN;  y(6,3) = NaN;
  y_full = randn (M, K);
  mask = rand (M, K) > 0.3;  mask(! isfinite (y)) = false;
  x0 = randn (N, K);  e0 = randn (M, K);
  mi = 1 / (norm (A)^2 + 1);

  ## ovra against ovra_mex on copies: the translation its help gives (the
  ## mask, lambda2, the step, the rule, the method and its stop), bit for
  ## bit, and info from stats; 'Method', 'plain' with 'RelTol', 0 against
  ## ovra_mex with twelve inputs. Columns: description, y, options, mask
  ## passed on, lambda2 (of the step), rule, starting values.
  seen = ! isnan (y);
  thr = @(t) @(step) t .^ 2 / (2 * step);
  cnt = @(c) @(step) c;
  cut = @(c) @(step) (c * sqrt (step)) .^ 2 / (2 * step);
  cases = {
    "Count, NaN left out",      y,      {"Count", 2, "Start", "zero"},               seen,      cnt([2, 2, 2]),   "mterm", {}
    "Count per column",         y,      {"Count", [0, 1, 3], "Start", "zero"},       seen,      cnt([0, 1, 3]),   "mterm", {}
    "Threshold",                y,      {"Threshold", 0.2},         seen,      thr([0.2, 0.2, 0.2]), "hard", {}
    "Threshold per column",     y,      {"Threshold", [0.1; 0.3; Inf]}, seen,  thr([0.1, 0.3, Inf]), "hard", {}
    "logical mask",             y,      {"Count", 1, "Mask", mask, "Start", "zero"}, mask,      cnt([1, 1, 1]),   "mterm", {}
    "0/1 mask",                 y,      {"Count", 1, "Mask", double(mask), "Start", "zero"}, mask, cnt([1, 1, 1]), "mterm", {}
    "[] mask",                  y_full, {"Count", 1, "Mask", [], "Start", "zero"},   true(M, K), cnt([1, 1, 1]),  "mterm", {}
    "no NaN, default mask",     y_full, {"Threshold", 0.5},         true(M, K), thr([0.5, 0.5, 0.5]), "hard", {}
    "warm start",               y,      {"Count", 1, "X0", x0, "E0", e0}, seen, cnt([1, 1, 1]),  "mterm", {x0, e0}
    "Step, MaxIter, Tol",       y,      {"Count", 1, "Step", 0.05, "MaxIter", 7, "Tol", 1e-3}, seen, cnt([1, 1, 1]), "mterm", {}
    "names in any case",        y,      {"count", 1, "LAMBDA1", 0.2, "mAsK", mask, "maxiter", 9, "Start", "zero"}, mask, cnt([1, 1, 1]), "mterm", {}
    "a later value wins",       y,      {"Count", 5, "Count", 1, "Start", "zero"},   seen,      cnt([1, 1, 1]),   "mterm", {}
    "Verbose false",            y,      {"Count", 1, "Verbose", 0, "Start", "zero"}, seen,      cnt([1, 1, 1]),   "mterm", {}
    "ResidualCut",              y,      {"ResidualCut", 0.4},       seen,      cut([0.4, 0.4, 0.4]), "hard", {}
    "RelTol, MaxIter",          y,      {"Count", 1, "RelTol", 1e-3, "MaxIter", 50, "Start", "zero"}, seen, cnt([1, 1, 1]), "mterm", {}
    "plain as in 1.1.0",        y,      {"Count", 2, "Method", "plain", "MaxIter", 1000, "RelTol", 0, "GapTol", 0}, seen, cnt([2, 2, 2]), "mterm", {}
    "plain, Threshold, mask",   y,      {"Threshold", 0.2, "Method", "PLAIN", "RelTol", 0, "GapTol", 0, "Mask", mask}, mask, thr([0.2, 0.2, 0.2]), "hard", {}
    "plain, warm, Tol",         y,      {"Count", 1, "Method", "plain", "RelTol", 0, "GapTol", 0, "X0", x0, "E0", e0, "Tol", 1e-3}, seen, cnt([1, 1, 1]), "mterm", {x0, e0}
    "plain with RelTol",        y,      {"Count", 1, "Method", "plain", "RelTol", 1e-6}, seen, cnt([1, 1, 1]), "mterm", {}
  };
  for c = 1:rows (cases)
    [desc, yc, opts, ind, l2, rule, start] = cases{c,:};
    [x, e, info] = ovra (A, yc, "Lambda1", 0.05, opts{:});
    step = value_of (opts, "Step", 0.45);
    maxiter = value_of (opts, "MaxIter", 20000);
    tol = value_of (opts, "Tol", 0);
    lambda1 = value_of (opts, "Lambda1", 0.05);
    method = lower (value_of (opts, "Method", "accelerated"));
    reltol = value_of (opts, "RelTol", 0);
    gaptol = value_of (opts, "GapTol", 1e-6);
    if (isempty (start))
      start = {zeros(N, K), zeros(M, K)};
    endif
    y_in = yc;  y_in(! ind) = 0;
    ## Without a 'Step', the problem solved has A scaled (A/s, Lambda1/s,
    ## x*s) so that x steps by 0.9/norm(A)^2.
    s = info.scale;
    check (s == 1 || (! value_of (opts, "Step", false)
                      && abs (norm (A / s)^2 * info.step - 0.9) <= 1e-10),
           sprintf ("%s: scale %.17g", desc, s));
    As = A;  l1s = lambda1;  xm = unshared (start{1});
    if (s != 1)
      As = A / s;  l1s = lambda1 / s;  xm = xm * s;
    endif
    em = unshared (start{2});
    l2 = l2 (info.step);
    args = {As, y_in, xm, em, ind, l1s, l2, maxiter, tol, rule, info.step, false};
    if (strcmp (method, "plain") && reltol == 0 && gaptol == 0)
      [~, stats] = ovra_mex (args{:});
      stats(6) = stats(1) >= 1 && tol > stats(2);
      stats(7:12) = 1;
    else
      [~, stats] = ovra_mex (args{:}, struct ("method", method, "reltol", reltol, "gaptol", gaptol));
    endif
    if (s != 1)
      xm = xm / s;
    endif
    check (same_bits (x, xm) && same_bits (e, em),
           sprintf ("%s: x and e as ovra_mex gives them", desc));
    stops = {"maxiter", "tol", "reltol", "diverged", "converged"};
    want = stops{stats(6) + 1};
    if (stats(8) <= gaptol && stats(10) <= gaptol && ! stats(11))
      want = "converged";
    endif
    check (info.iterations == stats(1) && same_bits (info.fval, stats(2))
           && strcmp (info.stopped, want) && strcmp (info.method, method),
           sprintf ("%s: info.iterations, fval and stopped are ovra_mex's stats", desc));
    r = y_in - A * x - e;  r(! ind) = 0;
    F = 0.5 * sum (r(:) .^ 2) + lambda1 * sum (abs (x(:)));
    if (strcmp (rule, "hard"))
      kept = sum (e != 0, 1);
      F += sum (l2(kept > 0) .* kept(kept > 0));
    endif
    check (abs (info.objective - F) <= 1e-12 * F,
           sprintf ("%s: info.objective %.17g is F of x and e, %.17g", desc, info.objective, F));
    shown = l2;
    if (all (l2 == l2(1)))
      shown = l2(1);
    endif
    check (abs (info.step - step) <= 1e-11 * step && isequal (size (info.lambda2), size (shown))
           && max (abs (info.lambda2 - shown)) <= 1e-15 * max ([1, abs(shown)]),
           sprintf ("%s: step %.17g and lambda2 [%s]", desc, info.step,
                    num2str (info.lambda2)));
  endfor

  ## Entries the mask leaves out do not matter, NaN or not: the copy passed
  ## on holds 0 there.
  y_big = y;  y_big(! seen) = 1e300;
  [x1, e1] = ovra (A, y, "Lambda1", 0.05, "Count", 2);
  [x2, e2] = ovra (A, y_big, "Lambda1", 0.05, "Count", 2, "Mask", seen);
  y_other = y;  y_other(! mask) = -7;
  [x3, e3] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "Mask", mask);
  [x4, e4] = ovra (A, y_other, "Lambda1", 0.05, "Count", 2, "Mask", mask);
  check (same_bits (x1, x2) && same_bits (e1, e2) && same_bits (x3, x4)
         && same_bits (e3, e4), "excluded entries of y are never read");
  check (! any (isnan ([x1(:); e1(:)])), "NaN in y left out by default: no NaN in x or e");

  check_inputs_unchanged (A, y, mask, x0, e0);
  check_refusals (A, y, y_full, mask, x0, e0);
  check_info (A, y_full, x0, e0);
  check_convergence (A, y);
  check_divergence (A, y);
  check_large_y (A, y);
  check_threshold (A, y);
  check_step ();
  check_scale ();
  finish_tests ();
endfunction

## The value of a name in an option list, or the default.
function v = value_of (opts, name, default)
  v = default;
  for i = 1:2:numel (opts)
    if (strcmpi (opts{i}, name))
      v = opts{i+1};
    endif
  endfor
endfunction

## A, y, the mask and the starting values, and every array sharing data with
## them (plain copies, X0(:,:), reshape, the transpose of a vector), keep
## their bits, signed zeros and NaN included; a literal start inside a
## function gives the same result call after call.
function check_inputs_unchanged (A, y, mask, x0, e0)
  [M, N] = size (A);  K = columns (y);
  x0(1) = -0;  e0(2) = -0;  y(3) = -0;
  keep = cellfun (@unshared, {A, y, mask, x0, e0}, "uniformoutput", false);
  A_alias = A;  y_alias = y;  x0_alias = x0;  e0_alias = e0;
  x0_view = x0(:,:);  e0_view = reshape (e0, M * K, 1);
  [x, e] = ovra (A, y, "Lambda1", 0.05, "Count", 2, "X0", x0, "E0", e0,
                 "Mask", mask, "MaxIter", 20);
  now = {A, y, mask, x0, e0};
  names = {"A", "y", "Mask", "X0", "E0"};
  for i = 1:numel (now)
    check (same_bits (now{i}, keep{i}), sprintf ("%s keeps its bits", names{i}));
  endfor
  check (same_bits (A_alias, keep{1}) && same_bits (y_alias, keep{2})
         && same_bits (x0_alias, keep{4}) && same_bits (e0_alias, keep{5})
         && same_bits (x0_view, keep{4}) && same_bits (e0_view, keep{5}(:)),
         "copies sharing the inputs' data keep their bits");
  check (! same_bits (x, x0) && ! same_bits (e, e0), "x and e are the result");

  ## One signal: the starting values are vectors, and their transposes share
  ## their data.
  x1 = x0(:,1);  e1 = e0(:,1);  x1t = x1.';  e1t = e1';
  x1_keep = unshared (x1);  e1_keep = unshared (e1);
  ovra (A, y(:,1), "Lambda1", 0.05, "Count", 1, "X0", x1, "E0", e1, "MaxIter", 20);
  check (same_bits (x1, x1_keep) && same_bits (e1, e1_keep)
         && same_bits (x1t, x1_keep.') && same_bits (e1t, e1_keep.'),
         "vector starts and their transposes keep their bits");

  ## A literal start inside a function, called three times.
  runs = cell (1, 3);
  for r = 1:3
    [xr, er] = literal_start ();
    runs{r} = [xr, er];
  endfor
  check (same_bits (runs{1}, [1.5, 0; 1.25, 2.25]) && same_bits (runs{1}, runs{2})
         && same_bits (runs{1}, runs{3}),
         "a literal start gives the same result on three calls");

  ## A 1x1 problem: e is a scalar and still receives the result.
  [x, e] = ovra (2, 3, "Lambda1", 0, "Count", 1, "Step", 0.1, "MaxIter", 1);
  check (same_bits ([x, e], [0.1 * 6, 0.1 * 3]), "a 1x1 problem gives x and e");
endfunction

## Starts from literals written in the code.
function [x, e] = literal_start ()
  [x, e] = ovra (eye (2), [3; 4], "Lambda1", 1, "Count", 1, "Step", 0.5,
                 "MaxIter", 2, "X0", [0; 0], "E0", [0; 0], "Method", "plain");
endfunction

## Every refusal: its identifier, one line starting "ovra: ", and the words
## that name what was wrong.
function check_refusals (A, y, y_full, mask, x0, e0)
  [M, N] = size (A);  K = columns (y);
  ok = {"Lambda1", 0.1, "Count", 1};
  y0 = y;  y0(isnan (y)) = 0;
  lmax = max (abs (reshape (A' * y0, [], 1)));
  A_nan = A;  A_nan(2,3) = NaN;
  A_inf = A;  A_inf(4,1) = -Inf;
  y_inf = y;  y_inf(5,2) = Inf;
  x0_nan = x0;  x0_nan(2,1) = NaN;
  cases = {
    "no inputs",           {},                                "notEnoughInputs", "A and y are required"
    "A alone",             {A},                               "notEnoughInputs", "A and y are required"
    "A a cell",            {{A}, y, ok{:}},                   "badInput",      "A must be a real numeric matrix"
    "A complex",           {A + 1i, y, ok{:}},                "badInput",      "it is a 7x5 complex double"
    "A three-dimensional", {ones(2, 2, 2), y, ok{:}},         "badInput",      "A must be"
    "y empty",             {A, [], ok{:}},                    "badInput",      "y must be a real numeric matrix with at least one entry"
    "y text",              {A, "abc", ok{:}},                 "badInput",      "y must be"
    "rows of y",           {A, y(1:6,:), ok{:}},              "badSize",       "A is 7x5 and y is 6x3"
    "name not text",       {A, y, 3, 4},                      "unknownOption", "input 3 must be an option name"
    "name a cell",         {A, y, ok{:}, {"Step"}, 1},        "unknownOption", "input 7 must be an option name"
    "unknown name",        {A, y, ok{:}, "Lamda1", 1},        "unknownOption", "unknown option 'Lamda1'; the options are Lambda1, Threshold"
    "name with a NUL",     {A, y, ok{:}, ["Step" char(0) "x"], 1}, "unknownOption", "unknown option 'Step"
    "approach by name",    {A, y, ok{:}, "Approach", "mtrem"}, "unknownOption", "unknown option 'Approach'"
    "missing value",       {A, y, "Lambda1", 0.1, "Count"},   "missingValue",  "option 'Count' has no value"
    "both rules",          {A, y, ok{:}, "Threshold", 1},     "ruleChoice",    "either 'Count' or 'Threshold'"
    "no rule",             {A, y, "Lambda1", 0.1},            "ruleChoice",    "give the rule on e"
    "no Lambda1",          {A, y, "Count", 1},                "missingLambda1", sprintf("= %.6g here", lmax)
    "Lambda1 NaN",         {A, y, "Lambda1", NaN, "Count", 1}, "badValue",     "'Lambda1' must be a finite real number >= 0; it is NaN"
    "Lambda1 Inf",         {A, y, "Lambda1", Inf, "Count", 1}, "badValue",     "'Lambda1' must be a finite"
    "Lambda1 negative",    {A, y, "Lambda1", -1, "Count", 1}, "badValue",      "'Lambda1' must be a finite"
    "Lambda1 1x2",         {A, y, "Lambda1", [1, 2], "Count", 1}, "badSize",   "one value per column of y (1-by-3); it is a 1x2 double"
    "Lambda1 row NaN",     {A, y, "Lambda1", [1, NaN, 1], "Count", 1}, "badValue", "'Lambda1' must hold finite real numbers >= 0; it holds NaN"
    "Lambda1 row negative", {A, y, "Lambda1", [1; -1; 1], "Count", 1}, "badValue", "it holds -1"
    "Weights negative",    {A, y, ok{:}, "Weights", [1; 1; -2; 1; 1]}, "badValue", "'Weights' must hold finite real numbers >= 0; it holds -2"
    "Weights NaN",         {A, y, ok{:}, "Weights", [1; NaN; 1; 1; 1]}, "badValue", "it holds NaN"
    "Weights Inf",         {A, y, ok{:}, "Weights", [1; Inf; 1; 1; 1]}, "badValue", "it holds Inf"
    "Weights length",      {A, y, ok{:}, "Weights", ones(4, 1)}, "badSize",    "'Weights' is 4x1 but must be N-by-1 = 5x1"
    "Weights matrix",      {A, y, ok{:}, "Weights", ones(5, 2)}, "badSize",    "'Weights' is 5x2 but must be"
    "Weights text",        {A, y, ok{:}, "Weights", "abcde"}, "badValue",      "'Weights' must be a real numeric vector"
    "NonNegative 2",       {A, y, ok{:}, "NonNegative", 2},   "badValue",      "'NonNegative' must be true, false, 1 or 0; it is 2"
    "SumToOne text",       {A, y, ok{:}, "SumToOne", "yes"},  "badValue",      "'SumToOne' must be true, false, 1 or 0"
    "SumToOne, N = 0",     {zeros(7, 0), y, "SumToOne", true, "Count", 1}, "badInput", "A must be a real numeric matrix with at least one entry"
    "Step zero",           {A, y, ok{:}, "Step", 0},          "badValue",      "'Step' must be a finite real number > 0"
    "Step Inf",            {A, y, ok{:}, "Step", Inf},        "badValue",      "'Step' must be a finite"
    "Step NaN",            {A, y, ok{:}, "Step", NaN},        "badValue",      "'Step' must be a finite"
    "Count fraction",      {A, y, "Lambda1", 0.1, "Count", 1.5}, "badValue",   "'Count' must hold whole numbers >= 0; it holds 1.5"
    "Count negative",      {A, y, "Lambda1", 0.1, "Count", [1, -1, 1]}, "badValue", "it holds -1"
    "Count Inf",           {A, y, "Lambda1", 0.1, "Count", Inf}, "badValue",   "'Count' must hold whole numbers"
    "Count 1x2",           {A, y, "Lambda1", 0.1, "Count", [1, 2]}, "badSize", "one value per column of y (1-by-3); it is a 1x2 double"
    "Count text",          {A, y, "Lambda1", 0.1, "Count", "2"}, "badSize",    "'Count' must be a real scalar"
    "Threshold NaN",       {A, y, "Lambda1", 0.1, "Threshold", NaN}, "badValue", "'Threshold' must hold real numbers >= 0"
    "Threshold negative",  {A, y, "Lambda1", 0.1, "Threshold", -1}, "badValue", "it holds -1"
    "Threshold 2x2",       {A, y, "Lambda1", 0.1, "Threshold", ones(2)}, "badSize", "'Threshold' must be a real scalar"
    "Threshold complex",   {A, y, "Lambda1", 0.1, "Threshold", 1i}, "badValue", "'Threshold' must hold real numbers; it is a 1x1 complex double"
    "Count complex",       {A, y, "Lambda1", 0.1, "Count", [1, 1i, 1]}, "badValue", "'Count' must hold real numbers"
    "ResidualCut negative", {A, y, "Lambda1", 0.1, "ResidualCut", -1}, "badValue", "'ResidualCut' must hold real numbers >= 0; it holds -1"
    "ResidualCut 1x2",     {A, y, "Lambda1", 0.1, "ResidualCut", [1, 2]}, "badSize", "'ResidualCut' must be a real scalar"
    "Count and ResidualCut", {A, y, ok{:}, "ResidualCut", 1}, "ruleChoice",   "only one of them"
    "Method unknown",      {A, y, ok{:}, "Method", "fast"},   "badValue",      "'Method' must be 'accelerated' or 'plain'; it is the text 'fast'"
    "Method a number",     {A, y, ok{:}, "Method", 1},        "badValue",      "'Method' must be"
    "Method with a NUL",   {A, y, ok{:}, "Method", ["plain" char(0) "zz"]}, "badValue", "'Method' must be 'accelerated' or 'plain'"
    "Start unknown",       {A, y, ok{:}, "Start", "warm"},    "badValue",      "'Start' must be 'zero', 'lasso' or 'staged'; it is the text 'warm'"
    "RelTol negative",     {A, y, ok{:}, "RelTol", -1e-8},    "badValue",      "'RelTol' must be a real number >= 0; it is -1e-08"
    "RelTol NaN",          {A, y, ok{:}, "RelTol", NaN},      "badValue",      "'RelTol' must be a real number >= 0; it is NaN"
    "RelTol 1x2",          {A, y, ok{:}, "RelTol", [0, 0]},   "badValue",      "it is a 1x2 double"
    "Mask size",           {A, y, ok{:}, "Mask", mask(1:5,:)}, "badSize",      "'Mask' is 5x3 but must be M-by-K = 7x3"
    "Mask values",         {A, y, ok{:}, "Mask", 2 * mask},   "badValue",      "'Mask' must be logical or hold only 0 and 1; it holds 2"
    "Mask NaN",            {A, y, ok{:}, "Mask", NaN(M, K)},  "badValue",      "it holds NaN"
    "Mask cell",           {A, y, ok{:}, "Mask", {mask}},     "badValue",      "'Mask' must be logical"
    "Mask ''",             {A, y, ok{:}, "Mask", ""},         "badValue",      "'Mask' must be logical"
    "Mask {}",             {A, y, ok{:}, "Mask", {}},         "badValue",      "'Mask' must be logical"
    "Mask struct([])",     {A, y, ok{:}, "Mask", struct([])}, "badValue",      "'Mask' must be logical"
    "Mask 0xK",            {A, y, ok{:}, "Mask", false(0, K)}, "badSize",      "'Mask' is 0x3 but must be"
    "MaxIter fraction",    {A, y, ok{:}, "MaxIter", 2.5},     "badValue",      "'MaxIter' must be a whole number from 0 to 2147483647; it is 2.5"
    "MaxIter negative",    {A, y, ok{:}, "MaxIter", -1},      "badValue",      "'MaxIter' must be"
    "MaxIter Inf",         {A, y, ok{:}, "MaxIter", Inf},     "badValue",      "it is Inf"
    "MaxIter 2^31",        {A, y, ok{:}, "MaxIter", 2^31},    "badValue",      "from 0 to 2147483647; it is 2147483648."
    "Tol NaN",             {A, y, ok{:}, "Tol", NaN},         "badValue",      "'Tol' must be a real number (not NaN)"
    "Tol text",            {A, y, ok{:}, "Tol", "0"},         "badValue",      "'Tol' must be"
    "Verbose 2",           {A, y, ok{:}, "Verbose", 2},       "badValue",      "'Verbose' must be true, false, 1 or 0; it is 2"
    "Verbose text",        {A, y, ok{:}, "Verbose", "yes"},   "badValue",      "it is the text 'yes'"
    "X0 size",             {A, y, ok{:}, "X0", x0(:,1:2)},    "badSize",       "'X0' is 5x2 but must be N-by-K (columns of A by columns of y) = 5x3"
    "E0 size",             {A, y, ok{:}, "E0", e0'},          "badSize",       "'E0' is 3x7 but must be M-by-K (the size of y) = 7x3"
    "X0 complex",          {A, y, ok{:}, "X0", x0 * 1i},      "badValue",      "'X0' must be a real numeric matrix"
    "X0 NaN",              {A, y, ok{:}, "X0", x0_nan},       "nonFinite",     "X0(2,1) is NaN; 'X0' must hold finite numbers"
    "NaN in A",            {A_nan, y, ok{:}},                 "nonFinite",     "A(2,3) is NaN; A must hold finite numbers"
    "Inf in A",            {A_inf, y, ok{:}},                 "nonFinite",     "A(4,1) is -Inf"
    "norm(A) overflows",   {1e308 * ones(M, N), y, ok{:}},    "badValue",      "A is too large in scale: norm(A) overflows"
    "y's fval overflows",  {A, 1e160 * y, ok{:}},             "badValue",      "y is too large in scale: the norm of its entries in the fit is about 4.25e+160,"
    "so by blocks, plain", {A, 1e160 * y_full, ok{:}, "BlockSize", 1, "Method", "plain"}, "badValue", "y is too large in scale"
    "NaN under a mask",    {A, y, ok{:}, "Mask", true(M, K)}, "nonFinite",     "y(2,1) is NaN and the mask includes it; leave it out with the Mask"
    "NaN under [] mask",   {A, y, ok{:}, "Mask", []},         "nonFinite",     "y(2,1) is NaN and the mask includes it"
    "Inf in y",            {A, y_inf, ok{:}},                 "nonFinite",     "y(5,2) is Inf and the mask includes it"
  };
  for c = 1:rows (cases)
    [desc, args, id, words] = cases{c,:};
    try
      ovra (args{:});
      check (false, sprintf ("%s: no error, expected ovra:%s", desc, id));
    catch err
      ok_id = strcmp (err.identifier, ["ovra:" id]);
      ok_text = (strncmp (err.message, "ovra: ", 6) && ! any (err.message == "\n")
                 && ! isempty (strfind (err.message, words)));
      check (ok_id && ok_text, sprintf ("%s: got %s \"%s\", expected ovra:%s with \"%s\"",
                                        desc, err.identifier, err.message, id, words));
    end_try_catch
  endfor
  ## The Lambda1 of the message is the value at which x leaves zero.
  [x, ~] = ovra (A, y, "Lambda1", lmax * 1.000001, "Count", 1, "Start", "zero", "MaxIter", 1);
  [x2, ~] = ovra (A, y, "Lambda1", lmax * 0.999999, "Count", 1, "Start", "zero", "MaxIter", 1);
  check (! any (x(:)) && any (x2(:)), "x leaves zero just below the Lambda1 of the message");
endfunction

## info against runs whose length is known: the first iteration below Tol
## ends the run, MaxIter ends it otherwise, MaxIter 0 runs none (the plain
## iteration, whose fval here falls with every iteration).
function check_info (A, y, x0, e0)
  [M, N] = size (A);  K = columns (y);
  run = @(varargin) ovra (A, y, "Lambda1", 0.02, "Count", 1, "Step", 0.02,
                          "X0", x0, "E0", e0, "Method", "plain", "RelTol", 0,
                          varargin{:});
  fvals = zeros (1, 12);
  for k = 1:12
    [~, ~, info] = run ("MaxIter", k);
    fvals(k) = info.fval;
  endfor
  check (all (diff (fvals) < 0), "the fixture's fval falls with every iteration");
  tol = (fvals(8) + fvals(9)) / 2;
  [x9, e9] = run ("MaxIter", 9);
  [x, e, info] = run ("MaxIter", 1000, "Tol", tol);
  check (info.iterations == 9 && strcmp (info.stopped, "tol")
         && same_bits (info.fval, fvals(9)) && same_bits (x, x9) && same_bits (e, e9),
         sprintf ("Tol between iterations 8 and 9 stops after 9: %d, %s",
                  info.iterations, info.stopped));
  [~, ~, info] = run ("MaxIter", 9, "Tol", tol);
  check (info.iterations == 9 && strcmp (info.stopped, "tol"),
         "Tol reached in the last iteration allowed: stopped on tol");
  [~, ~, info] = run ("MaxIter", 7, "Tol", tol);
  check (info.iterations == 7 && strcmp (info.stopped, "maxiter")
         && same_bits (info.fval, fvals(7)), "MaxIter 7 before Tol: stopped on maxiter");
  [~, ~, info] = run ("MaxIter", 5);
  check (info.iterations == 5 && strcmp (info.stopped, "maxiter"), "Tol 0 runs MaxIter");
  [x, e, info] = run ("MaxIter", 0, "Tol", Inf);
  r = y - A * x0 - e0;
  check (info.iterations == 0 && strcmp (info.stopped, "maxiter")
         && same_bits (x, x0) && same_bits (e, e0)
         && abs (info.fval - 0.5 * sum (r(:) .^ 2)) <= 1e-12 * info.fval,
         "MaxIter 0 runs none and gives the data term of the start");
  t0 = tic ();
  [~, ~, info] = run ("MaxIter", 50);
  outside = toc (t0);
  check (info.seconds >= 0 && info.seconds <= outside,
         sprintf ("info.seconds %g within the call's %g s", info.seconds, outside));
  check (isequal (sort (fieldnames (info)), sort ({"iterations"; "fval"; "objective";
                                                   "stopped"; "restarts"; "relchange";
                                                   "method"; "step"; "scale"; "lambda2"; "start";
                                                   "blocksize"; "blocks"; "threads"; "seconds"; "gap";
                                                   "worstgap"; "fixedpoint"; "supportchanged";
                                                   "certified"; "supportmoves"})),
         "info has exactly its twenty-one fields");
  [~, ~, none] = run ("MaxIter", 0);
  check (isnan (none.relchange) && none.restarts == 0,
         "MaxIter 0: no relative change, no restarts");
endfunction

## The stop on convergence, for both methods and rules: the run ends after
## the first iteration whose relative change of F lies below RelTol (the
## same run one iteration shorter has a larger change and gives the
## returned point of that length); the accelerated method ends lower than
## the plain one in as many iterations, and its restarts are counted.
function check_convergence (A, y)
  for rule = {{"Count", 2}, {"Threshold", 0.05}}
    for method = {"accelerated", "plain"}
      run = @(varargin) ovra (A, y, "Lambda1", 0.05, rule{1}{:}, "Method", method{1},
                              "GapTol", 0, "Start", "zero", varargin{:});
      [x, e, info] = run ("RelTol", 1e-6);
      [xs, es, short] = run ("RelTol", 0, "MaxIter", info.iterations - 1);
      [xl, el, same] = run ("RelTol", 0, "MaxIter", info.iterations);
      desc = sprintf ("%s, %s", rule{1}{1}, method{1});
      check (strcmp (info.stopped, "reltol") && info.relchange < 1e-6
             && short.relchange >= 1e-6 && strcmp (short.stopped, "maxiter"),
             sprintf ("%s: RelTol ends the run at the first small change (%d iterations, %g; before %g)",
                      desc, info.iterations, info.relchange, short.relchange));
      check (same_bits (x, xl) && same_bits (e, el) && same_bits (info.relchange, same.relchange)
             && same_bits (info.objective, same.objective),
             sprintf ("%s: the converged run is the run of as many iterations", desc));
      check (same.objective <= short.objective,
             sprintf ("%s: F does not rise in the last iteration", desc));
      outcome.(method{1}) = info;
    endfor
    [~, ~, plain] = ovra (A, y, "Lambda1", 0.05, rule{1}{:}, "Method", "plain", "RelTol", 0,
                          "MaxIter", outcome.accelerated.iterations);
    check (outcome.accelerated.objective <= plain.objective && plain.restarts == 0,
           sprintf ("%s: accelerated F %.17g at or below plain %.17g in as many iterations",
                    rule{1}{1}, outcome.accelerated.objective, plain.objective));
  endfor
  ## A problem whose momentum overshoots: restarts are made and counted.
  randn ("state", 45);
  B = randn (60, 30) / sqrt (60);
  Y = B * (randn (30, 5) .* (rand (30, 5) < 0.3)) + 0.01 * randn (60, 5);
  [~, ~, info] = ovra (B, Y, "Lambda1", 0.01, "Count", 3, "RelTol", 1e-10, "GapTol", 0);
  check (info.restarts > 0 && info.restarts < info.iterations
         && any (strcmp (info.stopped, {"converged", "reltol"})),
         sprintf ("restarts counted: %d of %d iterations", info.restarts, info.iterations));
endfunction

## A step far too large: the run stops as diverged, returns the point of
## the least F seen, the start's included (from zeros, F is no larger than
## the start's), and warns with ovra:diverged, naming a smaller 'Step'.
function check_divergence (A, y)
  mi = 1 / (norm (A)^2 + 1);
  for method = {"accelerated", "plain"}
    for rule = {{"Count", 2}, {"Threshold", 0.05}}
      lastwarn ("");
      [x, e, info] = ovra (A, y, "Lambda1", 0.05, rule{1}{:}, "Step", 10 * mi,
                           "Method", method{1}, "RelTol", 0, "MaxIter", 5000);
      [msg, id] = lastwarn ();
      desc = sprintf ("%s, %s", method{1}, rule{1}{1});
      check (strcmp (info.stopped, "diverged") && info.iterations < 5000
             && all (isfinite ([x(:); e(:)])) && isfinite (info.objective),
             sprintf ("%s: a step 10 times too large stops as diverged with a finite point (%s, %d)",
                      desc, info.stopped, info.iterations));
      F0 = 0.5 * sum (y(! isnan (y)) .^ 2);
      check (info.objective <= F0 * (1 + 1e-12),
             sprintf ("%s: the point returned has F %.6g, the start %.6g", desc,
                      info.objective, F0));
      check (strcmp (id, "ovra:diverged") && ! isempty (strfind (msg, "smaller 'Step'"))
             && strncmp (msg, "ovra: ", 6),
             sprintf ("%s: the warning ovra:diverged names a smaller Step: %s", desc, msg));
    endfor
  endfor
  lastwarn ("");
  [~, ~, info] = ovra (A, y, "Lambda1", 0.05, "Count", 2);
  check (isempty (lastwarn ()) && ! strcmp (info.stopped, "diverged"),
         "the default step neither diverges nor warns");
endfunction

## y at the largest power-of-two scale below the one ovra refuses (where
## half its sum of squares would overflow): the run of y at unit scale,
## scaled bit for bit, for both methods, and neither diverged nor refused.
function check_large_y (A, y)
  c = 2 ^ floor (log2 (sqrt (realmax) / 2 / norm (y(! isnan (y)))));
  for method = {"accelerated", "plain"}
    common = {"Count", 2, "Method", method{1}, "MaxIter", 3000};
    [x1, e1, info1] = ovra (A, y, "Lambda1", 0.05, common{:});
    [x, e, info] = ovra (A, c * y, "Lambda1", 0.05 * c, common{:});
    check (same_bits (x, c * x1) && same_bits (e, c * e1) && strcmp (info.stopped, info1.stopped)
           && info.iterations == info1.iterations && same_bits (info.objective, c^2 * info1.objective)
           && ! strcmp (info.stopped, "diverged"),
           sprintf ("%s: y scaled by 2^%d gives x and e scaled by it (%s after %d)", method{1},
                    log2 (c), info.stopped, info.iterations));
  endfor
endfunction

## The threshold as passed on: the solver's threshold sqrt(2*mi*lambda2) is
## the value given or just below it, never above, so an entry of that
## magnitude stays in e; 'ResidualCut' is the threshold Step*cut.
function check_threshold (A, y)
  ## The entry 3.788... of e + mi*r is the threshold itself and stays.
  [x, e] = ovra (1, 37.881640229975034, "Lambda1", 0, "Threshold", 3.7881640229975035,
                 "Step", 0.1, "MaxIter", 1);
  check (e == 3.7881640229975035 && x == e,
         sprintf ("an entry equal to the threshold stays in e (e = %.17g)", e));
  ## A sweep of thresholds and steps, one per column.
  rand ("state", 47);
  K = 20000;
  T = 10 .^ (8 * rand (1, K) - 4) .* (1 + rand (1, K));
  for step = [0.1, 1 / 3, 0.7, 1e-3 * pi]
    [~, ~, info] = ovra (1, ones (1, K), "Lambda1", 0, "Threshold", T, "Step", step,
                         "MaxIter", 0);
    t = sqrt (2 * step * info.lambda2);
    check (all (t <= T) && all (t >= T .* (1 - 4 * eps)),
           sprintf ("step %g: the threshold is T or within 4 ulp below (%d above, %d lower)",
                    step, nnz (t > T), nnz (t < T .* (1 - 4 * eps))));
  endfor
  ## 'ResidualCut' c: exactly the run of 'Threshold' sqrt(Step)*c, whose
  ## lambda2 is c^2/2; at the end every entry outside e has a residual
  ## below c/sqrt(Step), and every entry in e fits y and is at least
  ## sqrt(Step)*c.
  [M, N] = size (A);
  y0 = y;  y0(isnan (y)) = 0;
  [x1, e1, i1] = ovra (A, y, "Lambda1", 0.05, "ResidualCut", 0.8, "RelTol", 0, "GapTol", 0, "MaxIter", 20000);
  [x2, e2, i2] = ovra (A, y, "Lambda1", 0.05, "Threshold", 0.8 * sqrt (i1.step), "RelTol", 0,
                       "GapTol", 0, "MaxIter", 20000);
  check (same_bits (x1, x2) && same_bits (e1, e2) && same_bits (i1.lambda2, i2.lambda2)
         && abs (i1.lambda2 - 0.8^2 / 2) <= 1e-15,
         "ResidualCut c is the threshold sqrt(Step)*c, lambda2 = c^2/2");
  res = abs (y0 - A * x1);
  kept = e1 != 0;
  observed = ! isnan (y);
  check (any (kept(:)) && all (abs (e1(kept)) >= 0.8 * sqrt (i1.step))
         && max (abs (res(kept) - abs (e1(kept)))) < 1e-6
         && all (res(! kept & observed) < 0.8 / sqrt (i1.step)),
         "ResidualCut: residuals outside e below cut/sqrt(Step), entries of e fit y and reach sqrt(Step)*cut");
endfunction

## The default step against 1/(norm(A)^2 + 1) by the true norm: never above
## it and at most about 2% below, for matrices that make the estimate hard.
function check_step ()
  randn ("state", 43);
  n = 150;
  [q1, ~] = qr (randn (n));  [q2, ~] = qr (randn (n));
  mats = {
    "Gaussian 200x80",          randn(200, 80)
    "Gaussian 60x300",          randn(60, 300) / 10
    "flat spectrum 150x150",    q1 * diag(linspace(1, 0.001, n)) * q2'
    "two equal top values",     q1 * diag([1, 1, linspace(0.999, 0, n - 2)]) * q2'
    "rank one, ones 120x80",    ones(120, 80)
    "rank one, signs 100x60",   repmat([1, -1], 100, 30)
    "one large column",         [randn(80, 69), 50 * randn(80, 1)]
    "entries of mean 1",        1 + randn(90, 120)
    "diagonal over 8 decades",  diag(logspace(0, -8, 80))
    "scale 1e-150",             1e-150 * randn(70, 60)
    "scale 1e140",              1e140 * randn(70, 60)
    "4x3",                      randn(4, 3)
    "row 1x70",                 randn(1, 70)
    "column 90x1",              randn(90, 1)
    "zeros",                    zeros(5, 3)
  };
  for c = 1:rows (mats)
    A = mats{c,2};
    [~, ~, info] = ovra (A, ones (rows (A), 1), "Lambda1", 0, "Count", 0, "MaxIter", 0);
    n = norm (A);
    if (n == 0)
      check (info.scale == 1 && info.step == 1, sprintf ("%s: no scale, step 1", mats{c,1}));
      continue;
    endif
    ## e steps by 0.45 and x by at most 0.9/norm(A)^2, where every plain
    ## step lowers F, and at most about 2% less.
    share = info.step * (n / info.scale)^2;
    check (info.step == 0.45 && share <= 0.9 && share >= 0.9 / 1.0101^2,
           sprintf ("%s: scale %.17g against norm(A) = %.17g", mats{c,1}, info.scale, n));
    if (min (size (A)) <= 50)
      check (share >= 0.9 * (1 - 1e-10),
             sprintf ("%s: the whole space gives the norm itself", mats{c,1}));
    endif
  endfor
  ## The same A always gives the same step.
  A = mats{1,2};
  [~, ~, i1] = ovra (A, ones (200, 1), "Lambda1", 0, "Count", 0, "MaxIter", 0);
  [~, ~, i2] = ovra (A, ones (200, 1), "Lambda1", 0, "Count", 0, "MaxIter", 0);
  check (same_bits (i1.scale, i2.scale), "the default scale is the same on every call");
endfunction

## Without a 'Step' the answer does not depend on the units of A: c*A with
## Lambda1*c gives x/c, the same e, iterations and stop, for each rule and
## start.
function check_scale ()
  j = outlier_job ("gauss");
  rules = {{"Count", sum(j.out, 1)}, {"ResidualCut", 0.03, "Start", "lasso"}, {"Threshold", 0.02}};
  for r = 1:numel (rules)
    [x1, e1, i1] = ovra (j.A, j.Y, "Lambda1", 0.01 * j.lmax, rules{r}{:});
    for c = [1e-3, 1e3]
      [x, e, info] = ovra (c * j.A, j.Y, "Lambda1", c * 0.01 * j.lmax, rules{r}{:});
      ## Up to the rounding of A's scale, which a run of a few hundred
      ## iterations under the keep-m rule carries to about 1e-8.
      check (norm (x * c - x1, "fro") <= 1e-6 * norm (x1, "fro")
             && norm (e - e1, "fro") <= 1e-6 * norm (e1, "fro") && any (e1(:))
             && info.iterations == i1.iterations && strcmp (info.stopped, i1.stopped),
             sprintf ("%s, A times %g: x*c and e as for A (%d and %d iterations)", rules{r}{1}, c,
                      info.iterations, i1.iterations));
    endfor
  endfor
  ## A count at the included entries of a column warns.
  lastwarn ("");
  y = [[1; 2; NaN(6, 1)], (1:8)'];
  quiet = warning ("off", "ovra:notConverged");
  ovra (eye (8), y, "Lambda1", 0, "Count", 2, "MaxIter", 1);
  warning (quiet);
  [msg, id] = lastwarn ();
  check (strcmp (id, "ovra:countAboveRows") && ! isempty (strfind (msg, "column 1 of y, which has 2 included")),
         sprintf ("a count of 2 on 2 included entries warns: %s", msg));
endfunction
