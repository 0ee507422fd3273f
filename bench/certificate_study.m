## -*- texinfo -*-
## @deftypefn  {} {} certificate_study (@var{out}, @var{gaptols}, @var{problems})
## @deftypefnx {} {} certificate_study (@var{out}, @var{gaptols}, @var{problems}, @var{parts})
## The certificate of convergence measured on the problems of the
## time-to-solution benchmark (@code{ovra_problem}), in this one Octave
## process with its BLAS, and written to @var{out} (bench/certificate.md):
##
## @itemize
## @item how the relative gap of x given e (@code{ovra_certificate}) and
## e's fixed-point test evolve with the iterations, plain and accelerated,
## for both rules and for the convex problem without e (@qcode{'Count'} 0);
## @item the iterations until the certificate holds for 1e-4 to 1e-8;
## @item for each tolerance of @var{gaptols} (default 1e-4, 1e-5, 1e-6):
## iterations and seconds to the certificate, checked every 10 iterations,
## beside ovra's current defaults and 20,000 plain iterations;
## @item on the convex problems, the true relative suboptimality of the
## certified points against an exact solver (@file{exact_lasso.py},
## Debian's python3-cvxopt), beside the gaps reported;
## @item what one check costs: one more A'*r and the column sums, as a
## fraction of one accelerated iteration, for a check every 1, 10 and 50.
## @end itemize
##
## An @var{out} that ends in .mat receives the measurements alone, so that
## the problems can run in processes of their own.  With @var{parts} (a
## cell of such .mat files) nothing is measured again but the timings of
## the cases of @var{problems}, for @var{gaptols}; @var{out} then receives
## the parts joined.
## @end deftypefn

function certificate_study (out, gaptols = [1e-4, 1e-5, 1e-6],
                            problems = {"gauss-64x32x64", "gauss-256x32x256", "gauss-512x1024x64", ...
                                        "faces", "sensor", "hyper"}, parts = {})
  tols = [1e-4, 1e-5, 1e-6, 1e-7, 1e-8];
  grid = unique (10 * round (logspace (0, log10 (2000), 16)));
  every = 10;
  if (isempty (parts))
    [cases, cost] = measure (problems, gaptols, tols, grid, every);
  else
    cases = {};
    cost = [];
    for i = 1:numel (parts)
      part = load (parts{i});
      cases = [cases, part.cases];
      cost = [cost, part.cost];
    endfor
    ## Parts of these problems are timed again for gaptols.
    for i = 1:numel (cases)
      if (any (strcmp (cases{i}.name, problems)))
        cases{i} = retime (cases{i}, gaptols, tols);
      endif
    endfor
  endif
  if (numel (out) > 4 && strcmp (out(end-3:end), ".mat"))
    save ("-binary", out, "cases", "cost");
  else
    fid = fopen (out, "w");
    write_results (fid, cases, cost, tols, gaptols, every, grid);
    fclose (fid);
  endif
endfunction

## The cases of problems (both rules, and without e where an exact
## solution is affordable) and the cost of a check on each.
function [cases, cost] = measure (problems, gaptols, tols, grid, every)
  gaptol = min (gaptols);
  convex = {"gauss-64x32x64", "gauss-256x32x256", "faces", "sensor", "hyper"};
  here = fileparts (mfilename ("fullpath"));
  cases = {};
  for i = 1:numel (problems)
    p = ovra_problem (problems{i});
    rules = {{"Count", p.count}, {"ResidualCut", p.cut}};
    if (any (strcmp (problems{i}, convex)))
      rules{end+1} = {"Count", 0};
    endif
    for j = 1:numel (rules)
      c = make_case (p, rules{j});
      c.plain = trajectory (c, "plain", grid);
      c.acc = trajectory (c, "accelerated", grid);
      c.n_plain = arrayfun (@(t) first_certified (c, "plain", c.plain, t, every), tols);
      c.n_acc = arrayfun (@(t) first_certified (c, "accelerated", c.acc, t, every), tols);
      c = timings (c, first_certified (c, "accelerated", c.acc, gaptol, every));
      if (c.convex && ! isnan (c.n_cert))
        c = exact_check (c, here);
      endif
      printf ("%s %s: accelerated certified to %g in %d (%.3f s), defaults %d (%.3f s, gap %.1e), 20,000 plain %.2f s\n",
              c.name, c.label, gaptol, c.n_cert, c.cert_s, c.def_iters, c.def_s, c.def_cert.gap, c.plain20k_s);
      fflush (stdout);
      cases{end+1} = retime (strip (c), gaptols, tols);
    endfor
  endfor
  cost = check_cost (problems);
