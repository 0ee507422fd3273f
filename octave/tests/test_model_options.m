## ovra_mex's modelling fields (nonnegative, sumtoone, weights, lambda1 per
## column) against the vectorised reference, on both methods, both rules
## and both schedules (the whole arrays, and by column blocks where the
## benchmark's helper can set OpenBLAS's count), their certificate against
## the reference certificate; the same bits for any thread count; a column
## already on the simplex keeps its bits; the gap bounds the true excess of
## F on problems solved in closed form; the refusals, which leave x and e as
## they were; ovra's options as passed on, by blocks too, its warning and
## its certified stop.

function test_model_options ()
  start_tests ();
  rtol = 1e-12;
  old = getenv ("OVRA_NUM_THREADS");
  unwind_protect
    ## Small problems on the whole arrays, one thread.
    setenv ("OVRA_NUM_THREADS", "1");
    compare_table (30, 12, 6, rtol, "whole arrays");
    ## Many columns on several threads: by blocks, where the BLAS's count
    ## can be set to 4 (four or more threads then go by blocks).
    if (exist ("ovra_bench_mex") == 3 && ovra_bench_mex ("threads", 0) > 0)
      count = ovra_bench_mex ("threads", 0);
      ovra_bench_mex ("threads", 4);
      unwind_protect
        setenv ("OVRA_NUM_THREADS", "4");
        compare_table (20, 8, 4096, rtol, "by blocks");
        same_bits_for_threads (20, 8, 4096, {"4", "7", "16"}, "by blocks");
      unwind_protect_cleanup
        ovra_bench_mex ("threads", count);
      end_unwind_protect
    else
      printf ("test_model_options: OpenBLAS cannot be told its thread count here; no run by blocks\n");
    endif
    ## The whole arrays shared among threads: large enough for them, and too
    ## few columns (4 blocks) ever to go by blocks.
    same_bits_for_threads (2000, 40, 100, {"1", "3", "16"}, "whole arrays");
    on_simplex_keeps_bits ();
    gap_bounds_excess ();
    refusals ();
    ovra_options ();
    unmixing_example ();
  unwind_protect_cleanup
    setenv ("OVRA_NUM_THREADS", old);
  end_unwind_protect
  finish_tests ();
endfunction

## The options of the table: a name, the settings fields beyond the method,
## and whether lambda1 is a row.
function c = option_cases (N, K)
  w = linspace(0, 2, N)';
  w(3) = 0;
  row = linspace(0.02, 0.2, K);
  c = {"nonnegative",              struct("nonnegative", true),            []
       "weights",                  struct("weights", w),                   []
       "lambda1 a row",            struct(),                               row
       "nonnegative, weights, row", struct("nonnegative", true, "weights", w), row
       "sumtoone",                 struct("sumtoone", true),               []
       "sumtoone, weights, row",   struct("sumtoone", true, "weights", w), row};
endfunction

## Every option on both methods and both rules against the reference.
function compare_table (M, N, K, rtol, where)
  cases = option_cases (N, K);
  for appr = {"mterm", "hard"}
    [A, y, ind, mi, l2] = masked_problem (M, N, K, appr{1}, 7, 2);
    for c = 1:rows (cases)
      [name, fields, row] = cases{c,:};
      x0 = zeros (N, K);
      if (isfield (fields, "sumtoone"))
        x0(1,:) = 1;
      endif
      for method = {"plain", "accelerated"}
        settings = fields;
        settings.method = method{1};
        settings.reltol = 0;
        lambda1 = 0.05;
        if (! isempty (row))
          settings.lambda1 = row;
          lambda1 = row;
        endif
        x = unshared (x0);  e = zeros (M, K);
        [~, sp] = ovra_mex (A, y, x, e, ind, 0.05, l2, 40, 0, appr{1}, mi, false, settings);
        yr = y;  yr(! ind) = 0;
        [xr, er, sr] = ovra_reference_model (A, yr, x0, zeros (M, K), ind, lambda1, l2, 40,
                                             0, appr{1}, mi, settings);
        dx = norm (xr - x, "fro") / max (norm (xr, "fro"), realmin);
        de = norm (er - e, "fro") / max (norm (er, "fro"), realmin);
        check (dx <= rtol && de <= rtol && isequal (sp([1, 4, 6]), sr([1, 4, 6]))
               && abs (sp(3) - sr(3)) <= rtol * abs (sr(3)),
               sprintf ("%s, %s, %s, %s: against the reference %g (x), %g (e), stats %s and %s",
                        where, appr{1}, method{1}, name, dx, de, mat2str (sp, 6),
                        mat2str (sr, 6)));
        ## The certificate of the point returned against the reference's, to
        ## 1e-10 relative or 1e-14 of F (gaps near rounding); the worst
        ## column's ratio too, unless that column's F is itself rounding (a
        ## column fitted exactly).
        c = ovra_certificate_model (A, yr, x, e, ind, lambda1, l2, appr{1}, mi, fields);
        near = @(a, b) abs (a - b) <= 1e-10 * abs (b) + 1e-14;
        [~, at] = max (c.gaps ./ c.objectives);
        fitted = c.objectives(at) <= 1e-12 * max (c.objectives);
        check (near (sp(8), c.gap) && (near (sp(9), c.worst) || fitted) && c.gap < 1,
               sprintf ("%s, %s, %s, %s: gap %g and worst %g, the reference's %g and %g",
                        where, appr{1}, method{1}, name, sp(8), sp(9), c.gap, c.worst));
        if (isfield (fields, "sumtoone"))
          check (all (x(:) >= 0) && max (abs (sum (x, 1) - 1)) <= 4 * eps * N,
                 sprintf ("%s, %s, %s, %s: columns on the simplex", where, appr{1},
                          method{1}, name));
        elseif (isfield (fields, "nonnegative"))
          check (all (x(:) >= 0) && ! any (signbit (x(:))),
                 sprintf ("%s, %s, %s, %s: x >= 0, no -0", where, appr{1}, method{1}, name));
        endif
      endfor
    endfor
  endfor
