## -*- texinfo -*-
## @deftypefn {} {} ovra_bench (@var{outdir}, @var{micro_csv})
## The speed benchmark of ovra_mex, in this one Octave process with its BLAS.
##
## For each shape and rule it times, per iteration: ovra_mex with its
## default threads (as many as the BLAS uses); ovra_mex on one thread
## (OVRA_NUM_THREADS=1, the single thread of the code before the worker
## threads); the vectorised script ovra_script; the floor (the two products
## alone, through the same BLAS, into buffers taken once); and the limit (the
## floor plus the least element-wise work of one thread).  It does so at the
## BLAS's default thread count and again with one thread, prints the tables
## and how the targets fare, and writes them, with the keep-m micro-benchmark
## read from @var{micro_csv} (Google Benchmark CSV; may be empty), into
## @file{README.md} in @var{outdir} beside the plot @file{speed.png}.
## @end deftypefn

function ovra_bench (outdir, micro_csv = "")
  blas = ovra_bench_mex ("blas");
  default_threads = ovra_bench_mex ("threads", 0);
  cores = nproc ("all");
  printf ("ovra_bench: Octave %s, %d cores, BLAS %s (%d threads)\n", OCTAVE_VERSION,
          cores, blas, default_threads);
  shapes = [64 32 64; 256 32 256; 512 1024 512; 2000 500 200; 4096 64 1024; 20000 100 32];
  settings = unique ([max(default_threads, 1), 1], "stable");
  runs = {};
  for t = settings
    ovra_bench_mex ("threads", t);
    printf ("\n%d BLAS thread(s):\n", t);
    tab = [];
    for s = 1:rows (shapes)
      tab = [tab; time_shape(shapes(s,:))];
    endfor
    runs(end+1,:) = {t, tab};
    print_table (stdout, tab);
  endfor
  ovra_bench_mex ("threads", default_threads);
  printf ("\n");
  print_targets (stdout, runs);
  micro = read_micro (micro_csv);
  write_readme (fullfile (outdir, "README.md"), blas, cores, runs, micro);
  plot_runs (fullfile (outdir, "speed.png"), runs);
endfunction

## One shape: a row per rule of [M N K rule mex script floor limit one],
## seconds per iteration; "one" is ovra_mex on one thread.
function out = time_shape (shape)
  M = shape(1);  N = shape(2);  K = shape(3);
  randn ("state", M + N + K);
  rand ("state", M + N + K);
  A = randn (M, N) / sqrt (M);
  X = (rand (N, K) < 0.05) .* randn (N, K);
  E = (rand (M, K) < 0.05) .* (10 * randn (M, K));
  y = A * X + E + 0.01 * randn (M, K);
  ind = rand (M, K) >= 0.1;
  x0 = zeros (N, K);
  e0 = zeros (M, K);
  mi = 1 / (norm (A)^2 + 1);
  lambda1 = 0.01;
  ## A weight for the hard threshold; for "mterm", keep 5% of each column.
  rules = {"hard", 0.5 * ones(1, K); "mterm", round(0.05 * M) * ones(1, K)};
  ## Enough iterations for half a second of products, and at least 20: a
  ## solver run is hundreds of iterations, not its first few.
  per = ovra_bench_mex ("floor", A, y, x0, 2);
  iters = max (20, min (2000, ceil (0.5 / per)));
  ## Each repeat times everything once, in turn, so that a neighbour's burst
  ## of load falls on all of them alike; each time is the best of nine, or of
  ## up to fifteen where the calls are short and a burst weighs more. The
  ## script, tens of times slower and compared only roughly, is timed in the
  ## first three repeats. A call of ovra_mex or of the script with maxiter 0
  ## times what a call does besides its iterations (checks, the starting
  ## residual), which is taken off to leave the time per iteration.
  script_iters = max (2, ceil (iters / 4));
  t = Inf (1, 14);
  reps = min (15, max (9, ceil (2.5 / (iters * per))));
  for rep = 1:reps
    cur = [ovra_bench_mex("floor", A, y, x0, iters), ...
           ovra_bench_mex("limit", A, y, x0, iters)];
    for r = 1:rows (rules)
      args = {A, y, x0, e0, ind, lambda1, rules{r,2}};
      script = [Inf, Inf];
      if (rep <= 3)
        script = [time_script(args{:}, script_iters, rules{r,1}, mi), ...
                  time_script(args{:}, 0, rules{r,1}, mi)];
      endif
      cur(end+1:end+6) = [time_mex(args{:}, iters, rules{r,1}, mi, ""), ...
                          time_mex(args{:}, 0, rules{r,1}, mi, ""), ...
                          script, ...
                          time_mex(args{:}, iters, rules{r,1}, mi, "1"), ...
                          time_mex(args{:}, 0, rules{r,1}, mi, "1")];
    endfor
    t = min (t, cur);
  endfor
  per_iter = @(i, n) max (t(i) - t(i+1), 0) / n;
  out = [M, N, K, 1, per_iter(3, iters), per_iter(5, script_iters), t(1), t(2), per_iter(7, iters);
         M, N, K, 2, per_iter(9, iters), per_iter(11, script_iters), t(1), t(2), per_iter(13, iters)];