endfunction

## One problem with one rule, as ovra sets it up.
function c = make_case (p, rule)
  c.name = p.name;
  c.ruleopt = rule;
  c.convex = strcmp (rule{1}, "Count") && rule{2} == 0;
  c.label = sprintf ("%s %g", rule{1}, rule{2});
  [~, ~, info] = ovra (p.A, p.Y, "Lambda1", p.lambda1, rule{:}, "MaxIter", 0);
  c.step = info.step;
  c.lambda2 = info.lambda2;
  c.approache = "hard";
  if (strcmp (rule{1}, "Count"))
    c.approache = "mterm";
  endif
  c.A = p.A;
  c.Y = p.Y;
  c.ind = ! isnan (p.Y);
  c.y = p.Y;
  c.y(! c.ind) = 0;
  c.lambda1 = p.lambda1;
endfunction

## The certificate of a point of case c; support, when given, is e's support
## at the check before.
function r = certify (c, x, e, support)
  if (nargin < 4)
    r = ovra_certificate (c.A, c.y, x, e, c.ind, c.lambda1, c.lambda2, c.approache, c.step);
  else
    r = ovra_certificate (c.A, c.y, x, e, c.ind, c.lambda1, c.lambda2, c.approache, c.step, support);
  endif
  r = rmfield (r, "next");
endfunction

## Whether a certificate holds to tol: the gap and e's change at most tol,
## and the rule keeping e's support.
function ok = holds (r, tol)
  ok = r.gap <= tol && r.fixedpoint <= tol && ! r.moves;
endfunction

## x and e after n iterations of method from zero (the plain method goes on
## from the point x, e of m iterations, as its iteration keeps nothing
## else), and the seconds of that run.
function [x, e, stats, seconds] = run (c, method, n, x, e)
  [M, K] = size (c.y);
  if (nargin < 4)
    x = zeros (columns (c.A), K);
    e = zeros (M, K);
  else
    x(1) = x(1);
    e(1) = e(1);
  endif
  tic ();
  [~, stats] = ovra_mex (c.A, c.y, x, e, c.ind, c.lambda1, c.lambda2, n, 0, c.approache, c.step,
                         false, struct ("method", method, "reltol", 0));
  seconds = toc ();
endfunction

## The certificate at each iteration count of grid: the plain method in
## one run taken in pieces, the accelerated one by a run from zero for each
## count, until the certificate holds to 1e-10.
function t = trajectory (c, method, grid)
  t = struct ("n", {}, "gap", {}, "worst", {}, "fixedpoint", {}, "moves", {}, "changed", {},
              "F", {}, "x", {}, "e", {});
  support = [];
  for n = grid
    if (strcmp (method, "plain") && ! isempty (t))
      [x, e] = run (c, method, n - t(end).n, t(end).x, t(end).e);
    else
      [x, e] = run (c, method, n);
    endif
    if (isempty (support))
      r = certify (c, x, e);
    else
      r = certify (c, x, e, support);
    endif
    support = r.support;
    t(end+1) = struct ("n", n, "gap", r.gap, "worst", r.worst, "fixedpoint", r.fixedpoint,
                       "moves", r.moves, "changed", r.support_changed, "F", r.objective,
                       "x", x, "e", e);
    if (strcmp (method, "accelerated") && holds (r, 1e-10))
      break;
    endif
  endfor
endfunction

