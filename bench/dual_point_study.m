## -*- texinfo -*-
## @deftypefn {} {} dual_point_study (@var{names}, @var{maxit}, @var{Kx}, @var{every})
## Which dual point closes the certificate's gap soonest, measured on the
## problems @var{names} of @code{ovra_problem} (both rules, and 'Count', 0
## where convex), as ovra sets them up (A at norm 1), with the accelerated
## iteration written in Octave (as @code{ovra_accel_script}) and a check every
## @var{every} iterations (default 20).  For each dual point the first check
## at which the relative gap of x given e is at most 1e-4, 1e-5 and 1e-6:
## @table @code
## @item res
## theta = s*r, the residual scaled to be feasible;
## @item ext20, ext20+best
## the better of that and an extrapolation of the last @var{Kx} (default 5)
## residuals of the checks (as in celer, Massias et al. 2018), and with
## the best point of the checks before;
## @item drop
## e's support rows left out (r and A'*r without them, plus 1/2*||r_S||^2);
## @item ext1
## the extrapolation of the residuals of the last @var{Kx} iterations;
## @item supLS
## the point on x's support (A_T'*theta = lambda1*sign(x_T),
## @code{ovra_certificate} with on_support), formed at every check.
## @end table
## Prints a line a case, with the iteration of the first relative change of F
## below 1e-9 (the former default stop) and each gap there.  Results:
## bench/dual_points.md.
## @end deftypefn

function dual_point_study (names, maxit = 12000, Kx = 5, every = 20)
  for ni = 1:numel (names)
    p = ovra_problem (names{ni});
    rules = {{"Count", p.count}, {"ResidualCut", p.cut}, {"Count", 0}};
    if (strncmp (names{ni}, "gauss-512", 9))
      rules = rules(1:2);
    endif
    for ri = 1:numel (rules)
      rule = rules{ri};
      [~, ~, info] = ovra (p.A, p.Y, "Lambda1", p.lambda1, rule{:}, "MaxIter", 0);
      A = p.A / info.scale;  ind = ! isnan (p.Y);  y = p.Y;  y(! ind) = 0;
      l1 = p.lambda1 / info.scale;  mi = info.step;  l2 = info.lambda2 .* ones (1, columns (y));
      mterm = strcmp (rule{1}, "Count");
      res = run_case (A, y, ind, l1, l2, mi, mterm, maxit, Kx, every);
      printf ("%-18s %-16s reltol1e-9 at %5d |", p.name, sprintf ("%s %g", rule{:}), res.rel_at);
      for v = 1:numel (res.names)
        printf (" %s:", res.names{v});
        for t = [1e-4, 1e-5, 1e-6]
          printf (" %5d", res.first(v, find ([1e-4, 1e-5, 1e-6] == t)));
        endfor
        printf (" |");
      endfor
      printf ("  gap@rel:%s\n", sprintf (" %.1e", res.gap_at_rel));
      fflush (stdout);
    endfor
  endfor
endfunction