endfunction

## One call of ovra_mex; threads, when not empty, is the OVRA_NUM_THREADS it
## runs under.
function t = time_mex (A, y, x, e, ind, lambda1, lambda2, iters, name, mi, threads)
  ## ovra_mex writes x and e in place: give it copies of its own.
  x = unshared (x);
  e = unshared (e);
  if (! isempty (threads))
    setenv ("OVRA_NUM_THREADS", threads);
  endif
  unwind_protect
    tic ();
    ovra_mex (A, y, x, e, ind, lambda1, lambda2, iters, 0, name, mi, false);
    t = toc ();
  unwind_protect_cleanup
    unsetenv ("OVRA_NUM_THREADS");
  end_unwind_protect
endfunction

function t = time_script (A, y, x, e, ind, lambda1, lambda2, iters, name, mi)
  tic ();
  ovra_script (A, y, x, e, ind, lambda1, lambda2, iters, 0, name, mi);
  t = toc ();
endfunction

function v = unshared (v)
  v(1) = v(1);
endfunction

function print_table (fid, tab)
  names = {"hard", "mterm"};
  fprintf (fid, "| M×N×K | rule | ovra_mex (ms) | one thread (ms) | script (ms) | floor (ms) | limit (ms) | ovra_mex ÷ floor | ovra_mex ÷ limit | ovra_mex ÷ one thread | script ÷ ovra_mex |\n");
  fprintf (fid, "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for i = 1:rows (tab)
    r = tab(i,:);
    fprintf (fid, "| %d×%d×%d | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.1f |\n",
             r(1), r(2), r(3), names{r(4)}, 1e3 * r(5), 1e3 * r(9), 1e3 * r(6), 1e3 * r(7),
             1e3 * r(8), r(5) / r(7), r(5) / r(8), r(5) / r(9), r(6) / r(5));
  endfor
  ## The keep-m rule against the hard rule, per solver iteration.
  for s = unique (tab(:,1))'
    h = tab(tab(:,1) == s & tab(:,4) == 1, 5);
    m = tab(tab(:,1) == s & tab(:,4) == 2, 5);
    fprintf (fid, "\n%d rows: ovra_mex mterm ÷ hard per iteration %.2f", s, m / h);
  endfor
  fprintf (fid, "\n\n");
endfunction

## The targets against this run's ratios: at the BLAS's default threads,
## ovra_mex ÷ floor on the large shapes; at one BLAS thread, ovra_mex ÷ limit;
## on the small shapes, ovra_mex ÷ one thread.
function print_targets (fid, runs)
  names = {"hard", "mterm"};
  fprintf (fid, "| target | M×N×K | rule | measured | met |\n");
  fprintf (fid, "|---|---|---|---|---|\n");
  yes = {"no", "yes"};
  for i = 1:rows (runs)
    tab = runs{i,2};
    for j = 1:rows (tab)
      r = tab(j,:);
      shape = sprintf ("%d×%d×%d", r(1), r(2), r(3));
      small = ismember (r(1:3), [64 32 64; 256 32 256], "rows");
      if (small)
        what = sprintf ("%d BLAS thread(s): ovra_mex ÷ one thread ≤ 1.05", runs{i,1});
        got = r(5) / r(9);  bound = 1.05;
      elseif (runs{i,1} > 1)
        ## Memory bandwidth bounds the shape of long arrays and few products.
        bound = 1.15 + 0.15 * isequal (r(1:3), [4096 64 1024]);
        what = sprintf ("%d BLAS threads: ovra_mex ÷ floor ≤ %.2f", runs{i,1}, bound);
        got = r(5) / r(7);
      else
        bound = 1.1 + 0.1 * (r(4) == 2);
        what = sprintf ("1 BLAS thread: ovra_mex ÷ limit ≤ %.1f", bound);
        got = r(5) / r(8);
      endif
      fprintf (fid, "| %s | %s | %s | %.2f | %s |\n", what, shape, names{r(4)}, got,
               yes{(got <= bound) + 1});
    endfor
  endfor
  fprintf (fid, "\n");
endfunction

## Google Benchmark's CSV: {name, microseconds per run}.
function micro = read_micro (file)
  micro = cell (0, 2);
  if (isempty (file) || ! isfile (file))
    return;
  endif
  text = fileread (file);
  for line = strsplit (text, "\n")
    f = strsplit (line{1}, ",");
    if (numel (f) < 4 || isempty (regexp (f{1}, '^"BM_', "once")))
      continue;
    endif
    micro(end+1,:) = {strrep(f{1}, '"', ''), str2double(f{3})};
  endfor
endfunction

function write_readme (file, blas, cores, runs, micro)
  fid = fopen (file, "w");
  fprintf (fid, "# Speed of ovra_mex\n\n");
  fprintf (fid, "Written by `make bench` (do not edit by hand). Per iteration, in one Octave process:\n");
  fprintf (fid, "`ovra_mex` with its default threads (as many as the BLAS uses, when the problem is large\n");
  fprintf (fid, "enough); `ovra_mex` on **one thread** (`OVRA_NUM_THREADS=1`: the element-wise work on the\n");
  fprintf (fid, "calling thread, as before the worker threads); the vectorised script `ovra_script.m` that a\n");
  fprintf (fid, "user would write instead; the **floor**, the two products alone through the same BLAS into\n");
  fprintf (fid, "buffers taken once; and the **limit**, the floor plus the least element-wise work of one thread\n");
  fprintf (fid, "(`x += s·g` over N×K, then `e += s·r` and `r = (y − p) − e` over M×K). Each time is the\n");
  fprintf (fid, "best of nine (of up to fifteen for short calls; the script's of three); for `ovra_mex` and the script, the time of a call with `maxiter` 0 (checks and the\n");
  fprintf (fid, "starting residual) is taken off. The last shape has columns of 20,000 rows, for the keep-m rule;\n");
  fprintf (fid, "the first two are small, where one thread is used.\n\n");
  fprintf (fid, "Machine: %d cores; Octave %s; BLAS `%s`.\n\n", cores, OCTAVE_VERSION, blas);
  fprintf (fid, "## Targets\n\n");
  print_targets (fid, runs);
  for i = 1:rows (runs)
    fprintf (fid, "## %d BLAS thread(s)\n\n", runs{i,1});
    print_table (fid, runs{i,2});
  endfor
  if (! isempty (micro))
    fprintf (fid, "## The keep-m rule alone (Google Benchmark, `bench_blas32`)\n\n");
    fprintf (fid, "16 columns of each length; m small (1%%), middle (50%%) and large (99%%) against the\n");
    fprintf (fid, "hard threshold on the same data; times include restoring the columns (`BM_Copy`).\n\n");
    fprintf (fid, "| rows | m | hard (µs) | keep-m (µs) | copy (µs) | keep-m ÷ hard | (keep-m − copy) ÷ (hard − copy) |\n");
    fprintf (fid, "|---|---|---|---|---|---|---|\n");
    which = {"small", "middle", "large"};
    for i = 1:rows (micro)
      t = regexp (micro{i,1}, '^BM_Mterm/(\d+)/(\d)', "tokens", "once");
      if (isempty (t))
        continue;
      endif
      h = lookup_micro (micro, sprintf ("BM_Hard/%s/%s", t{1}, t{2}));
      c = lookup_micro (micro, sprintf ("BM_Copy/%s", t{1}));
      m = micro{i,2};
      fprintf (fid, "| %s | %s | %.1f | %.1f | %.1f | %.2f | %.2f |\n", t{1},
               which{str2double(t{2}) + 1}, h, m, c, m / h, (m - c) / (h - c));
    endfor
    fprintf (fid, "\n");
  endif
  fprintf (fid, "![time per iteration against problem size](speed.png)\n");
  fclose (fid);
endfunction

function v = lookup_micro (micro, name)
  v = NaN;
  i = find (strcmp (micro(:,1), name), 1);
  if (! isempty (i))
    v = micro{i,2};
  endif
endfunction

## Time per iteration against the problem size, the entries of A, x and y
## (M*N + N*K + M*K: the three shapes of the issue share M*N*K), one panel
## per thread count.
function plot_runs (png_file, runs)
  warning ("off", "Octave:gnuplot-graphics", "local");
  warning ("off", "print:nogs", "local");
  graphics_toolkit ("gnuplot");
  fig = figure ("visible", "off", "position", [0, 0, 1000, 450 * rows(runs)]);
  unwind_protect
    for i = 1:rows (runs)
      subplot (rows (runs), 1, i);
      r = runs{i,2};
      entries = @(r) r(:,1) .* r(:,2) + r(:,2) .* r(:,3) + r(:,1) .* r(:,3);
      [~, order] = sort (entries (r));
      r = r(order,:);
      sz = entries (r);
      h = r(:,4) == 1;  m = r(:,4) == 2;
      loglog (sz(h), 1e3 * r(h,5), "b-o", "linewidth", 2,
              sz(m), 1e3 * r(m,5), "b--s", "linewidth", 2,
              sz(h), 1e3 * r(h,9), "c-o", sz(m), 1e3 * r(m,9), "c--s",
              sz(h), 1e3 * r(h,6), "r-o", sz(m), 1e3 * r(m,6), "r--s",
              sz(h), 1e3 * r(h,7), "k:^", sz(h), 1e3 * r(h,8), "g-.v", "linewidth", 1.5);
      grid on;
      xlabel ("entries of A, x and y (M·N + N·K + M·K)");
      ylabel ("ms per iteration");
      title (sprintf ("%d BLAS thread(s)", runs{i,1}));
      legend ({"ovra_mex hard", "ovra_mex mterm", "one thread hard", "one thread mterm", ...
               "script hard", "script mterm", "floor", "limit"}, "location", "northwest",
              "interpreter", "none");
      ## Each point's shape, upright along the foot of the panel, below the lines.
      yl = ylim ();
      yl(1) = min (yl(1), 10 ^ floor (log10 (min (1e3 * r(:,7))) - 2));
      ylim (yl);
      for j = find (h)'
        text (sz(j), yl(1) * 1.3, sprintf ("%d×%d×%d", r(j,1), r(j,2), r(j,3)),
              "rotation", 90, "fontsize", 8, "interpreter", "none");
      endfor
    endfor
    print (fig, png_file, "-dpngcairo");
  unwind_protect_cleanup
    close (fig);
  end_unwind_protect
endfunction