## The first multiple of every at which the certificate holds to tol, to
## within 5%: between the grid points around the first that holds, by
## bisection on the multiples of every; NaN when no grid point holds.
function n = first_certified (c, method, t, tol, every)
  n = NaN;
  j = find (arrayfun (@(s) s.gap <= tol && s.fixedpoint <= tol && ! s.moves, t), 1);
  if (isempty (j))
    return;
  endif
  hi = t(j).n;
  lo = 0;
  if (j > 1)
    lo = t(j-1).n;
  endif
  while (hi - lo > max (every, 0.05 * hi))
    mid = every * round ((lo + hi) / (2 * every));
    if (mid <= lo || mid >= hi)
      break;
    endif
    if (strcmp (method, "plain") && j > 1)
      [x, e] = run (c, method, mid - t(j-1).n, t(j-1).x, t(j-1).e);
    else
      [x, e] = run (c, method, mid);
    endif
    if (holds (certify (c, x, e), tol))
      hi = mid;
    else
      lo = mid;
    endif
  endwhile
  n = hi;
endfunction

## Seconds to the certificate (a run of n accelerated iterations), beside
## ovra with its current defaults and 20,000 plain iterations, each the best
## of three taken in turn; the certificates of both ends.
function c = timings (c, n)
  c.n_cert = n;
  c.cert_s = Inf;  c.def_s = Inf;  c.plain20k_s = Inf;
  for rep = 1:3
    if (! isnan (n))
      [x, e, stats, s] = run (c, "accelerated", n);
      c.cert_s = min (c.cert_s, s);
    endif
    t0 = tic ();
    [xd, ed, info] = ovra (c.A, c.Y, "Lambda1", c.lambda1, c.ruleopt{:});
    c.def_s = min (c.def_s, toc (t0));
    [~, ~, ~, s] = run (c, "plain", 2000);
    c.plain20k_s = min (c.plain20k_s, 10 * s);
  endfor
  c.def_iters = info.iterations;
  c.def_stopped = info.stopped;
  c.def_cert = certify (c, xd, ed);
  c.def_F = info.objective;
  if (! isnan (n))
    c.cert = certify (c, x, e);
    c.cert_F = stats(3);
    c.cert_x = x;
    c.cert_e = e;
  else
    c.cert = struct ("gap", NaN, "worst", NaN, "fixedpoint", NaN);
    c.cert_F = NaN;
  endif
endfunction

## For each tolerance of gaptols: a run of as many accelerated iterations
## as the certificate takes (from zero, best of three), its certificate and,
## where the exact solution is known, its suboptimality; beside them ovra
## with its current defaults and 20,000 plain iterations, taken in turn.
function c = retime (c, gaptols, tols)
  q = make_case (ovra_problem (c.name), c.ruleopt);
  n = arrayfun (@(t) c.n_acc(find (abs (tols - t) <= 1e-3 * t, 1)), gaptols);
  secs = Inf (size (n));
  c.def_s = Inf;  c.plain20k_s = Inf;
  for rep = 1:3
    for i = find (! isnan (n))
      [~, ~, ~, s] = run (q, "accelerated", n(i));
      secs(i) = min (secs(i), s);
    endfor
    t0 = tic ();
    ovra (q.A, q.Y, "Lambda1", q.lambda1, q.ruleopt{:});
    c.def_s = min (c.def_s, toc (t0));
    [~, ~, ~, s] = run (q, "plain", 2000);
    c.plain20k_s = min (c.plain20k_s, 10 * s);
  endfor
  c.timed = struct ("tol", {}, "n", {}, "s", {}, "gap", {}, "worst", {}, "fixedpoint", {}, "F", {},
                    "subopt", {}, "subopt_high", {});
  for i = 1:numel (n)
    r = struct ("gap", NaN, "worst", NaN, "fixedpoint", NaN);
    F = NaN;
    if (! isnan (n(i)))
      [x, e, stats] = run (q, "accelerated", n(i));
      r = certify (q, x, e);
      F = stats(3);
    endif
    sub = NaN;  high = NaN;
    if (isfield (c, "best"))
      sub = (F - c.best) / c.best;
      high = (F - c.lower) / c.lower;
    endif
    c.timed(end+1) = struct ("tol", gaptols(i), "n", n(i), "s", secs(i), "gap", r.gap, "worst", r.worst,
                             "fixedpoint", r.fixedpoint, "F", F, "subopt", sub, "subopt_high", high);
  endfor
