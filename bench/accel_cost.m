## -*- texinfo -*-
## @deftypefn {} {} accel_cost (@var{outdir})
## The cost of one accelerated iteration of ovra_mex against one plain
## iteration, in this one Octave process with its BLAS: for each solver
## shape and rule, a run of the same iterations with twelve inputs (plain)
## and with the settings struct of the accelerated method (no reltol, so
## that both run every iteration), at the BLAS's default threads and at one
## (ovra_mex's threads follow the BLAS's).  Prints the table and writes it
## into @file{accel_cost.md} in @var{outdir}.
## @end deftypefn

function accel_cost (outdir)
  default_threads = ovra_bench_mex ("threads", 0);
  rows_out = {};
  for t = unique ([max(default_threads, 1), 1], "stable")
    ovra_bench_mex ("threads", t);
    rows_out = [rows_out; time_shapes(t)];
  endfor
  ovra_bench_mex ("threads", default_threads);
  fid = fopen (fullfile (outdir, "accel_cost.md"), "w");
  fprintf (fid, "# Cost of an accelerated iteration\n\n");
  fprintf (fid, "Written by `make bench` (do not edit by hand). Per iteration, in one Octave process: ");
  fprintf (fid, "`ovra_mex` with twelve inputs (plain) and with `struct('method', 'accelerated')` as a thirteenth ");
  fprintf (fid, "(every iteration run, refused ones included), at the BLAS's default threads and at one; ");
  fprintf (fid, "best of seven, the call without iterations taken off.\n");
  fprintf (fid, "Target: accelerated ÷ plain ≤ 1.3.\n\n");
  fprintf (fid, "| BLAS threads | M×N×K | rule | plain (ms) | accelerated (ms) | accelerated ÷ plain | met |\n");
  fprintf (fid, "|---|---|---|---|---|---|---|\n");
  for i = 1:rows (rows_out)
    fprintf (fid, "| %d | %s | %s | %.3f | %.3f | %.2f | %s |\n", rows_out{i,:},
             ifelse_text (rows_out{i,6} <= 1.3));
  endfor
  fclose (fid);
endfunction

## The rows of one thread setting: {threads, shape, rule, plain, accelerated, ratio}.
function rows_out = time_shapes (threads)
  shapes = [64 32 64; 256 32 256; 512 1024 512; 2000 500 200; 4096 64 1024; 20000 100 32];
  names = {"hard", "mterm"};
  rows_out = {};
  for s = 1:rows (shapes)
    M = shapes(s,1);  N = shapes(s,2);  K = shapes(s,3);
    randn ("state", M + N + K);
    rand ("state", M + N + K);
    A = randn (M, N) / sqrt (M);
    X = (rand (N, K) < 0.05) .* randn (N, K);
    E = (rand (M, K) < 0.05) .* (10 * randn (M, K));
    y = A * X + E + 0.01 * randn (M, K);
    ind = rand (M, K) >= 0.1;
    mi = 1 / (norm (A)^2 + 1);
    lambda2 = {0.5 * ones(1, K), round(0.05 * M) * ones(1, K)};
    ## About a fifth of a second of products a run, and at least 20 iterations.
    iters = max (20, min (2000, ceil (0.2 / (4e-10 * M * N * K + 1e-6))));
    for r = 1:2
      args = {A, y, zeros(N, K), zeros(M, K), ind, 0.01, lambda2{r}};
      opts = struct ("method", "accelerated");
      ## Each repeat times both, in turn, so that a neighbour's burst of load
      ## falls on both alike; best of seven, the call without iterations
      ## taken off.
      t = Inf (1, 4);
      for rep = 1:7
        t = min (t, [run(args, iters, names{r}, mi, {}), run(args, 0, names{r}, mi, {}), ...
                     run(args, iters, names{r}, mi, {opts}), run(args, 0, names{r}, mi, {opts})]);
      endfor
      plain = max (t(1) - t(2), 0) / iters;
      accel = max (t(3) - t(4), 0) / iters;
      rows_out(end+1,:) = {threads, sprintf("%d×%d×%d", M, N, K), names{r}, 1e3 * plain, ...
                           1e3 * accel, accel / plain};
      printf ("%d thread(s), %s %s: plain %.3f ms, accelerated %.3f ms per iteration, ratio %.2f\n",
              rows_out{end,:});
      fflush (stdout);
    endfor
  endfor
endfunction

function t = run (args, iters, name, mi, opts)
  x = args{3};  x(1) = x(1);
  e = args{4};  e(1) = e(1);
  tic ();
  ovra_mex (args{1}, args{2}, x, e, args{5:7}, iters, 0, name, mi, false, opts{:});
  t = toc ();
endfunction

function s = ifelse_text (ok)
  if (ok)
    s = "yes";
  else
    s = "no";
  endif
endfunction
