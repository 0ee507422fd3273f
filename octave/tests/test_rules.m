## Hand-worked single iterations that show each rule on x and e exactly
## (ties, NaN, signed zeros), run through both the plug-in and the plain .m
## solver, and the stop rule.

function test_rules ()
  start_tests ();
  solvers = {"ovra_mex", @solve_mex; "ovra_reference", @ovra_reference};

  ## One iteration with A = 0, x = 0, e = 0 and mi = 1 leaves e = rule(y).
  col = [0.5; -3; 2; -2; 1];
  nan_col = [0.5; -1; 1; -2; NaN; 3];
  e_cases = {
    "mterm 2: tie goes to the lower row", col, "mterm", 2, [0; -3; 2; 0; 0]
    "mterm 2.9 truncates to 2",           col, "mterm", 2.9, [0; -3; 2; 0; 0]
    "mterm 4 clears only 0.5",            col, "mterm", 4, [0; -3; 2; -2; 1]
    "mterm -0.5 truncates to 0",          col, "mterm", -0.5, zeros(5, 1)
    "mterm 5 keeps all",                  col, "mterm", 5, col
    "mterm 7 keeps all",                  col, "mterm", 7, col
    "mterm -1 keeps all",                 col, "mterm", -1, col
    "mterm 1e10 keeps all",               col, "mterm", 1e10, col
    "mterm Inf keeps all",                col, "mterm", Inf, col
    "mterm NaN keeps all",                col, "mterm", NaN, col
    "mterm: 3 cannot pass a NaN",         [1; NaN; 3], "mterm", 1, [1; 0; 0]
    "hard 2: magnitude 2 survives",       nan_col, "hard", 2, [0; 0; 0; -2; NaN; 3]
    "hard 0 keeps all",                   nan_col, "hard", 0, nan_col
    "hard -1 keeps all",                  nan_col, "hard", -1, nan_col
    "hard NaN keeps all",                 nan_col, "hard", NaN, nan_col
    "other case than mterm is hard",      col, "MTerm", 2, [0; -3; 2; -2; 0]
    "trailing blank is hard",             col, "mterm ", 2, [0; -3; 2; -2; 0]
    "longer word is hard",                col, "mterms", 2, [0; -3; 2; -2; 0]
    "a column of characters in storage order", col, ["m"; "t"; "e"; "r"; "m"], 2, [0; -3; 2; 0; 0]
    "a character matrix up to its NUL",   col, ["mem"; ["tr" char(0)]], 2, [0; -3; 2; 0; 0]
    "nothing after a NUL is read",        col, ["mterm" char(0) "s"], 2, [0; -3; 2; 0; 0]
    "a NUL inside the word ends it",      col, ["mt" char(0) "erm"], 2, [0; -3; 2; -2; 0]
  };
  ## The rows above step with mi = 1. A negative step makes e + mi*y = -y, and
  ## the hard threshold sqrt(2*mi*lambda2(k)) is real only for lambda2(k) < 0.
  e_cases(:,6) = {1};
  e_cases = [e_cases; {
    "mi < 0, hard -2: threshold 2",       nan_col, "hard", -2, [0; 0; 0; 2; NaN; -3], -1
    "mi < 0, hard 2 keeps all",           nan_col, "hard", 2, -nan_col, -1
    "mi < 0, hard 0 keeps all",           nan_col, "hard", 0, -nan_col, -1
    "mi < 0, hard NaN keeps all",         nan_col, "hard", NaN, -nan_col, -1
    "mi < 0, hard -Inf clears all but NaN", nan_col, "hard", -Inf, [0; 0; 0; 0; NaN; 0], -1
  }];
  for s = 1:rows (solvers)
    for c = 1:rows (e_cases)
      [desc, y, appr, l2, expected, mi] = e_cases{c,:};
      M = numel (y);
      [x, e] = solvers{s,2} (zeros (M, 1), y, 0, zeros (M, 1), false (0, 0),
                             0, l2, 1, 0, appr, mi);
      check (same_bits (e, expected) && same_bits (x, 0),
             sprintf ("%s: %s", solvers{s,1}, desc));
    endfor
  endfor

  ## Many ties, signed zeros and NaN in the keep-m-largest rule: the plug-in
  ## keeps the same entries as the literal insertion sort of the .m solver.
  rand ("state", 5);
  pool = [-3, -2, -1, -0, 0, 1, 2, 3, NaN];
  M = 12;  K = 300;
  y = pool(randi (numel (pool), M, K));
  counts = randi ([-1, M + 1], 1, K) + 0.5 * (rand (1, K) < 0.3);
  [~, e_ref] = ovra_reference (zeros (M, 1), y, zeros (1, K), zeros (M, K), ...
                               false (0, 0), 0, counts, 1, 0, "mterm", 1);
  [~, e_mex] = solve_mex (zeros (M, 1), y, zeros (1, K), zeros (M, K), ...
                          false (0, 0), 0, counts, 1, 0, "mterm", 1);
  bad = find (arrayfun (@(k) ! same_bits (e_mex(:,k), e_ref(:,k)), 1:K));
  check (isempty (bad),
         sprintf ("keep-m-largest with ties and NaN: %d of %d columns differ%s",
                  numel (bad), K, sprintf (" %d", bad(1:min (end, 10)))));

  ## One iteration with A = I, x = 0, e = 0, mi = 1 and lambda1 = 1 leaves
  ## x = soft(y, 1): entries within 1 become zeros of their sign.
  y = [-3; -1; -0.5; -0; 0.5; 3];
  for s = 1:rows (solvers)
    x = solvers{s,2} (eye (6), y, zeros (6, 1), zeros (6, 1), false (0, 0), 1,
                      0, 1, 0, "hard", 1);
    check (same_bits (x, [-2; -0; -0; 0; 0; 2]),
           sprintf ("%s: soft threshold by lambda1*mi", solvers{s,1}));
  endfor

  ## NaN: an entry of x that is NaN after the step becomes +0 (the sign of
  ## NaN counts as 0), while the hard threshold keeps NaN in e. A zero step
  ## is skipped, so a NaN residual reaches neither x nor e.
  randn ("state", 9);
  A = randn (4, 3);  y = randn (4, 2);  x0 = randn (3, 2);  e0 = ones (4, 2);
  A_nan = A;  A_nan(2,2) = NaN;
  x_nan = x0;  x_nan(1,1) = NaN;
  y_nan = y;  y_nan(3,1) = NaN;
  ## description, A, y, x0, mi, expected x (NaN: any value but 0 and NaN),
  ## whether every entry of e is NaN
  nan_cases = {
    "NaN in mi: x of zeros, e NaN",       A, y, x0, NaN, zeros(3, 2), true
    "NaN in A: x of zeros",               A_nan, y, x0, 0.1, zeros(3, 2), false
    "NaN in x: its column of x zeros",    A, y, x_nan, 0.1, [zeros(3, 1), NaN(3, 1)], false
    "zero step: x and e stay",            A, y_nan, x0, 0, x0, false
  };
  for s = 1:rows (solvers)
    for c = 1:rows (nan_cases)
      [desc, A_c, y_c, x_c, mi, x_want, e_all_nan] = nan_cases{c,:};
      [x, e] = solvers{s,2} (A_c, y_c, x_c, e0, false (0, 0), 0.01, [1, 1], 3,
                             -1, "hard", mi);
      fixed = ! isnan (x_want);
      ok = same_bits (x(fixed), x_want(fixed));
      ok = ok && all (x(! fixed) != 0 & ! isnan (x(! fixed)));
      if (mi == 0)
        ok = ok && same_bits (e, e0);
      elseif (e_all_nan)
        ok = ok && all (isnan (e(:)));
      else
        ok = ok && any (isnan (e(:)));
      endif
      check (ok, sprintf ("%s: %s", solvers{s,1}, desc));
    endfor
  endfor

  ## An all-excluding mask: fval is 0, so with tol > 0 one iteration runs in
  ## which x is only shrunk by lambda1*mi and e only thresholded.
  randn ("state", 7);
  A = randn (6, 4);  y = randn (6, 3);
  x0 = randn (4, 3); e0 = randn (6, 3);
  l2 = [0.3, 0.1, 0.6];
  t = 0.2 * 0.5;
  x_want = sign (x0) .* max (abs (x0) - t, 0);
  e_want = e0;
  e_want(abs (e0) < sqrt (2 * 0.5 * l2)) = 0;
  for s = 1:rows (solvers)
    [x, e] = solvers{s,2} (A, y, x0, e0, false (6, 3), 0.2, l2, 50, 1e-3,
                           "hard", 0.5);
    check (same_bits (x, x_want) && same_bits (e, e_want),
           sprintf ("%s: empty mask stops after one shrinking iteration",
                    solvers{s,1}));
  endfor

  ## The stop rule: the run ends after the first iteration whose fval lies
  ## below tol, so a tol above the first fval stops it after one iteration
  ## and a tol just above the fval of iteration 5 after five.
  randn ("state", 8);
  A = randn (8, 5);  y = randn (8, 2);
  run = @(solver, maxiter, tol) solver (A, y, zeros (5, 2), zeros (8, 2),
                                        false (0, 0), 0.01, [2, 2], maxiter,
                                        tol, "mterm", 0.05);
  [~, ~, iters] = run (@ovra_reference, 40, 0);
  [~, ~, ~, fval5] = run (@ovra_reference, 5, 0);
  check (iters == 40, "ovra_reference: tol 0 runs every iteration");
  stops = {1e6, 1; fval5 * (1 + 1e-9), 5};
  for c = 1:rows (stops)
    [tol, n] = stops{c,:};
    [~, ~, iters] = run (@ovra_reference, 40, tol);
    check (iters == n, sprintf ("ovra_reference: tol %g stops after %d", tol, n));
    for s = 1:rows (solvers)
      [x, e] = run (solvers{s,2}, 40, tol);
      [xn, en] = run (solvers{s,2}, n, 0);
      check (same_bits (x, xn) && same_bits (e, en),
             sprintf ("%s: tol %g gives the result of %d iterations",
                      solvers{s,1}, tol, n));
    endfor
  endfor

  finish_tests ();
endfunction