endfunction

## The least objective of the convex case from the exact solver: its primal
## and dual values, and the relative suboptimality of the certified point
## and of the defaults' answer, beside the gaps they report.
function c = exact_check (c, here)
  [M, N] = size (c.A);
  K = columns (c.y);
  src = [tempname() ".bin"];
  dst = [tempname() ".bin"];
  fid = fopen (src, "w");
  fwrite (fid, [M; N; K; c.lambda1; c.A(:); c.y(:); double(c.ind(:))], "double");
  fclose (fid);
  status = system (sprintf ("/usr/bin/python3 %s %s %s", fullfile (here, "exact_lasso.py"), src, dst));
  if (status != 0)
    error ("certificate_study: exact_lasso.py failed");
  endif
  fid = fopen (dst, "r");
  v = fread (fid, Inf, "double");
  fclose (fid);
  delete (src);
  delete (dst);
  xs = reshape (v(1:N*K), N, K);
  v = v(N*K+1:end);
  c.exact_primal = sum (v(1:K));
  c.exact_dual = sum (v(K+1:2*K));
  c.exact_ok = all (v(2*K+1:3*K) == 1);
  ## The least objective known: the lower of the exact primal value and the
  ## last accelerated point, whose own gap bounds it from below too.
  last = c.acc(end);
  c.best = min (c.exact_primal, last.F);
  c.lower = max (c.exact_dual, last.F * (1 - last.gap));
  c.cert_subopt = (c.cert_F - c.best) / c.best;
  c.cert_subopt_high = (c.cert_F - c.lower) / c.lower;
  c.def_subopt = (c.def_F - c.best) / c.best;
  c.cert_xerr = norm (c.cert_x - xs, "fro") / norm (xs, "fro");
endfunction

## A case without its arrays, for the tables.
function c = strip (c)
  c = rmfield (c, intersect (fieldnames (c), {"A", "Y", "y", "ind", "cert_x", "cert_e"}));
  c.plain = rmfield (c.plain, {"x", "e"});
  c.acc = rmfield (c.acc, {"x", "e"});
endfunction

## Per problem: one accelerated iteration (runs of 500 and of 0, best of
## five), and one check: A'*r and the column sums (ovra_bench_mex check).
function cost = check_cost (problems)
  cost = struct ("name", {}, "iter", {}, "check", {}, "sums", {});
  for i = 1:numel (problems)
    c = make_case (ovra_problem (problems{i}), {"Count", 1});
    [N, K] = deal (columns (c.A), columns (c.y));
    it = Inf;  ch = Inf;  su = Inf;
    for rep = 1:5
      [~, ~, ~, s500] = run (c, "accelerated", 500);
      [~, ~, ~, s0] = run (c, "accelerated", 0);
      it = min (it, (s500 - s0) / 500);
      secs = ovra_bench_mex ("check", c.A, c.y, randn (N, K), 100);
      ch = min (ch, secs(1));
      su = min (su, secs(2));
    endfor
    cost(end+1) = struct ("name", c.name, "iter", it, "check", ch, "sums", su);
  endfor
endfunction

## "n (s)" or "—".
function s = count_text (n)
  if (isnan (n))
    s = "—";
  else
    s = sprintf ("%d", n);
  endif
endfunction

