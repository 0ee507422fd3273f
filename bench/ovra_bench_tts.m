## -*- texinfo -*-
## @deftypefn {} {} ovra_bench_tts (@var{readme}, @var{problems})
## The time-to-solution benchmark of ovra, in this one Octave process with
## its BLAS: for each problem of @code{ovra_problem} and both rules, how
## many iterations and seconds the plain and the accelerated method take to
## come within 1e-3 and 1e-6 (relative) of the best objective F that either
## finds in a long run, the final F of each, ovra with its defaults against
## 20,000 plain iterations, the accelerated method against the vectorised
## script @code{ovra_accel_script}, and the cost of one accelerated
## iteration against one plain.  It does so at the BLAS's default thread
## count and again with one thread, prints the tables and the targets, and
## appends them to @var{readme} as a section of their own.  @var{problems}
## (a cell of names) picks some of them.
## @end deftypefn

function ovra_bench_tts (readme, problems = {"gauss-64x32x64", "gauss-256x32x256", ...
                                             "gauss-512x1024x64", "faces", "sensor", "hyper"})
  default_threads = ovra_bench_mex ("threads", 0);
  settings = unique ([max(default_threads, 1), 1], "stable");
  printf ("\novra_bench_tts: time to solution, %d problems, both rules\n", numel (problems));
  ## The long runs and the iteration counts, at the default threads: the
  ## objective does not depend on the thread count beyond the BLAS's rounding.
  cases = {};
  for i = 1:numel (problems)
    p = ovra_problem (problems{i});
    for rule = {"mterm", "hard"}
      c = solve_case (p, rule{1});
      cases{end+1} = c;
      printf ("  %s %s: best F %.10g, accelerated to 1e-6 in %d, defaults %d iterations\n",
              c.name, c.rule, c.best, c.acc_n(2), c.def_iters);
      fflush (stdout);
    endfor
  endfor
  runs = {};
  for t = settings
    ovra_bench_mex ("threads", t);
    rows_t = cellfun (@time_case, cases, "uniformoutput", false);
    rows_t = [rows_t{:}];
    runs(end+1,:) = {t, rows_t};
    printf ("\n%d BLAS thread(s):\n", t);
    print_table (stdout, rows_t);
  endfor
  ovra_bench_mex ("threads", default_threads);
  print_targets (stdout, runs);
  fid = fopen (readme, "a");
  fprintf (fid, "\n# Time to solution (`ovra_bench_tts.m`)\n\n");
  fprintf (fid, "Written by `make bench`. Problems of `ovra_problem.m`: three of the solver shapes above\n");
  fprintf (fid, "(Gaussian, the largest with fewer columns so that 20,000 plain iterations stay short),\n");
  fprintf (fid, "occluded face-like images (896×300×60, coherent columns, a 12×12 block occluded),\n");
  fprintf (fid, "a sensor array (256×511×120, cosine dictionary, gaps and spikes) and a hyperspectral crop\n");
  fprintf (fid, "(188×12×2500, coherent spectra, missing bands, outliers); keep-m with a count, and the threshold\n");
  fprintf (fid, "given as `'ResidualCut'`, a cut above the size of the clean entries of y, so that e takes about the\n");
  fprintf (fid, "outliers (*e's share*: its nonzeros among the included entries, beside the outliers' share).\n");
  fprintf (fid, "*best F*: the lower of 20,000 plain iterations and a long accelerated\n");
  fprintf (fid, "run (`'RelTol'` 0, 20,000 iterations). *to 1e-3, 1e-6*: iterations and seconds until\n");
  fprintf (fid, "(F − best)/best is at most that: the first progress line (every 100 iterations) of the long\n");
  fprintf (fid, "run whose F gets there, checked by a run of that length, then the shortest such run within\n");
  fprintf (fid, "the 100 before it, by bisection to 5%%; — where 20,000 iterations do not get there. Plain seconds\n");
  fprintf (fid, "are iterations × the time of one plain iteration. *defaults*: `ovra` with its defaults (step\n");
  fprintf (fid, "estimate included) against 20,000 plain iterations (10 × a run of 2,000), each the best of three, taken in turn. *script*: the\n");
  fprintf (fid, "vectorised `ovra_accel_script.m` for as many iterations as `ovra_mex`; *products alone*: the two\n");
  fprintf (fid, "products of as many iterations through the same BLAS (`ovra_bench_mex` floor), which no\n");
  fprintf (fid, "implementation that makes them comes below. *acc ÷ plain*: one\n");
  fprintf (fid, "accelerated iteration against one plain, runs of 500 (both with tol 0, as everywhere\n");
  fprintf (fid, "here, so that a run by blocks takes each block through several iterations a sweep);\n");
  fprintf (fid, "*tol > 0*: both with a tol above 0 that they never meet, one iteration a sweep.\n\n");
  fprintf (fid, "## Targets (time to solution)\n\n");
  print_targets (fid, runs);
  for i = 1:rows (runs)
    fprintf (fid, "## Time to solution, %d BLAS thread(s)\n\n", runs{i,1});
    print_table (fid, runs{i,2});
  endfor
  fclose (fid);