function res = run_case (A, y, ind, lambda1, lambda2, mi, mterm, maxiter, Kx, every)
  [M, K] = size (y);  N = columns (A);
  thr = sqrt (2 * mi * lambda2(:)');
  count = fix (lambda2(:)');
  beyond = (1:M)' > count;
  offset = (0:K-1) * M;
  if (mterm)
    F_of = @(x, e, r) 0.5 * sum (r(:) .^ 2) + lambda1 * sum (abs (x(:)));
  else
    F_of = @(x, e, r) 0.5 * sum (r(:) .^ 2) + lambda1 * sum (abs (x(:))) + sum (lambda2 .* sum (e != 0, 1));
  endif
  x = zeros (N, K);  e = zeros (M, K);
  Ax = A * x;  r = (y - Ax) - e;  r(! ind) = 0;
  F = F_of (x, e, r);
  xp = x;  ep = e;  Axp = Ax;  t = 1;
  tols = [1e-4, 1e-5, 1e-6];
  names = {"res", "ext20", "ext20+best", "drop", "ext1", "supLS"};
  first = NaN (numel (names), 3);
  R = zeros (M, K, 0);  G = zeros (N, K, 0);  R1 = R;  G1 = G;
  bestT = [];  bestH = [];
  res.rel_at = NaN;  res.gap_at_rel = NaN (1, 6);
  for it = 1:maxiter
    tn = (1 + sqrt (1 + 4 * t ^ 2)) / 2;  beta = (t - 1) / tn;
    if (beta == 0)
      zx = x; ze = e; rz = r;
    else
      zx = x + beta * (x - xp);  ze = e + beta * (e - ep);
      rz = (y - (Ax + beta * (Ax - Axp))) - ze;  rz(! ind) = 0;
    endif
    [xn, en, Axn, rn] = accel_step (A, y, ind, zx, ze, rz, mi, lambda1, mterm, thr, beyond, offset);
    Fn = F_of (xn, en, rn);
    if (Fn > F && beta != 0)
      tn = 1;
      [xn, en, Axn, rn] = accel_step (A, y, ind, x, e, r, mi, lambda1, mterm, thr, beyond, offset);
      Fn = F_of (xn, en, rn);
    endif
    xp = x; ep = e; Axp = Ax; x = xn; e = en; Ax = Axn; r = rn; t = tn;
    rel = abs (F - Fn) / abs (F);  F = Fn;
    if (isnan (res.rel_at) && rel < 1e-9)
      res.rel_at = it;  do_rel = true;
    else
      do_rel = false;
    endif
    % consecutive residuals with gradients, the last Kx iterations
    if (mod (it, every) >= every - Kx + 1 || mod (it, every) == 0)
      R1 = cat (3, R1, r);  G1 = cat (3, G1, A' * r);
      if (size (R1, 3) > Kx)
        R1 = R1(:, :, 2:end);  G1 = G1(:, :, 2:end);
      endif
    else
      R1 = zeros (M, K, 0);  G1 = zeros (N, K, 0);
    endif
    if (mod (it, every) != 0 && ! do_rel)
      continue;
    endif
    g = A' * r;
    Fk = 0.5 * sum (r .^ 2, 1) + lambda1 * sum (abs (x), 1);
    if (! mterm)
      Fk += lambda2 .* sum (e != 0, 1);
    endif
    Ftot = sum (Fk);
    gres = gapk (r, x, r, g, lambda1);
    % extrapolation
    if (mod (it, every) == 0)
      R = cat (3, R, r);  G = cat (3, G, g);
      if (size (R, 3) > Kx)
        R = R(:, :, 2:end);  G = G(:, :, 2:end);
      endif
    endif
    gext = gres;
    T = r;  H = g;
    if (size (R, 3) == Kx)
      [Te, He] = extrapolate (R, G);
      ge = gapk (r, x, Te, He, lambda1);
      better = ge < gext;
      gext(better) = ge(better);
      T(:, better) = Te(:, better);  H(:, better) = He(:, better);
    endif
    gbest = gext;
    if (! isempty (bestT))
      gb = gapk (r, x, bestT, bestH, lambda1);
      better = gb < gbest;
      gbest(better) = gb(better);
      T(:, better) = bestT(:, better);  H(:, better) = bestH(:, better);
    endif
    if (mod (it, every) == 0)
      bestT = T;  bestH = H;
    endif
    % drop e's support rows: r on S^c, g - A_S' r_S
    S = e != 0;
    rd = r;  rd(S) = 0;
    gd = g - A' * (r .* S);
    gdrop = gapk (rd, x, rd, gd, lambda1) + 0.5 * sum ((r .* S) .^ 2, 1);
    gdrop = min (gdrop, gres);
    g1 = gres;
    if (size (R1, 3) == Kx)
      [Te, He] = extrapolate (R1, G1);
      g1 = min (g1, gapk (r, x, Te, He, lambda1));
    endif
    gls = min (gres, suppls (A, ind, r, x, g, lambda1));
    gaps = [sum(gres), sum(gext), sum(gbest), sum(gdrop), sum(g1), sum(gls)] / Ftot;
    if (do_rel)
      res.gap_at_rel = gaps;
    endif
    if (mod (it, every) != 0)
      continue;
    endif
    for v = 1:numel (names)
      for ti = 1:3
        if (isnan (first(v, ti)) && gaps(v) <= tols(ti))
          first(v, ti) = it;
        endif
      endfor
    endfor
    if (! any (isnan (first(:))) && ! isnan (res.rel_at))
      break;
    endif
  endfor
  res.first = first;  res.names = names;
endfunction

## Per column gaps with dual point theta (scaled to be feasible), h = A'*theta.
function gk = gapk (r, x, theta, h, lambda1)
  hmax = max (abs (h), [], 1);
  s = min (1, lambda1 ./ hmax);  s(hmax == 0) = 1;
  theta = theta .* s;  h = h .* s;
  terms = lambda1 * abs (x) - x .* h;  terms(terms < 0) = 0;
  gk = 0.5 * sum ((r - theta) .^ 2, 1) + sum (terms, 1);
endfunction

function [T, H] = extrapolate (R, G)
  [M, K, n] = size (R);
  U = diff (R, 1, 3);
  T = zeros (M, K);  H = zeros (rows (G), K);
  for k = 1:K
    Uk = reshape (U(:, k, :), M, n - 1);
    C = Uk' * Uk;
    z = C \ ones (n - 1, 1);
    c = z / sum (z);
    if (! all (isfinite (c)))
      T(:, k) = R(:, k, end);  H(:, k) = G(:, k, end);
      continue;
    endif
    T(:, k) = reshape (R(:, k, 2:end), M, n - 1) * c;
    H(:, k) = reshape (G(:, k, 2:end), rows (G), n - 1) * c;
  endfor
endfunction

## The dual point whose A'*theta is lambda*sign(x) on x's support: theta =
## r - A_T w, A_T'A_T w = g_T - lambda sign(x_T) (masked rows only).
function gk = suppls (A, ind, r, x, g, lambda1)
  [M, K] = size (r);
  T = zeros (M, K);  H = zeros (columns (A), K);
  for k = 1:K
    t = find (x(:, k) != 0);
    if (isempty (t))
      T(:, k) = r(:, k);  H(:, k) = g(:, k);  continue;
    endif
    At = A(ind(:, k), t);
    w = (At' * At) \ (g(t, k) - lambda1 * sign (x(t, k)));
    th = r(:, k);
    th(ind(:, k)) -= At * w;
    T(:, k) = th;
    H(:, k) = A(ind(:, k), :)' * th(ind(:, k));
  endfor
  gk = gapk (r, x, T, H, lambda1);
endfunction
