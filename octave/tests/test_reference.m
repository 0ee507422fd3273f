## The plug-in against the plain .m solver on random problems: both rules,
## with and without a mask, one signal and many.

function test_reference ()
  start_tests ();
  rtol = 1e-10;

  ## description, M, N, K, approache, mask fraction kept (1: empty mask),
  ## maxiter, tol as a fraction of the starting data term
  cases = {
    "mterm, K = 1",                 12,  20,  1, "mterm", 1,   60, 0
    "hard, K = 1",                  12,  20,  1, "hard",  1,   60, 0
    "mterm, masked, K = 7",         30,  40,  7, "mterm", 0.8, 80, 0
    "hard, masked, K = 7",          30,  40,  7, "hard",  0.8, 80, 0
    "mterm, tall A, K = 12",        40,  12, 12, "mterm", 0.7, 40, 0
    "hard, wide A, K = 25",         16,  64, 25, "hard",  0.9, 50, 0
    "mterm, one row",               1,    5,  4, "mterm", 1,   30, 0
    "hard, one atom",               9,    1,  3, "hard",  0.5, 30, 0
    "mterm, stops on tol",          20,  10,  5, "mterm", 1,  500, 0.05
    "hard, stops on tol, masked",   20,  10,  5, "hard",  0.6, 500, 0.15
    "mterm, no iteration",          8,    6,  3, "mterm", 0.7,   0, 0
  };
  for c = 1:rows (cases)
    [desc, M, N, K, appr, keep, maxiter, tol_part] = cases{c,:};
    randn ("state", 100 + c);  rand ("state", 100 + c);
    A = randn (M, N);
    x_true = full (sprandn (N, K, 0.2));
    e_true = 5 * full (sprandn (M, K, 0.1));
    y = A * x_true + e_true + 0.01 * randn (M, K);
    if (keep < 1)
      ind = rand (M, K) < keep;
    else
      ind = false (0, 0);
    endif
    mi = 0.9 / (norm (A)^2 + 1);
    if (strcmp (appr, "mterm"))
      l2 = max (1, round (0.1 * M)) * ones (1, K);
    else
      l2 = (0.5 ./ mi) * (0.5 + rand (1, K));
    endif
    x0 = randn (N, K) * 0.1;  e0 = zeros (M, K);
    lambda1 = 0.02;
    [~, ~, ~, fval_start] = ovra_reference (A, y, x0, e0, ind, lambda1, l2, 0,
                                            0, appr, mi);
    tol = tol_part * fval_start;

    [xr, er, iters, fval] = ovra_reference (A, y, x0, e0, ind, lambda1, l2,
                                            maxiter, tol, appr, mi);
    [xm, em, stats] = solve_mex (A, y, x0, e0, ind, lambda1, l2, maxiter, tol,
                                 appr, mi);
    dx = norm (xm - xr, "fro") / max (norm (xr, "fro"), realmin);
    de = norm (em - er, "fro") / max (norm (er, "fro"), realmin);
    check (dx <= rtol && de <= rtol,
           sprintf ("%s: relative differences %g (x), %g (e)", desc, dx, de));
    check (isequal (xm != 0, xr != 0) && isequal (em != 0, er != 0),
           sprintf ("%s: same supports", desc));
    if (tol > 0)
      check (iters < maxiter, sprintf ("%s: the run stopped early", desc));
    endif
    check (isequal (size (stats), [1, 2]) && stats(1) == iters
           && abs (stats(2) - fval) <= rtol * fval,
           sprintf ("%s: stats [%d %.17g], reference [%d %.17g]", desc, stats,
                    iters, fval));
  endfor

  finish_tests ();
endfunction
