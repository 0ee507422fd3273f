## The certificate of a point against problems solved in closed form: a
## dictionary whose columns have disjoint supports makes each column's
## masked Lasso separable, so its solution is a soft threshold per entry.

function test_certificate ()
  start_tests ();
  randn ("state", 29);  rand ("state", 29);

  ## Rows 1-6: column j of A lives on rows 2j-1 and 2j; rows 7 and 8 are
  ## zero in A and hold the outliers, which e fits exactly.
  M = 8;  N = 3;  K = 5;
  A = zeros (M, N);
  for j = 1:N
    A(2*j-1:2*j, j) = 0.5 + rand (2, 1);
  endfor
  y = randn (M, K);
  y(7:8, :) = 10 + rand (2, K);
  ind = rand (M, K) < 0.8;
  ind(:, 4) = false;                     # a column left out entirely
  ind(7:8, 1:3) = true;
  e = zeros (M, K);
  e(7:8, :) = y(7:8, :);
  lambda1 = 0.3;
  mi = 0.9 / (norm (A)^2 + 1);
  rules = {"mterm", 2 * ones(1, K); "hard", (1 / (2 * mi)) * ones(1, K)};
  xs = lasso_solution (A, y - e, ind, lambda1);

  for i = 1:rows (rules)
    [appr, l2] = rules{i,:};
    c = ovra_certificate (A, y, xs, e, ind, lambda1, l2, appr, mi);
    check (c.gap >= 0 && c.gap <= 1e-14 && all (c.gaps <= 1e-14 * max (c.objectives, 1))
           && c.worst <= 1e-14,
           sprintf ("%s: the solution has gap %g (worst column %g)", appr, c.gap, c.worst));
    check (c.fixedpoint == 0 && ! c.moves,
           sprintf ("%s: e is at its fixed point (test %g)", appr, c.fixedpoint));
    check (c.support_changed && ! ovra_certificate (A, y, xs, e, ind, lambda1, l2, appr, mi,
                                                    c.support).support_changed,
           sprintf ("%s: the support against the last check", appr));
    check (abs (c.objective - sum (objective (A, y - e, ind, lambda1, xs)) - (i == 2) * sum (l2 .* sum (e != 0)))
           <= 1e-12 * c.objective, sprintf ("%s: F as ovra_mex counts it", appr));
  endfor

  ## Elsewhere the gap is positive and bounds the distance to the best
  ## objective from above, column by column; it is the textbook form.
  for trial = 1:20
    x = xs + (trial / 10) * randn (N, K) .* (rand (N, K) < 0.7);
    x(:, 1) = xs(:, 1) + 1e-6 * randn (N, 1);
    c = ovra_certificate (A, y, x, e, ind, lambda1, rules{1,2}, "mterm", mi);
    excess = objective (A, y - e, ind, lambda1, x) - objective (A, y - e, ind, lambda1, xs);
    moved = any (x != xs, 1);
    check (all (c.gaps >= excess - 1e-12) && all (c.gaps(moved) > 0),
           sprintf ("trial %d: gaps [%s] against the excess [%s]", trial,
                    num2str (c.gaps), num2str (excess)));
    check (all (abs (c.gaps - textbook_gap (A, y, x, e, ind, lambda1)) <= 1e-10 * max (c.objectives, 1)),
           sprintf ("trial %d: the gap in its textbook form", trial));
  endfor

  ## The fixed-point test against one iteration of the reference solver,
  ## whose e is the rule applied to e + mi*r, at random points of both rules;
  ## columns 3 and 4 with values that leave the column alone.
  for i = 1:rows (rules)
    [appr, l2] = rules{i,:};
    l2(3:4) = [M, -1] * (i == 1);
    x = randn (N, K);
    e0 = 3 * randn (M, K) .* (rand (M, K) < 0.4);
    [~, e1] = ovra_reference (A, y, x, e0, ind, lambda1, l2, 1, 0, appr, mi);
    c = ovra_certificate (A, y, x, e0, ind, lambda1, l2, appr, mi);
    d = max (abs (e1(:) - e0(:)));
    check (isequal (c.next, e1) && c.change == d && c.fixedpoint == d / max (abs (e0(:)))
           && c.moves == ! isequal (e1 != 0, e0 != 0) && c.moves,
           sprintf ("%s: the change %g, the reference's %g", appr, c.change, d));
  endfor

  ## Edge cases: description, y, x, e, ind, lambda1, lambda2 (the keep-m
  ## rule's count), and the gap, worst column's and fixed-point test
  ## expected (the gap relative to F).
  z = zeros (M, 1);
  x1 = [1; -2; 0];
  fit = A * x1;
  cases = {
    "no columns",              zeros(M, 0), zeros(N, 0), zeros(M, 0), [],      0.3, ones(1, 0), 0, 0, 0
    "all of F is 0",           z,           zeros(N, 1), z,           [],      0.3, 0,          0, 0, 0
    "a column left out",       y(:,1),      x1,          z,      false(M, 1),  0.3, 0,          1, 1, 0
    "lambda1 = 0, exact fit",  fit,         x1,          z,           [],      0,   0,          0, 0, 0
    "lambda1 = 0, A'*r != 0",  fit + 1,     x1,          z,           [],      0,   0,          1, 1, 0
    "x optimal, e = 0 moves",  fit + [z(1:6); 5; 0], x1, z,           [],      0,   1,          0, 0, Inf
  };
  for i = 1:rows (cases)
    [desc, yc, xc, ec, indc, l1, l2, want_gap, want_worst, want_fp] = cases{i,:};
    c = ovra_certificate (A, yc, xc, ec, indc, l1, l2, "mterm", mi);
    check (abs (c.gap - want_gap) <= 1e-14 && abs (c.worst - want_worst) <= 1e-14
           && isequal (c.fixedpoint, want_fp),
           sprintf ("%s: gap %g, worst %g, fixed point %g", desc, c.gap, c.worst, c.fixedpoint));
  endfor

  finish_tests ();
endfunction

## The masked Lasso solution for disjoint column supports, per entry.
function x = lasso_solution (A, b, ind, lambda1)
  [N, K] = deal (columns (A), columns (b));
  x = zeros (N, K);
  for k = 1:K
    for j = 1:N
      a = A(:, j) .* ind(:, k);
      n = a' * a;
      if (n > 0)
        v = (a' * b(:, k)) / n;
        x(j, k) = sign (v) * max (abs (v) - lambda1 / n, 0);
      endif
    endfor
  endfor
endfunction

## 1/2*||ind.*(b - A*x)||^2 + lambda1*||x||_1 per column.
function P = objective (A, b, ind, lambda1, x)
  r = (b - A * x) .* ind;
  P = 0.5 * sum (r .^ 2, 1) + lambda1 * sum (abs (x), 1);
endfunction

## The gap as the primal minus the dual objective at theta = s*r.
function gap = textbook_gap (A, y, x, e, ind, lambda1)
  b = (y - e) .* ind;
  r = (y - A * x - e) .* ind;
  g = A' * r;
  s = min (1, lambda1 ./ max (abs (g), [], 1));
  theta = s .* r;
  gap = 0.5 * sum (r .^ 2, 1) + lambda1 * sum (abs (x), 1) ...
        - (0.5 * sum (b .^ 2, 1) - 0.5 * sum ((b - theta) .^ 2, 1));
endfunction
