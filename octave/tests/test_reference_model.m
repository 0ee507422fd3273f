## The vectorised reference of the modelling options: without them, the
## bits of the plain reference and, to 1e-12, ovra_mex with settings on both
## methods; with them, hand-made problems whose answers are known
## (A = I): nonnegative x, rows of weight 0 unshrunk, Lambda1 per column,
## columns on the simplex (with weights a linear cost), unmixing with broken bands, and the projection
## itself in one step.

function test_reference_model ()
  start_tests ();
  rtol = 1e-12;

  ## No modelling option: the plain reference's bits, and ovra_mex's run.
  randn ("state", 30);  rand ("state", 30);
  M = 30; N = 12; K = 6;
  A = randn (M, N);
  y = A * (randn (N, K) .* (rand (N, K) < 0.4)) + 5 * (rand (M, K) < 0.05);
  ind = rand (M, K) > 0.1;
  mi = 0.9 / (norm (A) ^ 2 + 1);
  x0 = 0.1 * randn (N, K);  e0 = zeros (M, K);
  for c = {"mterm", 2 * ones(1, K); "hard", [0.1, 0.2, 0, 0.3, 0.05, 0.1]}'
    [appr, l2] = c{:};
    [xr, er] = ovra_reference (A, y, x0, e0, ind, 0.05, l2, 80, 0, appr, mi);
    [xm, em, st] = ovra_reference_model (A, y, x0, e0, ind, 0.05, l2, 80, 0, appr, mi,
                                         struct ());
    check (same_bits (xm, xr) && same_bits (em, er) && st(1) == 80,
           sprintf ("%s: no option gives the plain reference's bits", appr));
    for method = {"plain", "accelerated"}
      settings = struct ("method", method{1}, "reltol", 1e-10);
      x = unshared (x0);  e = unshared (e0);
      [~, sp] = ovra_mex (A, y, x, e, ind, 0.05, l2, 3000, 0, appr, mi, false, settings);
      [xm, em, sm] = ovra_reference_model (A, y, x0, e0, ind, 0.05, l2, 3000, 0, appr,
                                           mi, settings);
      dx = norm (xm - x, "fro") / norm (x, "fro");
      de = norm (em - e, "fro") / max (norm (e, "fro"), realmin);
      check (dx <= rtol && de <= rtol && isequal (sm([1, 4, 6]), sp([1, 4, 6]))
             && abs (sm(3) - sp(3)) <= rtol * sp(3),
             sprintf ("%s, %s: against ovra_mex: %g (x), %g (e), stats %s and %s", appr,
                      method{1}, dx, de, mat2str (sm, 6), mat2str (sp, 6)));
    endfor
  endfor

  ## A = I, e cleared (a count of 0), step 1/2: x settles at the shrinkage
  ## of y itself.
  Y = [3, -1, 0.5; -2, 4, 0.25; 0.5, 0.5, -3; 1, -0.2, 2];
  [n, k] = size (Y);
  I = eye (n);
  l1 = [0.5, 1, 0.1];
  w = [1; 0; 2; 0];
  run = @(lambda1, model) ovra_reference_model (I, Y, zeros (n, k), zeros (n, k), [],
                                                lambda1, zeros (1, k), 200, 0, "mterm",
                                                0.5, model);
  near = @(a, b) all (abs (a(:) - b(:)) <= 4 * eps * max (1, abs (b(:))));
  cases = {
    "nonnegative",            0.5, struct("nonnegative", true),  max(Y-0.5, 0)
    "Lambda1 a row",          l1,  struct(),                     sign(Y).*max(abs(Y)-l1, 0)
    "nonnegative, row",       l1,  struct("nonnegative", true),  max(Y-l1, 0)
    "weights",                0.5, struct("weights", w),         sign(Y).*max(abs(Y)-0.5 * w, 0)
    "weights, row",           l1,  struct("weights", w),         sign(Y).*max(abs(Y)-l1.*w, 0)
    "weights, nonnegative",   l1,  struct("weights", w, "nonnegative", true), max(Y-l1.*w, 0)
  };
  for c = 1:rows (cases)
    [desc, lambda1, model, want] = cases{c,:};
    [x, ~, st] = run (lambda1, model);
    check (near (x, want), sprintf ("%s: %s, want %s", desc, mat2str (x, 6), mat2str (want, 6)));
    if (isfield (model, "nonnegative"))
      check (all (x(:) >= 0) && ! any (signbit (x(:))), [desc ": x >= 0, no -0"]);
    endif
    if (isfield (model, "weights"))
      unshrunk = Y(w == 0, :);
      if (isfield (model, "nonnegative"))
        unshrunk = max (unshrunk, 0);
      endif
      check (near (x(w == 0, :), unshrunk), [desc ": rows of weight 0 unshrunk"]);
    endif
    check (st(3) < 0.5 * sum (Y(:) .^ 2), [desc ": F below its start"]);
  endfor

  ## On the simplex: x settles at the projection of each column of Y, and
  ## Lambda1 alone makes no difference; with weights at that of Y - l1.*w.
  [x, ~, st] = run (0.5, struct ("sumtoone", true));
  [x_other] = run (7, struct ("sumtoone", true));
  [x_weighted, ~, st_weighted] = run (l1, struct ("sumtoone", true, "weights", w));
  want = zeros (n, k);
  want_weighted = zeros (n, k);
  for j = 1:k
    want(:, j) = brute_projection (Y(:, j));
    want_weighted(:, j) = brute_projection (Y(:, j) - l1(j) * w);
  endfor
  check (near (x, want) && same_bits (x, x_other),
         sprintf ("sum to one: %s, want %s", mat2str (x, 6), mat2str (want, 6)));
  check (near (x_weighted, want_weighted)
         && abs (st_weighted(3) - 0.5 * sum ((Y(:) - x_weighted(:)) .^ 2)
                 - sum (l1 .* (w' * x_weighted))) <= 1e-14 * st_weighted(3),
         sprintf ("sum to one with weights: %s, want %s, F with l1*w'*x",
                  mat2str (x_weighted, 6), mat2str (want_weighted, 6)));
  check (all (x(:) >= 0) && all (abs (sum (x, 1) - 1) <= 4 * eps),
         "sum to one: each column on the simplex");
  check (abs (st(3) - 0.5 * sum ((Y(:) - x(:)) .^ 2)) <= 1e-14 * st(3),
         "sum to one: F is fval alone");

  ## Fully constrained unmixing with broken bands (the accelerated method,
  ## the keep-m rule on e): abundances near the truth, on the simplex, and
  ## every broken entry taken up by e.
  rand ("state", 34);  randn ("state", 34);
  B = 30;  K = 64;
  wl = linspace (0, 1, B)';
  Aspec = 0.2 + 0.6 * exp (-((wl - [0.2, 0.5, 0.8]) / 0.2) .^ 2);
  truth = -log (rand (3, K));
  truth = truth ./ sum (truth, 1);
  Y = Aspec * truth + 0.002 * randn (B, K);
  hit = rand (1, K) < 0.3;
  Y([5, 17], hit) = 4;
  [x, e, st] = ovra_reference_model (Aspec, Y, zeros (3, K), zeros (B, K), [], 0,
                                     2 * ones (1, K), 20000, 0, "mterm",
                                     1 / (norm (Aspec) ^ 2 + 1),
                                     struct ("method", "accelerated", "reltol", 1e-12,
                                             "sumtoone", true));
  check (st(6) == 2 && max (abs (x(:) - truth(:))) < 0.02 && all (x(:) >= 0)
         && all (abs (sum (x, 1) - 1) <= 4 * eps) && all (all (e([5, 17], hit) != 0)),
         sprintf ("unmixing with broken bands: stats %s, abundance error %g", mat2str (st, 5),
                  max (abs (x(:) - truth(:)))));

  ## One step of 1 from x = 0 projects Y itself: the projection's cases (a
  ## NaN or infinite column cannot reach it: F then ends the run first).
  one_step = @(v) ovra_reference_model (eye (rows (v)), v, zeros (size (v)),
                                        zeros (size (v)), [], 0, zeros (1, columns (v)),
                                        1, 0, "mterm", 1, struct ("sumtoone", true));
  cases = {
    "on the simplex, kept",        [0.1; 0.2; 0.7],          [0.1; 0.2; 0.7]
    "one entry",                    -3,                       1
    "all equal",                   [2; 2; 2; 2],             [0.25; 0.25; 0.25; 0.25]
    "negatives",                   [-1; -2; -3],             [1; 0; 0]
    "ties at the top",             [1; 1; 0],                [0.5; 0.5; 0]
    "huge spread",                 [1e150; -1e150],          [1; 0]
    "huge pair",                   [1e150; 1e150],           [0.5; 0.5]
    "tiny",                        [1e-300; 2e-300],         [0.5; 0.5]
  };
  for c = 1:rows (cases)
    [desc, v, want] = cases{c,:};
    x = one_step (v);
    check (same_bits (x, want), sprintf ("projection, %s: %s", desc, mat2str (x, 17)));
  endfor
  randn ("state", 31);
  for j = 1:20
    v = randn (1 + mod (j, 7), 1) .* 10 .^ (mod (j, 3) - 1);
    check (near (one_step (v), brute_projection (v)),
           sprintf ("projection of %s", mat2str (v, 6)));
  endfor

  finish_tests ();
endfunction

## The projection of v onto the simplex by trying every support.
function x = brute_projection (v)
  n = numel (v);
  for set = 1:2^n-1
    in = logical (bitget (set, 1:n))';
    tau = (sum (v(in)) - 1) / nnz (in);
    if (all (v(in) > tau) && all (v(! in) <= tau))
      x = max (v - tau, 0);
      return;
    endif
  endfor
  error ("no support fits");
endfunction
