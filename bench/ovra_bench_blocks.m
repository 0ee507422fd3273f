## -*- texinfo -*-
## @deftypefn {} {} ovra_bench_blocks (@var{outdir})
## The benchmark of runs by column blocks: many signals, in this one Octave
## process with its BLAS at its default thread count.
##
## For each shape and rule it times, per iteration: ovra_mex with its
## default threads (a run by blocks where the blocks rule says so); the
## floor (the two products alone) at the BLAS's default threads; and the
## ideal, the floor at one BLAS thread divided by the cores used; and the
## memory bound, the least memory traffic of a plain iteration alone;
## ovra_mex with tol 0 and with a tol above 0 that it never meets. Each
## time is the best of three, taken in turn; ovra_mex's per iteration is the
## difference of a call of 1 + n iterations and one of 1, so that neither
## the checks nor the starting residual count. Prints the table and the
## targets and appends them to @file{README.md} in @var{outdir}.
## @end deftypefn

function ovra_bench_blocks (outdir)
  threads = ovra_bench_mex ("threads", 0);
  cores = min (max (threads, 1), nproc ());
  shapes = [200 300 200000; 1000 500 20000; 188 12 40000];
  ## Iterations of ovra_mex, of the floor at the default threads and at one.
  iters = [6 3 2; 10 5 3; 30 10 10];
  tab = [];
  for s = 1:rows (shapes)
    tab = [tab; time_blocks(shapes(s,:), iters(s,:), threads, cores)];
  endfor
  fid = fopen (fullfile (outdir, "README.md"), "a");
  for f = [stdout, fid]
    fprintf (f, "## Many signals: runs by column blocks\n\n");
    fprintf (f, "%d BLAS threads, %d cores used. Per iteration: `ovra_mex` with its default threads;\n",
             threads, cores);
    fprintf (f, "the **floor** (the two products alone) at %d BLAS threads; the **ideal**, the floor at\n",
             threads);
    fprintf (f, "one BLAS thread ÷ %d. Best of three; `ovra_mex` timed as a call of 1 + n iterations\n",
             cores);
    fprintf (f, "less one of 1 (`bench/ovra_bench_blocks.m`). The **memory** bound: one pass that only\n");
    fprintf (f, "moves what a plain iteration cannot do without (y, the mask, e and the residual read, e and\n");
    fprintf (f, "the residual written: 41 bytes an entry) on %d threads; no iteration runs faster than it\n",
             cores);
    fprintf (f, "when it moves all of that, as it does with one iteration a sweep. `ovra_mex` is timed with\n");
    fprintf (f, "tol 0, which cannot stop the run, so each sweep takes every block through up to 8 iterations\n");
    fprintf (f, "while it is in cache; *tol > 0*: with a tol above 0 that the run never meets, one iteration\n");
    fprintf (f, "a sweep, since the stop test joins the blocks after every iteration.\n\n");
    print_blocks (f, tab);
  endfor
  fclose (fid);
endfunction

## One shape: a row per rule of [M N K rule mex floor ideal memory],
## seconds per iteration.
function out = time_blocks (shape, iters, threads, cores)
  M = shape(1);  N = shape(2);  K = shape(3);
  randn ("state", M + N + K);
  rand ("state", M + N + K);
  A = randn (M, N) / sqrt (M);
  X = (rand (N, K) < 0.05) .* randn (N, K);
  y = A * X + 0.01 * randn (M, K);
  y(rand (M, K) < 0.05) += 10;
  clear X;
  ind = rand (M, K) >= 0.1;
  x0 = zeros (N, K);
  e0 = zeros (M, K);
  mi = 1 / (norm (A)^2 + 1);
  rules = {"hard", 0.5 * ones(1, K); "mterm", round(0.05 * M) * ones(1, K)};
  t = Inf (1, 3 + 4 * rows (rules));
  for rep = 1:3
    ovra_bench_mex ("threads", 1);
    one = ovra_bench_mex ("floor", A, y, x0, iters(3));
    ovra_bench_mex ("threads", threads);
    cur = [ovra_bench_mex("floor", A, y, x0, iters(2)), one, ...
           ovra_bench_mex("stream", M, K, cores, 3)];
    ## tol 0, which cannot stop the run, and a tol above 0 that it never
    ## meets (one iteration of every block a sweep).
    for r = 1:rows (rules)
      args = {A, y, x0, e0, ind, 0.01, rules{r,2}};
      for tol = [0, 1e-300]
        cur(end+1:end+2) = [time_call(args{:}, 1 + iters(1), tol, rules{r,1}, mi), ...
                            time_call(args{:}, 1, tol, rules{r,1}, mi)];
      endfor
    endfor
    t = min (t, cur);
  endfor
  out = [];
  for r = 1:rows (rules)
    at = 4 * r;
    mex = max (t(at) - t(at + 1), 0) / iters(1);
    one = max (t(at + 2) - t(at + 3), 0) / iters(1);
    out(end+1,:) = [M, N, K, r, mex, t(1), t(2) / cores, t(3), one];
  endfor
endfunction

function t = time_call (A, y, x, e, ind, lambda1, lambda2, iters, tol, name, mi)
  x(1) = x(1);
  e(1) = e(1);
  tic ();
  ovra_mex (A, y, x, e, ind, lambda1, lambda2, iters, tol, name, mi, false);
  t = toc ();
endfunction

function print_blocks (fid, tab)
  names = {"hard", "mterm"};
  yes = {"no", "yes"};
  fprintf (fid, "| M×N×K | rule | ovra_mex (ms) | floor (ms) | ideal (ms) | ovra_mex ÷ ideal | target | met | ovra_mex ÷ floor | target | met | memory (ms) | ovra_mex ÷ memory | tol > 0 (ms) | tol > 0 ÷ ideal |\n");
  fprintf (fid, "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for i = 1:rows (tab)
    r = tab(i,:);
    narrow = r(2) < 50;
    ideal_bound = 1.6 + 0.9 * narrow;
    a = r(5) / r(7);  b = r(5) / r(6);
    if (narrow)
      floor_target = "–";  floor_met = "–";
    else
      floor_target = "≤ 0.50";  floor_met = yes{(b <= 0.5) + 1};
    endif
    fprintf (fid, "| %d×%d×%d | %s | %.1f | %.1f | %.1f | %.2f | ≤ %.1f | %s | %.2f | %s | %s | %.1f | %.2f | %.1f | %.2f |\n",
             r(1), r(2), r(3), names{r(4)}, 1e3 * r(5), 1e3 * r(6), 1e3 * r(7), a,
             ideal_bound, yes{(a <= ideal_bound) + 1}, b, floor_target, floor_met,
             1e3 * r(8), r(5) / r(8), 1e3 * r(9), r(9) / r(7));
  endfor
  fprintf (fid, "\n");
endfunction