endfunction

## The long runs of one problem and rule, and the iteration counts that
## reach 1e-3 and 1e-6 of the best F.
function c = solve_case (p, rule)
  c.name = p.name;
  c.rule = rule;
  if (strcmp (rule, "mterm"))
    c.ruleopt = {"Count", p.count};
  else
    c.ruleopt = {"ResidualCut", p.cut};
  endif
  [~, ~, info] = ovra (p.A, p.Y, "Lambda1", p.lambda1, c.ruleopt{:}, "MaxIter", 0);
  ## ovra_mex runs the problem as ovra solves it: A at norm 1 (A/s,
  ## Lambda1/s, x*s), the same F as a function of the point.
  c.step = info.step;
  c.lambda2 = info.lambda2 .* ones (1, columns (p.Y));
  c.A = p.A / info.scale;
  c.ind = ! isnan (p.Y);
  c.y = p.Y;  c.y(! c.ind) = 0;
  c.Y = p.Y;
  c.lambda1 = p.lambda1 / info.scale;
  c.A_given = p.A;
  c.lambda1_given = p.lambda1;
  ## The share of the included entries that are outliers.
  c.outlier_share = nnz (p.outliers & c.ind) / nnz (c.ind);
  [N, K] = deal (columns (p.A), columns (p.Y));
  c.x0 = zeros (N, K);
  c.e0 = zeros (rows (p.A), K);
  ## One long run of each method, with its objective every 100 iterations
  ## from the progress lines.
  [np, Fp, stats] = trajectory (c, "plain", 20000);
  c.plain_final = stats(3);
  [na, Fa, stats] = trajectory (c, "accelerated", 20000);
  c.acc_final = stats(3);
  c.best = min (c.plain_final, c.acc_final);
  gap = @(F) (F - c.best) / abs (c.best);
  levels = [1e-3, 1e-6];
  c.plain_n = NaN (1, 2);
  c.acc_n = NaN (1, 2);
  for l = 1:2
    c.plain_n(l) = first_reaching (@(n) gap (solve (c, "plain", n)(3)) <= levels(l), np, gap (Fp) <= levels(l));
    c.acc_n(l) = first_reaching (@(n) gap (solve (c, "accelerated", n)(3)) <= levels(l), na, gap (Fa) <= levels(l));
  endfor
  [~, ~, info] = ovra (c.A_given, c.Y, "Lambda1", c.lambda1_given, c.ruleopt{:});
  c.def_iters = info.iterations;
  c.def_F = info.objective;
endfunction

## The stats of a run of ovra_mex by method with n iterations at most and
## no stop on convergence, and its seconds.
function [stats, seconds] = solve (c, method, n, tol = 0)
  x = unshared (c.x0);  e = unshared (c.e0);
  tic ();
  [~, stats] = ovra_mex (c.A, c.y, x, e, c.ind, c.lambda1, c.lambda2, n, tol,
                         mex_rule (c), c.step, false, struct ("method", method, "reltol", 0));
  seconds = toc ();
endfunction

## A run of n iterations with its progress lines: the iteration counts of
## the lines, F there (7 digits), and the run's stats.
function [its, F, stats] = trajectory (c, method, n)
  x = unshared (c.x0);  e = unshared (c.e0);
  text = evalc (["[~, stats] = ovra_mex (c.A, c.y, x, e, c.ind, c.lambda1, c.lambda2, n, 0, " ...
                 "mex_rule (c), c.step, true, struct ('method', method, 'reltol', 0));"]);
  t = regexp (text, 'Iter\. (\d+) / \d+, F = ([^,]+),', "tokens");
  its = cellfun (@(v) str2double (v{1}), t) + 1;
  F = cellfun (@(v) str2double (v{2}), t);
  its(end+1) = stats(1);
  F(end+1) = stats(3);