function write_results (fid, cases, cost, tols, gaptols, every, grid)
  fprintf (fid, "# The certificate of convergence, measured\n\n");
  fprintf (fid, "Written by `bench/certificate_study.m` (Octave %s, BLAS threads %d, %s UTC). The problems of\n",
           OCTAVE_VERSION, ovra_bench_mex ("threads", 0), datestr (now (), "yyyy-mm-dd HH:MM"));
  fprintf (fid, "`ovra_problem.m`, each with the keep-m rule (`'Count'`), the threshold (`'ResidualCut'`) and, but\n");
  fprintf (fid, "the largest, the convex problem without e (`'Count', 0`). *gap*: Σ_k gap_k ÷ F of the point\n");
  fprintf (fid, "(`octave/ovra_certificate.m`); *worst*: the largest gap_k ÷ F_k; *e*: e's fixed-point test\n");
  fprintf (fid, "(largest change of e by its rule at the point ÷ max|e|). The certificate *holds to t* when gap ≤ t,\n");
  fprintf (fid, "e's test ≤ t and the rule keeps e's support. Plain: one run taken in pieces; accelerated: a run from\n");
  fprintf (fid, "zero for each count (its momentum depends on the whole run).\n\n");

  fprintf (fid, "## The gap along the iterations\n\n");
  show = [10, 100, 1000, 10000, 20000];
  fprintf (fid, "| problem | rule | method |%s e at the last | support moved at a check |\n",
           sprintf (" gap at %d |", show));
  fprintf (fid, "|---|---|---|%s---|---|\n", repmat ("---|", 1, numel (show)));
  for i = 1:numel (cases)
    c = cases{i};
    for m = {"plain", "acc"}
      t = c.(m{1});
      cells = "";
      for n = show
        j = find ([t.n] >= n, 1);
        if (isempty (j))
          cells = [cells " < 1e-12 |"];
        else
          cells = [cells sprintf(" %.1e (worst %.0e) |", t(j).gap, t(j).worst)];
        endif
      endfor
      fprintf (fid, "| %s | %s | %s |%s %.0e | %d of %d |\n", c.name, c.label, m{1}, cells,
               t(end).fixedpoint, nnz ([t(2:end).changed]), numel (t) - 1);
    endfor
  endfor
  fprintf (fid, "\n(The columns take the first grid point at or after the count: %s.)\n\n",
           sprintf ("%d ", grid(1:min(end, 8))));

  fprintf (fid, "## Iterations until the certificate holds (checked every %d)\n\n", every);
  fprintf (fid, "| problem | rule |%s%s\n", sprintf (" plain, %.0e |", tols), sprintf (" accelerated, %.0e |", tols));
  fprintf (fid, "|---|---|%s\n", repmat ("---|", 1, 2 * numel (tols)));
  for i = 1:numel (cases)
    c = cases{i};
    fprintf (fid, "| %s | %s |%s%s\n", c.name, c.label,
             sprintf (" %s |", arrayfun (@count_text, c.n_plain, "uniformoutput", false){:}),
             sprintf (" %s |", arrayfun (@count_text, c.n_acc, "uniformoutput", false){:}));
  endfor
  fprintf (fid, "\n");

  fprintf (fid, "## Time to the certificate\n\n");
  fprintf (fid, "Accelerated, checked every %d: iterations and seconds of a run of that length from zero (the checks'\n", every);
  fprintf (fid, "cost below not included); beside ovra with its current defaults (`'RelTol'` 1e-9) and 20,000 plain\n");
  fprintf (fid, "iterations (10 × a run of 2,000); each the best of three, taken in turn.\n\n");
  fprintf (fid, "| problem | rule | defaults: iterations, s, stopped | defaults: gap, worst, e | 20,000 plain (s) |%s\n",
           sprintf (" GapTol %.0e: iterations, s (÷ defaults) |", gaptols));
  fprintf (fid, "|---|---|---|---|---|%s\n", repmat ("---|", 1, numel (gaptols)));
  ratio_def = [];  ratio_plain = [];
  for i = 1:numel (cases)
    c = cases{i};
    cells = "";
    for t = c.timed
      cells = [cells sprintf(" %s, %.3f (%.2f) |", count_text (t.n), t.s, t.s / c.def_s)];
    endfor
    fprintf (fid, "| %s | %s | %d, %.3f, %s | %.1e, %.1e, %.0e | %.2f |%s\n", c.name, c.label,
             c.def_iters, c.def_s, c.def_stopped, c.def_cert.gap, c.def_cert.worst, c.def_cert.fixedpoint,
             c.plain20k_s, cells);
    if (! c.convex)
      ratio_def(end+1,:) = [c.timed.s] / c.def_s;
      ratio_plain(end+1,:) = [c.timed.s] / c.plain20k_s;
    endif
  endfor
  fprintf (fid, "\nOn the benchmark's problems (both rules, %d cases):\n\n", rows (ratio_def));
  fprintf (fid, "| GapTol | certificate ÷ 20,000 plain, geometric mean | certificate ÷ current defaults: geometric mean, largest | cases within 1.25 × the defaults |\n");
  fprintf (fid, "|---|---|---|---|\n");
  for i = 1:numel (gaptols)
    fprintf (fid, "| %.0e | %.4f | %.2f, %.2f | %d of %d |\n", gaptols(i), exp (mean (log (ratio_plain(:,i)))),
             exp (mean (log (ratio_def(:,i)))), max (ratio_def(:,i)), nnz (ratio_def(:,i) <= 1.25), rows (ratio_def));
  endfor
  fprintf (fid, "\n");

  fprintf (fid, "## Convex problems against the exact solver\n\n");
  fprintf (fid, "`bench/exact_lasso.py` (python3-cvxopt, a QP per column, tolerances 1e-13). *least F*: the lower of\n");
  fprintf (fid, "its primal value and the last accelerated point; *lower bound*: the higher of its dual value and\n");
  fprintf (fid, "that point's F × (1 − its gap). Suboptimality: (F − least F) ÷ least F, *at most* against the lower\n");
  fprintf (fid, "bound; *x*: the relative distance of x to the exact x (at the smallest GapTol). *holds*: suboptimality\n");
  fprintf (fid, "at most the gap reported, and the gap at most GapTol.\n\n");
  fprintf (fid, "| problem | exact primal | exact dual | last accelerated F (gap) | defaults: suboptimality (gap) |%s x |\n",
           sprintf (" GapTol %.0e: suboptimality, at most (gap), holds |", gaptols));
  fprintf (fid, "|---|---|---|---|---|%s---|\n", repmat ("---|", 1, numel (gaptols)));
  for i = 1:numel (cases)
    c = cases{i};
    if (! isfield (c, "exact_primal"))
      continue;
    endif
    cells = "";
    for t = c.timed
      ok = {"no", "yes"}{1 + (t.subopt_high <= t.gap && t.gap <= t.tol)};
      cells = [cells sprintf(" %.1e, %.1e (%.1e), %s |", t.subopt, t.subopt_high, t.gap, ok)];
    endfor
    fprintf (fid, "| %s | %.12g | %.12g | %.12g (%.0e) | %.1e (%.1e) |%s %.1e |\n", c.name, c.exact_primal,
             c.exact_dual, c.acc(end).F, c.acc(end).gap, c.def_subopt, c.def_cert.gap, cells, c.cert_xerr);
  endfor
  fprintf (fid, "\n");

  fprintf (fid, "## What a check costs\n\n");
  fprintf (fid, "One check where no gradient of the point is at hand (the accelerated method): g = A'*r and the\n");
  fprintf (fid, "column sums (`ovra_bench_mex check`, the sums on one thread), as a fraction of one accelerated\n");
  fprintf (fid, "iteration of `ovra_mex` (runs of 500 less a run of 0), best of five. Under the plain method the\n");
  fprintf (fid, "next iteration's gradient is that of the point, so a check costs the sums alone.\n\n");
  fprintf (fid, "| problem | iteration (ms) | A'*r + sums (ms) | sums alone (ms) | every 1 | every 10 | every 20 | every 50 | plain, sums every 1 |\n");
  fprintf (fid, "|---|---|---|---|---|---|---|---|---|\n");
  for q = cost
    fprintf (fid, "| %s | %.3f | %.3f | %.3f | %.3f | %.4f | %.4f | %.4f | %.3f |\n", q.name, 1e3 * q.iter,
             1e3 * q.check, 1e3 * q.sums, q.check / q.iter, q.check / (10 * q.iter),
             q.check / (20 * q.iter), q.check / (50 * q.iter), q.sums / q.iter);
  endfor
  fprintf (fid, "\n");
endfunction