endfunction

## Each option at several thread counts gives the bits of the first.
function same_bits_for_threads (M, N, K, counts, where)
  cases = option_cases (N, K);
  [A, y, ind, mi, l2] = masked_problem (M, N, K, "hard", 11, 2);
  for c = 1:rows (cases)
    [name, fields, row] = cases{c,:};
    settings = fields;
    settings.method = "accelerated";
    settings.reltol = 0;
    if (! isempty (row))
      settings.lambda1 = row;
    endif
    runs = {};
    for t = counts
      setenv ("OVRA_NUM_THREADS", t{1});
      x = zeros (N, K);  e = zeros (M, K);
      [~, st] = ovra_mex (A, y, x, e, ind, 0.05, l2, 30, 0, "hard", mi, false, settings);
      runs(end+1,:) = {x, e, st(1:6)};
    endfor
    for r = 2:rows (runs)
      check (same_bits (runs{r,1}, runs{1,1}) && same_bits (runs{r,2}, runs{1,2})
             && same_bits (runs{r,3}([1:6, 8:end]), runs{1,3}([1:6, 8:end])),
             sprintf ("%s, %s: %s threads give the bits of %s", where, name, counts{r},
                      counts{1}));
    endfor
  endfor
endfunction

## y = A*x0 exactly with x0 on the simplex and e cleared: the step leaves
## every column where it is, bit for bit, on both methods (a -0 entry would
## become +0 in the step's own addition x + mi*0, before the projection).
function on_simplex_keeps_bits ()
  A = [1, 2, 0; 3, -1, 4; 0, 1, 1; 2, 2, -2];
  x0 = [0.25, 1, 0.5; 0.75, 0, 0.125; 0, 0, 0.375];
  y = A * x0;
  for method = {"plain", "accelerated"}
    x = unshared (x0);  e = zeros (4, 3);
    ovra_mex (A, y, x, e, false (0, 0), 0.3, zeros (1, 3), 50, 0, "mterm", 0.03, false,
              struct("method", method{1}, "sumtoone", true));
    check (same_bits (x, x0) && same_bits (e, zeros (4, 3)),
           sprintf ("%s: columns on the simplex keep their bits", method{1}));
  endfor
endfunction

