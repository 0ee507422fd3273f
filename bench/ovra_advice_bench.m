## -*- texinfo -*-
## @deftypefn {} {} ovra_advice_bench (@var{draws})
## The measurements behind the advice of 'help ovra' on Lambda1, the cut and
## the start: on the jobs of octave/tests/outlier_job.m (known outliers of 5
## to 20 and of 50 to 200 noise levels), over @var{draws} draws of each
## (default 10), the mean and the least precision and recall of the
## outliers' support and the mean relative error of x, for
## @itemize
## @item Lambda1 = f*sigma*sqrt(2*log(N))*max column norm, f = 0.5, 1, 2;
## @item 'Count' with the true count per column, from zero, after the
## masked Lasso ('Start', 'lasso') and staged (the default);
## @item 'ResidualCut' k*s with s = 1.4826*median(abs(r)) of the Lasso's
## residual, k = 2, 2.5, 3, 'Start', 'lasso' (the one-pass rule of earlier
## versions); the loop that 'help ovra' gives for 'ResidualCut' (the masked
## Lasso without the entries taken, until they stay the same), run as the
## help text gives it; and the cut of earlier versions ('Threshold',
## MI*k*s) from the Lasso start.
## @end itemize
## Each cell shows precision/recall (least of both over the draws) and the
## error of x. Run from the worktree: addpath octave, octave/tests and the
## build's octave folder first.
## @end deftypefn

function ovra_advice_bench (draws = 10)
  jobs = {"gauss", "raw", "few", "coherent", "cosine"};
  score = @(e, out) [nnz(e != 0 & out) / max(1, nnz(e != 0)), nnz(e != 0 & out) / nnz(out)];
  printf ("job      outliers f   | count: zero  lasso  staged | cut 2s  2.5s  3s | loop | old cut 3s\n");
  for grade = {[5, 20], [50, 200]}
    for name = jobs
      for f = [0.5, 1, 2]
        runs = {};
        for d = 0:draws-1
          j = outlier_job (name{1}, 1, grade{1}(1), grade{1}(2), sum (double (name{1})) + d);
          N = columns (j.A);
          seen = ! isnan (j.Y);  Y0 = j.Y;  Y0(! seen) = 0;
          rel = @(x) norm (x - j.X, "fro") / norm (j.X, "fro");
          count = sum (j.out, 1);
          l1 = f * j.sigma * sqrt (2 * log (N)) * max (sqrt (sum (j.A .^ 2, 1)));
          [xl, ~, info] = ovra (j.A, j.Y, "Lambda1", l1, "Count", 0);
          r = Y0 - j.A * xl;
          s = 1.4826 * median (abs (r(seen)));
          row = [];
          for start = {"zero", "lasso", "staged"}
            [x, e] = ovra (j.A, j.Y, "Lambda1", l1, "Count", count, "Start", start{1});
            row = [row; score(e, j.out), rel(x)];
          endfor
          for k = [2, 2.5, 3]
            [x, e] = ovra (j.A, j.Y, "Lambda1", l1, "ResidualCut", k * s, "Start", "lasso");
            row = [row; score(e, j.out), rel(x)];
          endfor
          [x, e] = cut_advice (j.A, j.Y, l1);
          row = [row; score(e, j.out), rel(x)];
          [x, e] = ovra (j.A, j.Y, "Lambda1", l1, "Threshold", info.step * 3 * s, "Start", "lasso");
          runs{end+1} = [row; score(e, j.out), rel(x)];
        endfor
        runs = cat (3, runs{:});
        mean_of = mean (runs, 3);
        least = min (min (runs(:,1:2,:), [], 3), [], 2);
        line = sprintf ("%-8s %3d-%-4d %.1f |", name{1}, grade{1}, f);
        for c = 1:rows (mean_of)
          line = [line, sprintf(" %.2f/%.2f (%.2f) %.3f", mean_of(c,1:2), least(c), mean_of(c,3))];
          if (any (c == [3, 6, 7]))
            line = [line, " |"];
          endif
        endfor
        disp (line);
        fflush (stdout);
      endfor
    endfor
  endfor
endfunction
