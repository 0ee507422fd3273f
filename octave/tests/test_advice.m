## The claims of "Choosing the parameters" in 'help ovra' and 'help
## ovra_mex', each on the examples of those help texts: the safe step, where
## x leaves zero, what the threshold acts on, the count, what a tol near the
## noise does, and NaN in y; and the two jobs of 'help ovra'.

function test_advice ()
  start_tests ();
  ## The example of 'help ovra', as its code stands there, and the noise the
  ## advice on Tol adds to it.
  ex = run_example ([help_code("ovra", "Example: robust recovery with a mask", 5) ...
                     "\nnoise = randn (M, K);"]);
  [A, Y, Xtrue, Etrue, noise] = deal (ex.A, ex.Y, ex.Xtrue, ex.Etrue, ex.noise);
  [M, N] = size (A);  K = columns (Y);
  seen = ! isnan (Y);
  Y0 = Y;  Y0(! seen) = 0;
  mi = 1 / (norm (A)^2 + 1);
  relerr = @(X) norm (X - Xtrue, "fro") / norm (Xtrue, "fro");
  outliers = Etrue != 0 & seen;
  ## The example of 'help ovra_mex' is the same problem, its mask IND in
  ## place of NaN.
  mex = run_example (help_code ("ovra_mex", "Example", 3));
  check (same_bits (mex.A, A) && isequal (mex.IND, seen) && same_bits (mex.Y(mex.IND), Y(seen)),
         "the examples of both help texts are the same problem");

  ## The step: the joint Lipschitz constant of the data term in (x, e) is
  ## norm([A, I])^2 = norm(A)^2 + 1.
  randn ("state", 51);
  for B = {A, randn(30, 80), randn(90, 20)}
    B = B{1};
    L = norm ([B, eye(rows (B))])^2;
    check (abs (L - (norm (B)^2 + 1)) <= 1e-12 * L,
           sprintf ("norm([A, I])^2 = norm(A)^2 + 1 for a %dx%d A", size (B)));
  endfor
  ## With that step each iteration lowers fval + the penalties; 2.5 times
  ## it diverges.
  rules = {"Count", 2, "mterm"; "Threshold", 2 * mi, "hard"};
  for r = 1:rows (rules)
    x = zeros (N, K);  e = zeros (M, K);  F = zeros (1, 200);
    for it = 1:200
      [x, e, info] = ovra (A, Y, "Lambda1", 0.01, rules{r,1:2}, "Step", mi,
                           "X0", x, "E0", e, "MaxIter", 1);
      F(it) = info.fval + 0.01 * sum (abs (x(:)));
      if (strcmp (rules{r,3}, "hard"))
        F(it) += sum (info.lambda2 .* sum (e != 0, 1));
      endif
    endfor
    check (all (diff (F) <= 0), sprintf ("%s: the step 1/(norm(A)^2+1) lowers F every iteration (largest rise %g)",
                                         rules{r,1}, max (diff (F))));
    lastwarn ("");
    [~, ~, info] = ovra (A, Y, "Lambda1", 0.01, rules{r,1:2}, "Step", 2.5 * mi,
                         "MaxIter", 200);
    [~, id] = lastwarn ();
    check (strcmp (info.stopped, "diverged") && info.iterations < 200
           && strcmp (id, "ovra:diverged"),
           sprintf ("%s: 2.5 times the step diverges (%s after %d iterations)",
                    rules{r,1}, info.stopped, info.iterations));
  endfor

  ## Lambda1: x leaves zero in the first iteration exactly below lmax, and
  ## here stays zero above it, with either rule.
  lmax = max (max (abs (A' * Y0)));
  for r = 1:rows (rules)
    [x_below] = ovra (A, Y, "Lambda1", 0.99 * lmax, rules{r,1:2}, "Step", mi, "MaxIter", 1);
    [x_above] = ovra (A, Y, "Lambda1", 1.01 * lmax, rules{r,1:2}, "Step", mi, "MaxIter", 1);
    [x_long] = ovra (A, Y, "Lambda1", 1.01 * lmax, rules{r,1:2}, "Step", mi, "MaxIter", 1000);
    check (any (x_below(:)) && ! any (x_above(:)) && ! any (x_long(:)),
           sprintf ("%s: x stays zero from Lambda1 = lmax on, and only there", rules{r,1}));
  endfor
  ## Outliers that cancel in A'*y: lmax = 0, yet x moves once e takes one.
  x = ovra ([1; 1], [3; -3], "Lambda1", 0.5, "Count", 1, "MaxIter", 100);
  check (x != 0, "outliers cancelling in A'*y let x leave zero above lmax");

  ## The threshold acts on e + mi*r: t = 5 asks for residuals above 5/mi
  ## and finds no outlier; t = 5*mi finds them all.
  [x5, e5] = ovra (A, Y, "Lambda1", 0.01, "Threshold", 5, "Step", mi);
  [xr, er] = ovra (A, Y, "Lambda1", 0.01, "Threshold", 5 * mi, "Step", mi);
  check (5 / mi > 28 && ! any (e5(:)) && relerr (x5) > 5,
         sprintf ("Threshold 5: 5/mi = %.1f, no outlier found, relative error %.2f",
                  5 / mi, relerr (x5)));
  check (isequal (er != 0, outliers) && relerr (xr) < 0.04,
         sprintf ("Threshold 5*mi: every outlier found, relative error %.4f", relerr (xr)));
  ## At the end, an entry of e fits y exactly and is at least t; every other
  ## entry has mi*|y - A*x| below t.
  t = 2 * mi;
  [x, e] = ovra (A, Y, "Lambda1", 0.01, "Threshold", t, "Step", mi, "MaxIter", 5000,
                 "RelTol", 0, "GapTol", 0);
  fit = Y0 - A * x;
  kept = e != 0;
  check (all (abs (e(kept)) >= t) && max (abs (fit(kept) - e(kept))) < 1e-8
         && all (mi * abs (fit(! kept & seen)) < t),
         "the threshold: kept entries fit y and are >= t, the others have mi*|r| < t");
  ## One iteration from zero: e is mi*y where |mi*y| >= t (away from t).
  [~, e1] = ovra (A, Y, "Lambda1", 0.01, "Threshold", t, "Step", mi, "MaxIter", 1);
  v = mi * Y0;
  clear_of_t = abs (abs (v) - t) > 1e-9;
  check (isequal (e1(clear_of_t), v(clear_of_t) .* (abs (v(clear_of_t)) >= t)),
         "one iteration from zero: the threshold on mi*y");

  ## The two jobs of 'help ovra', with the numbers it gives: converged in a
  ## few hundred iterations, where the plain iteration needs about 5000.
  [x, e, info] = ovra (A, Y, "Lambda1", 0.01, "ResidualCut", 2);
  check (abs (relerr (x) - 0.034) < 0.002 && isequal (e != 0, outliers)
         && nnz (outliers) == 11 && strcmp (info.stopped, "converged")
         && info.iterations < 1000,
         sprintf ("robust recovery with a mask: relative error %.4f, %d outliers, %d iterations",
                  relerr (x), nnz (e), info.iterations));
  [x, e, info] = ovra (A, Y, "Lambda1", 0.01, "Count", 2);
  check (abs (relerr (x) - 0.040) < 0.002 && all (sum (e != 0, 1) <= 2)
         && all (e(outliers) != 0) && strcmp (info.stopped, "converged")
         && info.iterations < 1000,
         sprintf ("outliers with a known count: relative error %.4f, %d iterations",
                  relerr (x), info.iterations));
  plain = {"Method", "plain", "RelTol", 0, "GapTol", 0};
  x_thr = ovra (A, Y, "Lambda1", 0.01, "Threshold", 2 * mi, "Step", mi, plain{:}, "MaxIter", 5000);
  x_cnt = ovra (A, Y, "Lambda1", 0.01, "Count", 2, plain{:}, "MaxIter", 5000);
  check (abs (relerr (x_thr) - 0.034) < 0.002 && abs (relerr (x_cnt) - 0.040) < 0.002,
         sprintf ("plain, 5000 iterations: relative errors %.4f and %.4f", relerr (x_thr),
                  relerr (x_cnt)));
  x_thr = ovra (A, Y, "Lambda1", 0.01, "Threshold", 2 * mi, "Step", mi, plain{:}, "MaxIter", 1000);
  x_cnt = ovra (A, Y, "Lambda1", 0.01, "Count", 2, plain{:}, "MaxIter", 1000);
  check (abs (relerr (x_thr) - 0.57) < 0.01 && abs (relerr (x_cnt) - 0.25) < 0.01,
         sprintf ("plain, 1000 iterations: relative errors %.4f and %.4f", relerr (x_thr),
                  relerr (x_cnt)));

  ## RelTol: the default ends within 1e-5 of the best F known (a long run),
  ## with either rule; under 'plain' a RelTol ends far higher, after many
  ## more iterations, than under the accelerated method.
  for r = 1:rows (rules)
    [~, ~, best] = ovra (A, Y, "Lambda1", 0.01, rules{r,1:2}, "Step", mi, "RelTol", 0,
                         "MaxIter", 20000);
    [~, ~, acc] = ovra (A, Y, "Lambda1", 0.01, rules{r,1:2}, "Step", mi);
    gap = @(info) (info.objective - best.objective) / best.objective;
    check (strcmp (acc.stopped, "converged") && gap (acc) <= 1e-5 && gap (acc) >= 0,
           sprintf ("%s: RelTol 1e-9 ends %.2g above the best F (%d iterations)",
                    rules{r,1}, gap (acc), acc.iterations));
    [~, ~, acc] = ovra (A, Y, "Lambda1", 0.01, rules{r,1:2}, "Step", mi, "RelTol", 1e-6,
                        "GapTol", 0);
    [~, ~, pl] = ovra (A, Y, "Lambda1", 0.01, rules{r,1:2}, "Step", mi, "RelTol", 1e-6,
                       "GapTol", 0, "Method", "plain");
    check (gap (pl) > 5 * gap (acc) && pl.iterations > 5 * acc.iterations,
           sprintf ("%s: RelTol 1e-6 ends %.2g above (%d iterations), plain %.2g (%d)",
                    rules{r,1}, gap (acc), acc.iterations, gap (pl), pl.iterations));
  endfor

  ## Tol near 1/2*sigma^2*n: the solution's fval lies below it for a small
  ## Lambda1 and above it for a large one, and a run stopped there is far
  ## from settled.
  Yn = Y + 0.01 * noise;
  tol = 0.5 * 0.01^2 * nnz (seen);
  for r = 1:rows (rules)
    [~, ~, small] = ovra (A, Yn, "Lambda1", 0.001, rules{r,1:2}, "Step", mi, "MaxIter", 20000);
    [~, ~, large] = ovra (A, Yn, "Lambda1", 0.05, rules{r,1:2}, "Step", mi, "MaxIter", 20000);
    [x, ~, early] = ovra (A, Yn, "Lambda1", 0.001, rules{r,1:2}, "Step", mi,
                          "MaxIter", 20000, "Tol", tol);
    check (small.fval < tol && large.fval > tol,
           sprintf ("%s: fval %.3g (Lambda1 0.001) and %.3g (0.05) around %.3g",
                    rules{r,1}, small.fval, large.fval, tol));
    check (strcmp (early.stopped, "tol") && early.iterations < 90 && relerr (x) > 2,
           sprintf ("%s: Tol = 1/2*sigma^2*n stops after %d iterations, relative error %.2f",
                    rules{r,1}, early.iterations, relerr (x)));
  endfor

  check_outlier_advice ();

  ## ovra_mex: a NaN in an entry of y that the mask includes silently zeroes
  ## its column of x; fval is NaN.
  x = zeros (N, K);  e = zeros (M, K);
  [~, stats] = ovra_mex (A, Y, x, e, false (0, 0), 0.01, 2 * ones (1, K), 50, 0,
                         "mterm", mi, false);
  nan_cols = any (isnan (Y), 1);
  check (all (all (x(:,nan_cols) == 0)) && all (any (x(:,! nan_cols))) && isnan (stats(2)),
         "ovra_mex: NaN in y under the mask zeroes its columns of x; fval is NaN");
  finish_tests ();
endfunction

## The advice on jobs with known outliers, 5 to 20 noise levels (and 50 to
## 200) on top of noise sigma: 'Count', 0 is the masked Lasso; with Lambda1 =
## sigma*sqrt(2*log(N))*max column norm/2 the loop that 'help ovra' gives for
## 'ResidualCut' finds the outliers; from zero a cut at the noise lets e take
## most of y, and warns.
function check_outlier_advice ()
  advice_l1 = @(j) j.sigma * sqrt (2 * log (columns (j.A))) * max (sqrt (sum (j.A .^ 2, 1))) / 2;
  jobs = {"raw", 5, 20; "few", 5, 20; "gauss", 50, 200; "few", 50, 200};
  for i = 1:rows (jobs)
    j = outlier_job (jobs{i,:});
    seen = ! isnan (j.Y);  Y0 = j.Y;  Y0(! seen) = 0;
    l1 = advice_l1 (j);
    [xl, el] = ovra (j.A, j.Y, "Lambda1", l1, "Count", 0, "RelTol", 1e-12);
    r = (Y0 - j.A * xl) .* seen;
    g = j.A' * r;
    on = xl != 0;
    check (! any (el(:)) && all (abs (g(:)) <= l1 * (1 + 1e-3))
           && all (abs (g(on) - l1 * sign (xl(on))) <= 1e-3 * l1),
           sprintf ("%s: 'Count', 0 is the masked Lasso (e zero, its optimality conditions)", j.name));
  endfor
  ## The loop, run as the help text gives it, on the first draw of each kind
  ## of job: the last call keeps the entries the loop took; every job's
  ## precision >= 0.9 and recall >= 0.95, their means >= 0.95; x errs at
  ## most a little more than with the true count.
  pr = [];
  for grade = {[5, 20], [50, 200]}
    for name = {"gauss", "raw", "few", "coherent", "cosine"}
      j = outlier_job (name{1}, 1, grade{1}(1), grade{1}(2));
      l1 = advice_l1 (j);
      [x, e, ~, out, s] = cut_advice (j.A, j.Y, l1);
      xc = ovra (j.A, j.Y, "Lambda1", l1, "Count", sum (j.out, 1));
      rel = @(x) norm (x - j.X, "fro") / norm (j.X, "fro");
      hit = nnz (e != 0 & j.out);
      pr(end+1,:) = [hit / max(1, nnz (e)), hit / nnz(j.out)];
      check (isequal (e != 0, out) && all (pr(end,:) >= [0.9, 0.95])
             && rel (x) <= 1.1 * rel (xc) + 1e-3,
             sprintf (["%s, outliers %d to %d noise levels, the help's loop: precision %.3f, " ...
                       "recall %.3f, noise %.2f*sigma, error of x %.4f (true count %.4f)"],
                      j.name, grade{1}, pr(end,:), s / j.sigma, rel (x), rel (xc)));
    endfor
  endfor
  check (all (mean (pr, 1) >= 0.95),
         sprintf ("the help's loop over ten jobs: mean precision %.3f, recall %.3f", mean (pr, 1)));
  ## The staged start of a count: with the true count, gross outliers that
  ## a zero start leaves to x (a local minimum of higher F) are found.
  for name = {"gauss", "cosine"}
    j = outlier_job (name{1}, 1, 50, 200);
    l1 = advice_l1 (j);
    count = sum (j.out, 1);
    [~, e, staged] = ovra (j.A, j.Y, "Lambda1", l1, "Count", count);
    [~, ez, zero] = ovra (j.A, j.Y, "Lambda1", l1, "Count", count, "Start", "zero");
    found = nnz ((e != 0) & j.out) / nnz (j.out);
    check (strcmp (staged.start, "staged") && found >= 0.99 && nnz (e) == sum (count)
           && staged.objective < zero.objective,
           sprintf ("%s, outliers 50 to 200 noise levels, the true count: staged %.3f (F %.5g), zero %.3f (F %.5g)",
                    j.name, found, staged.objective, nnz ((ez != 0) & j.out) / nnz (j.out), zero.objective));
  endfor
  j = outlier_job ("few", 1, 5, 20);
  lastwarn ("");
  [~, e] = ovra (j.A, j.Y, "Lambda1", 0.01 * j.lmax, "ResidualCut", 3 * j.sigma);
  [~, id] = lastwarn ();
  check (nnz (e) > nnz (! isnan (j.Y)) / 2 && strcmp (id, "ovra:largeError"),
         sprintf ("from zero, a cut at the noise takes %d of %d entries and warns", nnz (e),
                  nnz (! isnan (j.Y))));
endfunction