## With 'Count', 0 and A of orthonormal columns, every model's problem is
## solved in closed form: x* = the model's prox of A'*y by Lambda1*w. Along
## both methods' iterates the reported gap times F is at least F - F*, and
## it falls to rounding at the end.
function gap_bounds_excess ()
  randn ("state", 3);
  M = 14;  N = 6;  K = 3;
  A = orth (randn (M, N));
  y = A * randn (N, K) + 0.1 * randn (M, K);
  u = A' * y;
  w = [0; 1; 2; 0.5; 0; 1];
  row = [0.05, 0.3, 1];
  soft = @(v, t) sign (v) .* max (abs (v) - t, 0);
  cases = {
    "nonnegative",               struct("nonnegative", true),  0.2, max(u - 0.2, 0)
    "weights",                   struct("weights", w),         0.2, soft(u, 0.2 * w)
    "lambda1 a row",             struct(),                     row, soft(u, row)
    "nonnegative, weights, row", struct("nonnegative", true, "weights", w), row, max(u - row.*w, 0)
    "sumtoone",                  struct("sumtoone", true),     0,   simplex_of(u)
    "sumtoone, weights, row",    struct("sumtoone", true, "weights", w), row, simplex_of(u - row.*w)
    "nonnegative, Lambda1 0",    struct("nonnegative", true),  0,   max(u, 0)
    "weights, Lambda1 0",        struct("weights", w),         0,   u};
  for c = 1:rows (cases)
    [name, fields, lambda1, x_star] = cases{c,:};
    F_star = objective (A, y, x_star, lambda1, fields);
    for method = {"plain", "accelerated"}
      worst = -Inf;
      for its = [0, 3, 10, 30, 300]
        settings = fields;
        settings.method = method{1};
        settings.reltol = 0;
        if (numel (lambda1) > 1)
          settings.lambda1 = lambda1;
        endif
        x = zeros (N, K);  x(1,:) = 1;  e = zeros (M, K);
        [~, st] = ovra_mex (A, y, x, e, true (M, K), lambda1(1), zeros (1, K), its, 0, "mterm",
                            0.4, false, settings);
        F = objective (A, y, x, lambda1, fields);
        ## The reported gap is relative to F; its bound F - F*, column by column.
        worst = max (worst, (sum (F - F_star) - st(8) * st(3)) / sum (F));
      endfor
      check (worst <= 1e-14 && st(8) <= 1e-13,
             sprintf ("%s, %s: gap*F - (F - F*) >= 0 along the run (worst %g), %g at the end",
                      name, method{1}, worst, st(8)));
    endfor
  endfor
endfunction

## Each column of v onto the simplex, by a sort.
function x = simplex_of (v)
  [N, K] = size (v);
  u = sort (v, 1, "descend");
  shifts = (cumsum (u, 1) - 1) ./ (1:N)';
  x = zeros (N, K);
  for k = 1:K
    tau = shifts(find (u(:,k) > shifts(:,k), 1, "last"), k);
    x(:,k) = max (v(:,k) - tau, 0);
  endfor
endfunction

## F of each column under the model: the data term and the term in x.
function F = objective (A, y, x, lambda1, fields)
  w = ones (rows (x), 1);
  if (isfield (fields, "weights"))
    w = fields.weights;
  endif
  F = 0.5 * sum ((y - A * x) .^ 2, 1);
  if (! isfield (fields, "sumtoone") || isfield (fields, "weights"))
    F = F + lambda1 .* sum (w .* abs (x), 1);
  endif
endfunction

## Each field's one-line refusal; x and e stay as they were.
function refusals ()
  A = [1, 0; 0, 1; 1, 1];  y = [1, 2; 3, 4; 5, 6];
  x = [1, 2; 3, 4];  e = zeros (3, 2);
  x_was = x + 0;  e_was = e + 0;
  bad = {
    struct("nonnegative", 1),              "ovra requires that opts.nonnegative be a logical scalar."
    struct("nonnegative", [true, false]),  "ovra requires that opts.nonnegative be a logical scalar."
    struct("sumtoone", "yes"),             "ovra requires that opts.sumtoone be a logical scalar."
    struct("weights", [1; -1]),            "ovra requires that opts.weights be a double vector of finite values >= 0."
    struct("weights", [1; NaN]),           "ovra requires that opts.weights be a double vector of finite values >= 0."
    struct("weights", [1; Inf]),           "ovra requires that opts.weights be a double vector of finite values >= 0."
    struct("weights", single([1; 1])),    "ovra requires that opts.weights be a double vector of finite values >= 0."
    struct("weights", [1; 1; 1]),          "opts.weights and A have incompatible sizes."
    struct("weights", [1, 1]),             "opts.weights and A have incompatible sizes."
    struct("lambda1", [0.1, -1]),          "ovra requires that opts.lambda1 be a double row of finite values >= 0."
    struct("lambda1", [0.1, NaN]),         "ovra requires that opts.lambda1 be a double row of finite values >= 0."
    struct("lambda1", [0.1; 0.2]),         "opts.lambda1 and y have incompatible sizes."
    struct("lambda1", 0.1),                "opts.lambda1 and y have incompatible sizes."
  };
  for b = 1:rows (bad)
    msg = "";
    try
      ovra_mex (A, y, x, e, false (0, 0), 0.1, [1, 1], 5, 0, "mterm", 0.1, false, bad{b,1});
    catch err
      msg = err.message;
    end_try_catch
    check (strcmp (msg, ["ovra_mex: " bad{b,2}]) && same_bits (x, x_was) && same_bits (e, e_was),
           sprintf ("refusal %d: '%s', expected '%s'", b, msg, bad{b,2}));
  endfor
  ## Weights that share x's data would change under the run.
  x1 = [1; 2];  e1 = zeros (3, 1);
  msg = "";
  try
    ovra_mex (A, y(:,1), x1, e1, false (0, 0), 0.1, 1, 5, 0, "mterm", 0.1, false,
              struct("weights", x1));
  catch err
    msg = err.message;
  end_try_catch
  check (strcmp (msg, "ovra_mex: ovra requires that x and e share no memory with other inputs."),
         sprintf ("weights sharing x: '%s'", msg));
