## How inputs are read: an empty mask, an empty or long approache, the
## truncation of maxiter, and lambda2 values beyond the K needed.

function test_defaults ()
  start_tests ();
  randn ("state", 21);
  rand ("state", 21);
  M = 8; N = 6; K = 3;
  A = randn (M, N);  y = randn (M, K);
  x0 = randn (N, K); e0 = randn (M, K);
  ind = rand (M, K) > 0.3;
  l2 = [2, 3, 1];
  run = @(ind, l2, maxiter, appr) solve_mex (A, y, x0, e0, ind, 0.05, l2,
                                             maxiter, 0, appr, 0.1);
  [x_mterm, e_mterm] = run (ind, l2, 10, "mterm");
  [x_hard, e_hard] = run (ind, l2, 10, "hard");
  check (! same_bits (e_mterm, e_hard), "the fixture tells the rules apart");

  ## Any empty logical mask means every entry takes part.
  [x_all, e_all] = run (true (M, K), l2, 10, "mterm");
  check (! same_bits (x_all, x_mterm), "the fixture's mask matters");
  masks = {false(0, 0), "0x0"; logical(zeros(0, K)), "0xK"; false(M, 0), "Mx0"};
  for c = 1:rows (masks)
    [x, e] = run (masks{c,1}, l2, 10, "mterm");
    check (same_bits (x, x_all) && same_bits (e, e_all),
           sprintf ("an empty %s mask equals the all-true mask", masks{c,2}));
  endfor

  ## An empty text selects the keep-m-largest rule; every text other than
  ## exactly "mterm" the hard threshold, a text cut to 49 characters too.
  long_mterm = ["mterm", repmat("x", 1, 55)];
  texts = {
    "",                 "mterm", "an empty text"
    char(zeros(1, 0)),  "mterm", "a 1x0 text"
    char(zeros(3, 0)),  "mterm", "a 3x0 text"
    "hard",             "hard",  "hard"
    repmat("a", 1, 60), "hard",  "a 60-character text"
    long_mterm,         "hard",  "a 60-character text starting with mterm"
    long_mterm(1:49),   "hard",  "a 49-character text starting with mterm"
    "MTERM",            "hard",  "MTERM"
  };
  for c = 1:rows (texts)
    [x, e] = run (ind, l2, 10, texts{c,1});
    if (strcmp (texts{c,2}, "mterm"))
      ok = same_bits (x, x_mterm) && same_bits (e, e_mterm);
    else
      ok = same_bits (x, x_hard) && same_bits (e, e_hard);
    endif
    check (ok, sprintf ("%s selects the rule %s", texts{c,3}, texts{c,2}));
  endfor

  ## maxiter is truncated toward zero; NaN and values outside the 32-bit
  ## range run no iteration.
  [x2, e2] = run (ind, l2, 2, "mterm");
  [x3, e3] = run (ind, l2, 3, "mterm");
  [x, e] = run (ind, l2, 2.9, "mterm");
  check (same_bits (x, x2) && same_bits (e, e2) && ! same_bits (x, x3),
         "maxiter 2.9 runs 2 iterations");
  for v = [0, -0.5, -1, NaN, 2^31, 1e10, Inf, -Inf, -2^31, -2^31 - 1]
    [x, e] = run (ind, l2, v, "mterm");
    check (same_bits (x, x0) && same_bits (e, e0),
           sprintf ("maxiter %g runs no iteration", v));
  endfor

  ## Only the first K values of lambda2 are read, in storage order.
  [x, e] = run (ind, [l2, 0, 0], 10, "mterm");
  check (same_bits (x, x_mterm) && same_bits (e, e_mterm),
         "lambda2 values beyond the K-th are not read");
  [x, e] = run (ind, l2', 10, "mterm");
  check (same_bits (x, x_mterm) && same_bits (e, e_mterm),
         "lambda2 as a column equals lambda2 as a row");

  finish_tests ();
endfunction