end

function r = mex_rule (c)
  r = "hard";
  if (strcmp (c.rule, "mterm"))
    r = "mterm";
  endif
endfunction

## The least n for which ok(n) holds, ok being monotone in n, from the
## progress lines (iterations its, where near says whether F there looked
## close enough): below the first line by bisection, else the first line
## at which ok holds, 100 further at a time, and within the 100 before it
## by bisection to 5%; NaN when the run never gets there.
function n = first_reaching (ok, its, near)
  n = NaN;
  j = find (near, 1);
  if (isempty (j))
    return;
  endif
  if (j == 1 || its(j) <= 101)
    if (ok (its(j)))
      n = bisect (ok, 0, its(j), 0);
    endif
    return;
  endif
  for k = j:numel (its)
    if (ok (its(k)))
      n = bisect (ok, its(k-1), its(k), 0.05);
      return;
    endif
  endfor
endfunction

## The least n in (lo, hi] for which ok(n) holds, to within max(1, width*hi),
## given that ok(hi) holds.
function hi = bisect (ok, lo, hi, width)
  while (hi - lo > max (1, width * hi))
    mid = floor ((lo + hi) / 2);
    if (ok (mid))
      hi = mid;
    else
      lo = mid;
    endif
  endwhile
endfunction

## The timings of one case at the current thread count: a struct row.
function r = time_case (c)
  r.name = c.name;  r.rule = c.rule;
  r.best = c.best;  r.plain_final = c.plain_final;  r.acc_final = c.acc_final;
  r.outlier_share = c.outlier_share;
  r.plain_n = c.plain_n;  r.acc_n = c.acc_n;
  ## One plain and one accelerated iteration, runs of 500 (best of three).
  ## Also both with a tol above 0 that they never meet, which a run by
  ## blocks joins after every iteration.
  plain = Inf;  acc = Inf;  joined = Inf;  acc_joined = Inf;
  for rep = 1:3
    plain = min (plain, time_plain (c, 500) / 500);
    [~, s] = solve (c, "accelerated", 500);
    acc = min (acc, s / 500);
    joined = min (joined, time_plain (c, 500, 1e-300) / 500);
    [~, s] = solve (c, "accelerated", 500, 1e-300);
    acc_joined = min (acc_joined, s / 500);
  endfor
  r.plain_iter = plain;
  r.joined_iter = joined;
  r.acc_joined_iter = acc_joined;
  r.acc_iter = acc;
  r.plain_s = r.plain_n * plain;
  r.acc_s = NaN (1, 2);
  for l = 1:2
    if (! isnan (c.acc_n(l)))
      [~, r.acc_s(l)] = solve (c, "accelerated", c.acc_n(l));
    endif
  endfor
  ## ovra with its defaults, against 20,000 plain iterations: each the best
  ## of three, taken in turn, so that a slow spell of the machine falls on
  ## both alike.
  r.def_s = Inf;  r.plain20k_s = Inf;
  for rep = 1:3
    t0 = tic ();
    [~, e, info] = ovra (c.A_given, c.Y, "Lambda1", c.lambda1_given, c.ruleopt{:});
    r.def_s = min (r.def_s, toc (t0));
    r.plain20k_s = min (r.plain20k_s, 10 * time_plain (c, 2000));
  endfor
  r.e_share = nnz (e(c.ind)) / nnz (c.ind);
  r.def_iters = info.iterations;
  r.def_F = info.objective;
  ## The accelerated method against the vectorised script, as many
  ## iterations, at most about two seconds of the script.
  n = max (20, min (c.def_iters, round (2 / (20 * acc))));
  [~, r.mex_n_s] = solve (c, "accelerated", n);
  tic ();
  ovra_accel_script (c.A, c.y, unshared (c.x0), unshared (c.e0), c.ind, c.lambda1,
                     c.lambda2, n, 0, mex_rule (c), c.step, 0);
  r.script_n_s = toc ();
  r.script_n = n;
  ## The two products of as many iterations alone: no implementation that
  ## makes them comes below this share of the script.
  r.products_n_s = n * ovra_bench_mex ("floor", c.A, c.y, c.x0, n);