endfunction

## ovra's options: the settings struct it passes on (the bits of ovra_mex
## with it on copies), Lambda1 per column by blocks, the warning where
## Lambda1 has no effect, and the caller's values unchanged.
function ovra_options ()
  [A, y, ind, mi, l2] = masked_problem (20, 6, 9, "mterm", 5, 2);
  [M, N] = size (A);  K = columns (y);
  w = [1; 0; 2; 1; 0.5; 1];  row = linspace (0.01, 0.1, K);
  w_was = w + 0;  row_was = row + 0;
  ## Runs cut short at 60 iterations below; the warning is checked at the end.
  quiet = warning ("off", "ovra:notConverged");
  [x, e, info] = ovra (A, y, "Mask", ind, "Lambda1", row, "Count", 2, "NonNegative", true,
                       "Weights", w, "Step", mi, "MaxIter", 60, "RelTol", 0);
  yc = y;  yc(! ind) = 0;
  xm = zeros (N, K);  em = zeros (M, K);
  [~, st] = ovra_mex (A, yc, xm, em, ind, 0, 2 * ones (1, K), 60, 0, "mterm", mi, false,
                      struct ("method", "accelerated", "reltol", 0, "nonnegative", true,
                              "weights", w, "lambda1", row));
  check (same_bits (x, xm) && same_bits (e, em) && info.objective == st(3),
         "ovra: NonNegative, Weights and a Lambda1 row as the settings struct passes them on");
  check (same_bits (w, w_was) && same_bits (row, row_was), "ovra: Weights and Lambda1 unchanged");
  ## By blocks, the plain method with RelTol 0 is one call.
  [xb, eb] = ovra (A, y, "Mask", ind, "Lambda1", row, "Count", 2, "Weights", w, "Step", mi,
                   "MaxIter", 60, "RelTol", 0, "Method", "plain", "BlockSize", 4);
  [x1, e1] = ovra (A, y, "Mask", ind, "Lambda1", row, "Count", 2, "Weights", w, "Step", mi,
                   "MaxIter", 60, "RelTol", 0, "Method", "plain");
  check (norm (xb - x1, "fro") <= 1e-12 * norm (x1, "fro")
         && norm (eb - e1, "fro") <= 1e-12 * norm (e1, "fro"),
         "ovra: Lambda1 per column by blocks, each block its own columns");
  ## SumToOne: no Lambda1 needed; with it, a warning and the same result.
  lastwarn ("");
  [xs, es] = ovra (A, y, "Mask", ind, "SumToOne", true, "Count", 2, "MaxIter", 60);
  [~, id] = lastwarn ();
  check (isempty (id) && all (xs(:) >= 0) && max (abs (sum (xs, 1) - 1)) <= 8 * eps,
         "ovra: SumToOne without Lambda1, no warning, columns on the simplex");
  ## On the simplex Lambda1 weighs x only through Weights: either alone
  ## warns and changes nothing; both together are a linear cost, as
  ## ovra_mex takes it.
  state = warning ("query", "ovra:lambda1Ignored");
  unwind_protect
    warning ("error", "ovra:lambda1Ignored");
    for given = {{"Lambda1", 0.3}, {"Weights", w}}
      msg = "";  id = "";
      try
        ovra (A, y, "Mask", ind, "SumToOne", true, "Count", 2, "MaxIter", 60, given{1}{:});
      catch err
        msg = err.message;  id = err.identifier;
      end_try_catch
      warning ("off", "ovra:lambda1Ignored");
      [xw, ew] = ovra (A, y, "Mask", ind, "SumToOne", true, "Count", 2, "MaxIter", 60,
                       given{1}{:});
      warning ("error", "ovra:lambda1Ignored");
      check (strcmp (id, "ovra:lambda1Ignored")
             && ! isempty (strfind (msg, sprintf ("'%s' ha", given{1}{1})))
             && same_bits (xw, xs) && same_bits (ew, es),
             sprintf ("ovra: %s alone with SumToOne warns and changes nothing: '%s'",
                      given{1}{1}, msg));
    endfor
    [xw, ew, info] = ovra (A, y, "Mask", ind, "SumToOne", true, "Count", 2, "MaxIter", 60,
                           "Lambda1", 0.3, "Weights", w);
  unwind_protect_cleanup
    warning (state.state, "ovra:lambda1Ignored");
  end_unwind_protect
  xm = zeros (N, K);  em = zeros (M, K);
  [~, st] = ovra_mex (A, yc, xm, em, ind, 0.3, 2 * ones (1, K), 60, 0, "mterm", info.step,
                      false, struct ("method", "accelerated", "reltol", 0, "gaptol", 1e-4,
                                     "sumtoone", true, "weights", w));
  check (same_bits (xw, xm) && same_bits (ew, em) && ! same_bits (xw, xs)
         && info.objective == st(3),
         "ovra: Lambda1 and Weights with SumToOne, a linear cost as ovra_mex takes it");
  ## Each model certified to the default GapTol, whole and by blocks, the
  ## gap that of the reference at the point returned; a run cut short warns.
  models = {{"NonNegative", true, "Lambda1", 0.05}, {"Weights", w, "Lambda1", 0.05}, ...
            {"Lambda1", row}, {"SumToOne", true}, ...
            {"SumToOne", true, "Weights", w, "Lambda1", 0.3}, ...
            {"NonNegative", true, "Weights", w, "Lambda1", row}};
  for i = 1:numel (models)
    m = models{i};
    fields = struct ();
    for f = 1:2:numel (m) - 1
      if (! strcmp (m{f}, "Lambda1"))
        fields.(lower (m{f})) = m{f+1};
      endif
    endfor
    l1 = 0;
    if (any (strcmp (m, "Lambda1")))
      l1 = m{find (strcmp (m, "Lambda1")) + 1};
    endif
    for blocksize = [K, 4]
      lastwarn ("");
      [x, e, info] = ovra (A, y, "Mask", ind, "Count", 2, "BlockSize", blocksize, m{:});
      [~, id] = lastwarn ();
      ## The certificate is of the problem solved (A/s, Lambda1/s, x*s).
      sc = info.scale;
      c = ovra_certificate_model (A / sc, yc, x * sc, e, ind, l1 / sc, 2 * ones (1, K), "mterm",
                                  info.step, fields);
      check (strcmp (info.stopped, "converged") && info.certified && info.gap <= 1e-4
             && ! strcmp (id, "ovra:notConverged")
             && abs (info.gap - c.gap) <= 1e-6 * c.gap + 1e-14,
             sprintf ("ovra, %s, blocks of %d: certified (%s, gap %g, the reference's %g)",
                      strjoin (cellfun (@num2str, m(1:2:end), "UniformOutput", false), ", "),
                      blocksize, info.stopped, info.gap, c.gap));
    endfor
  endfor
  warning (quiet);
  lastwarn ("");
  [~, ~, info] = ovra (A, y, "Mask", ind, "NonNegative", true, "Count", 2, "Lambda1", 0.05,
                       "GapTol", 1e-12, "MaxIter", 30);
  [~, id] = lastwarn ();
  check (strcmp (info.stopped, "maxiter") && ! info.certified && strcmp (id, "ovra:notConverged"),
         sprintf ("ovra: NonNegative cut short by MaxIter warns (%s, warning '%s')",
                  info.stopped, id));
endfunction

## The worked example of help ovra runs as written and shows what it says.
function unmixing_example ()
  out = run_example (help_code ("ovra", "Example: fully constrained unmixing with broken bands", 5));
  err = max (abs (out.X(:) - out.Xtrue(:)));
  check (abs (err - 0.0086) < 5e-4 && max (abs (sum (out.X, 1) - 1)) < 1e-15
         && nnz (out.E(out.broken, out.hit)) == 3 * nnz (out.hit),
         sprintf ("help ovra, unmixing: abundance error %g, on the simplex, every broken entry in E",
                  err));
endfunction
