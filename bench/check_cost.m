## -*- texinfo -*-
## @deftypefn {} {} check_cost (@var{dir})
## What a check of the certificate costs, as a fraction of an iteration:
## ovra_mex with settings, 200 iterations with opts.gaptol 0 (no periodic
## check, one at the end) and 1e-300 (a check every 20 accepted iterations
## that never stops the run), side by side in turns, medians of five;
## both methods, over the whole arrays on one thread and by column blocks on
## eight. Writes @var{dir}/check_cost.md.
## @end deftypefn

function check_cost (dir)
  probs = {"gauss 512x1024x64, Count 26", 512, 1024, 64, "mterm", 26, "whole"
           "gauss 256x511x2500, threshold", 256, 511, 2500, "hard", 0, "whole"
           "gauss 100x200x2000, Count 4", 100, 200, 2000, "mterm", 4, "whole"
           "gauss 100x200x8192, Count 4, by blocks", 100, 200, 8192, "mterm", 4, "blocks"
           "gauss 256x511x4096, threshold, by blocks", 256, 511, 4096, "hard", 0, "blocks"};
  old = getenv ("OVRA_NUM_THREADS");
  blas = ovra_bench_mex ("threads", 0);
  out = {"| problem | method | threads | s without checks | s with | extra per iteration | GapTol 1e-9: s, iterations | extra per iteration |"
         "|---|---|---|---|---|---|---|---|"};
  for p = 1:rows (probs)
    [name, M, N, K, appr, cnt, sched] = probs{p,:};
    randn ("state", p);  rand ("state", p);
    A = randn (M, N) / sqrt (M);
    y = A * full (sprandn (N, K, 0.05)) + 5 * full (sprandn (M, K, 0.02));
    mi = 1 / norm (A)^2;
    l2 = cnt * ones (1, K);
    if (strcmp (appr, "hard"))
      l2 = (1 / mi) * ones (1, K);
    endif
    threads = 1;
    if (strcmp (sched, "blocks"))
      threads = 8;
    endif
    setenv ("OVRA_NUM_THREADS", num2str (threads));
    if (blas != 0)
      ovra_bench_mex ("threads", 1 + (threads > 1) * 3);
    endif
    for method = {"plain", "accelerated"}
      t = zeros (3, 5);  its = zeros (1, 3);
      for rep = 1:columns (t)
        for g = 1:3
          x = zeros (N, K);  e = zeros (M, K);
          tic;
          [~, st] = ovra_mex (A, y, x, e, true (M, K), 0.1, l2, 200, 0, appr, mi, false,
                              struct ("method", method{1}, "gaptol", [0, 1e-300, 1e-9](g)));
          t(g, rep) = toc;
          its(g) = st(1);
        endfor
      endfor
      tm = median (t, 2);
      out{end+1} = sprintf ("| %s | %s | %d | %.3f | %.3f | %+.1f%% | %.3f, %d | %+.1f%% |", name,
                            method{1}, threads, tm(1), tm(2), 100 * (tm(2) / tm(1) - 1), tm(3),
                            its(3), 100 * (tm(3) / tm(1) * 200 / its(3) - 1));
      printf ("%s\n", out{end});
    endfor
  endfor
  setenv ("OVRA_NUM_THREADS", old);
  if (blas != 0)
    ovra_bench_mex ("threads", blas);
  endif
  f = fopen (fullfile (dir, "check_cost.md"), "w");
  fprintf (f, "# What a check of the certificate costs\n\n");
  fprintf (f, "Written by bench/check_cost.m (make bench): 200 iterations of ovra_mex with settings, ");
  fprintf (f, "opts.gaptol 0 (one check, at the end) against 1e-300 (a check every 20 accepted ");
  fprintf (f, "iterations, never met), side by side in turns, medians of five; OpenBLAS at one ");
  fprintf (f, "thread over the whole arrays, at four with eight threads by column blocks. The last ");
  fprintf (f, "column is the run's extra time, that is the checks' cost as a share of an iteration.\n");
  fprintf (f, "The last two: with GapTol 1e-9, whose checks take the trials of the refit (1e-300 is beyond ");
  fprintf (f, "their reach), the seconds and iterations (fewer than 200 where the refit certified), and ");
  fprintf (f, "the extra time per iteration against the run without checks.\n\n");
  fprintf (f, "%s\n", out{:});
  fclose (f);
endfunction
