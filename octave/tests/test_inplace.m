## The in-place contract: the caller's x and e receive the result, output 1
## is the x array itself, every variable that shares their data sees the
## change, and a failed call changes nothing.

function test_inplace ()
  start_tests ();
  randn ("state", 11);
  M = 6; N = 5; K = 3;
  A = randn (M, N);  y = randn (M, K);
  x_start = randn (N, K);  e_start = randn (M, K);
  ind = rand (M, K) > 0.2;
  args = @(x, e) {A, y, x, e, ind, 0.05, [1, 2, 3], 7, 0, "mterm", 0.1, false};
  [x_want, e_want] = ovra_reference (A, y, x_start, e_start, ind, 0.05,
                                     [1, 2, 3], 7, 0, "mterm", 0.1);
  close_to = @(a, b) norm (a - b, "fro") <= 1e-12 * max (1, norm (b, "fro"));

  ## Output 1 and the caller's x and e hold the result.
  x = unshared (x_start);  e = unshared (e_start);
  c = args (x, e);
  out = ovra_mex (c{:});
  check (close_to (x, x_want) && close_to (e, e_want),
         "x and e hold the result after the call");
  check (same_bits (out, x), "output 1 equals x");
  check (! same_bits (x, x_start) && ! same_bits (e, e_start),
         "the result differs from the starting values");

  ## Output 1 is an ordinary value afterwards: changing it leaves x alone.
  x_now = unshared (x);
  out(1) = 99;
  check (same_bits (x, x_now), "changing output 1 afterwards leaves x alone");

  ## Without an output the caller's arrays change all the same.
  x = unshared (x_start);  e = unshared (e_start);
  c = args (x, e);
  ovra_mex (c{:});
  check (close_to (x, x_want) && close_to (e, e_want),
         "x and e change when no output is asked for");

  ## A variable that shares the data of x or e sees the change; an unshared
  ## copy does not.
  x = unshared (x_start);  e = unshared (e_start);
  x_alias = x;  e_alias = e;
  x_copy = unshared (x);  e_copy = unshared (e);
  ovra_mex (A, y, x, e, ind, 0.05, [1, 2, 3], 7, 0, "mterm", 0.1, false);
  check (same_bits (x_alias, x) && same_bits (e_alias, e),
         "variables sharing the data of x and e see the result");
  check (same_bits (x_copy, x_start) && same_bits (e_copy, e_start),
         "unshared copies keep the starting values");

  ## Cell elements passed as x and e are written in place too.
  store = {unshared(x_start), unshared(e_start)};
  ovra_mex (A, y, store{1}, store{2}, ind, 0.05, [1, 2, 3], 7, 0, "mterm",
            0.1, false);
  check (close_to (store{1}, x_want) && close_to (store{2}, e_want),
         "cell elements passed as x and e hold the result");

  ## A 1x1 x (N = K = 1) is written in place as well.
  a1 = randn (M, 1);  y1 = randn (M, 1);  e1 = zeros (M, 1);
  x1 = zeros (1, 1);
  [x1_want, e1_want] = ovra_reference (a1, y1, 0, zeros (M, 1), true (M, 1),
                                       0.01, 2, 20, 0, "mterm", 0.1);
  out1 = ovra_mex (a1, y1, x1, e1, true (M, 1), 0.01, 2, 20, 0, "mterm", 0.1,
                   false);
  check (close_to (x1, x1_want) && close_to (e1, e1_want) && out1 == x1,
         "a 1x1 x is written in place");

  ## A failed call, rejected only after every value was taken, changes
  ## neither x nor e nor their aliases.
  x = unshared (x_start);  e = unshared (e_start);
  x_alias = x;
  try
    ovra_mex (A, y, x, e, ind, 0.05, [1, 2], 7, 0, "mterm", 0.1, false);
  catch
  end_try_catch
  check (same_bits (x, x_start) && same_bits (e, e_start)
         && same_bits (x_alias, x_start),
         "a failed call leaves x and e alone");

  finish_tests ();
endfunction
