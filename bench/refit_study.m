## For each problem: ovra's own certified stop, and at each of a grid of
## iterations the certificate of the polished point (x refitted on its
## support, e absorbing the residual on its own support).
function refit_study (names, counts)
  warning ("off", "ovra:notConverged");
  for q = 1:numel (names)
    p = ovra_problem (names{q});
    ind = ~isnan (p.Y);  Y = p.Y;  Y(~ind) = 0;
    if (counts(q) == 0) rule = {"Count", 0}; m = 0; else rule = {"Count", p.count}; m = p.count; endif
    tic; [x, e, info] = ovra (p.A, p.Y, "Lambda1", p.lambda1, rule{:}, "Start", "zero");
    t = toc;
    printf ("%s Count %d: own stop %d it %.2f s gap %.2e %s\n", p.name, m, info.iterations, t, info.gap, info.stopped);
    fflush (stdout);
    for n = unique (round (1.4 .^ (12:30)))
      if (n > 1.2 * info.iterations) break; endif
      [x, e] = ovra (p.A, p.Y, "Lambda1", p.lambda1, rule{:}, "Start", "zero", "MaxIter", n, "GapTol", 0, "RelTol", 0);
      [g, ok, sz] = polished (p.A, Y, ind, x, e, p.lambda1, m);
      printf ("  %5d: polished gap %.2e, columns refitted %d/%d, largest support %d\n", n, g, ok, columns (Y), sz);
      fflush (stdout);
      if (g <= 1e-6) break; endif
    endfor
  endfor
endfunction

function [rel, ok, most] = polished (A, Y, ind, x, e, l1, m)
  [M, K] = size (Y);  N = columns (A);
  gaps = 0;  F = 0;  ok = 0;  most = 0;
  for k = 1:K
    rows = ind(:,k);
    if (m > 0) rows = rows & e(:,k) == 0; endif
    [xk, good, tT] = refit (A(rows,:), Y(rows,k) - e(rows,k), x(:,k), l1, 4);
    most = max (most, tT);
    th = Y(rows,k) - e(rows,k) - A(rows,:) * xk;
    h = A(rows,:)' * th;
    s = min (1, l1 / max (abs (h)));
    Fk = 0.5 * sum (th .^ 2) + l1 * sum (abs (xk));
    gk = 0.5 * (1 - s)^2 * sum (th .^ 2) + sum (max (0, l1 * abs (xk) - s * xk .* h));
    if (m > 0)
      ## e on its support takes the residual; the rule keeps that support
      ## where its smallest entry is at least the largest step off it.
      S = ind(:,k) & e(:,k) != 0;
      en = e(:,k);  en(S) = Y(S,k) - A(S,:) * xk;
      off = ind(:,k) & ~S;  roff = Y(off,k) - A(off,:) * xk;
      good = good && min (abs (en(S))) >= 0.45 * max (abs (roff));
    endif
    if (good) ok++; else
      r = ind(:,k) .* (Y(:,k) - A * x(:,k) - e(:,k));
      g = A' * r;  s = min (1, l1 / max (abs (g)));
      Fk = 0.5 * sum (r .^ 2) + l1 * sum (abs (x(:,k)));
      gk = 0.5 * (1 - s)^2 * sum (r .^ 2) + sum (max (0, l1 * abs (x(:,k)) - s * x(:,k) .* g));
    endif
    gaps += gk;  F += Fk;
  endfor
  rel = gaps / F;
endfunction

## x refitted on its support with its signs; where a sign would flip, the
## step stops at the first atom that reaches 0, which leaves the support;
## where an atom off the support breaks its bound the worst one joins.
function [x, good, most] = refit (A, b, x, l1, rounds)
  most = 0;  good = false;
  for it = 1:rounds
    T = find (x);  most = max (most, numel (T));
    if (isempty (T)) break; endif
    At = A(:,T);  sg = sign (x(T));
    r = b - A * x;
    w = (At' * At) \ (At' * r - l1 * sg);
    xn = x(T) + w;
    flip = sign (xn) != sg;
    if (any (flip))
      a = -x(T) ./ w;  a(~flip) = inf;  [amin, j] = min (a);
      x(T) += amin * w;  x(T(j)) = 0;
      continue;
    endif
    x(T) = xn;
    h = A' * (b - A * x);
    h(T) = 0;
    [hm, j] = max (abs (h));
    if (hm <= l1 * (1 + 1e-9)) good = true; break; endif
    x(j) = 1e-300 * sign (h(j));   # joins with the sign of its pull
  endfor
endfunction