endfunction

function t = time_plain (c, n, tol = 0)
  x = unshared (c.x0);  e = unshared (c.e0);
  tic ();
  ovra_mex (c.A, c.y, x, e, c.ind, c.lambda1, c.lambda2, n, tol, mex_rule (c), c.step, false);
  t = toc ();
endfunction

function v = unshared (v)
  v(1) = v(1);
endfunction

## Iterations (seconds) or "—".
function s = reached (n, t)
  if (isnan (n))
    s = "—";
  else
    s = sprintf ("%d (%.3f s)", n, t);
  endif
endfunction

function print_table (fid, rows_t)
  fprintf (fid, "| problem | rule | best F | plain to 1e-3 | plain to 1e-6 | accelerated to 1e-3 | accelerated to 1e-6 | F of 20,000 plain − best | F of long accelerated − best | defaults: iterations, s | defaults: F − best | 20,000 plain (s) | defaults ÷ 20,000 plain | ovra_mex ÷ script | products alone ÷ script | acc ÷ plain iteration | acc ÷ plain, tol > 0 | defaults: e's share (outliers') |\n");
  fprintf (fid, "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for r = rows_t
    rel = @(F) (F - r.best) / abs (r.best);
    fprintf (fid, "| %s | %s | %.10g | %s | %s | %s | %s | %.1e | %.1e | %d, %.3f | %.1e | %.2f | %.3f | %.2f | %.2f | %.2f | %.2f | %.3f (%.3f) |\n",
             r.name, r.rule, r.best, reached (r.plain_n(1), r.plain_s(1)),
             reached (r.plain_n(2), r.plain_s(2)), reached (r.acc_n(1), r.acc_s(1)),
             reached (r.acc_n(2), r.acc_s(2)), rel (r.plain_final), rel (r.acc_final),
             r.def_iters, r.def_s, rel (r.def_F), r.plain20k_s, r.def_s / r.plain20k_s,
             r.mex_n_s / r.script_n_s, r.products_n_s / r.script_n_s, r.acc_iter / r.plain_iter,
             r.acc_joined_iter / r.joined_iter, r.e_share, r.outlier_share);
  endfor
  fprintf (fid, "\n");
endfunction

## The targets against this run's ratios.
function print_targets (fid, runs)
  yes = {"no", "yes"};
  fprintf (fid, "| target | threads | measured | met |\n|---|---|---|---|\n");
  for i = 1:rows (runs)
    t = runs{i,1};
    rows_t = runs{i,2};
    gaps = arrayfun (@(r) (r.def_F - r.best) / abs (r.best), rows_t);
    below = arrayfun (@(r) r.def_F <= r.plain_final, rows_t);
    frac = arrayfun (@(r) r.def_s / r.plain20k_s, rows_t);
    script = arrayfun (@(r) r.mex_n_s / r.script_n_s, rows_t);
    products = arrayfun (@(r) r.products_n_s / r.script_n_s, rows_t);
    cost = arrayfun (@(r) r.acc_iter / r.plain_iter, rows_t);
    line = @(what, got, ok) fprintf (fid, "| %s | %d | %s | %s |\n", what, t, got, yes{ok + 1});
    line ("defaults end within 1e-4 of the best F, every problem", sprintf ("largest %.1e", max (gaps)),
          all (gaps <= 1e-4));
    line ("defaults end at or below F of 20,000 plain iterations, every problem",
          sprintf ("%d of %d", nnz (below), numel (below)), all (below));
    line ("defaults ÷ 20,000 plain iterations ≤ 1/4, every problem", sprintf ("largest %.3f", max (frac)),
          all (frac <= 0.25));
    line ("defaults ÷ 20,000 plain iterations ≤ 1/10, geometric mean",
          sprintf ("%.4f", exp (mean (log (frac)))), exp (mean (log (frac))) <= 0.1);
    line ("ovra_mex accelerated ÷ vectorised script ≤ 1/2, every problem",
          sprintf ("largest %.2f (the products alone: %.2f there)", max (script),
                   products(find (script == max (script), 1))), all (script <= 0.5));
    line ("one accelerated iteration ÷ one plain ≤ 1.3, every problem",
          sprintf ("largest %.2f", max (cost)), all (cost <= 1.3));
  endfor
  fprintf (fid, "\n");
endfunction
