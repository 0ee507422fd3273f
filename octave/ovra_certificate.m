## -*- texinfo -*-
## @deftypefn  {} {@var{c} =} ovra_certificate (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{approache}, @var{mi})
## @deftypefnx {} {@var{c} =} ovra_certificate (@dots{}, @var{support_before})
## @deftypefnx {} {@var{c} =} ovra_certificate (@dots{}, @var{support_before}, @var{on_support})
## Plain Octave certificate of a point (@var{x}, @var{e}) of the ovra_mex
## problem, for comparison in tests and benchmarks.
##
## Same problem inputs as ovra_mex (an empty @var{ind} includes every
## entry; @var{approache} exactly @qcode{"mterm"} is the keep-m rule, any
## other text the hard threshold), no input checking.  The certificate has
## two parts:
##
## @strong{The duality gap of x given e.}  With e held fixed, column k is a
## masked Lasso in x(:,k): b = ind.*(y - e), r = ind.*(y - A*x - e),
## g = A'*r, and the dual point theta = s*r with
## s = min (1, lambda1 / max (abs (g))) (1 when max (abs (g)) <= lambda1,
## so g = 0 gives 1 for any lambda1, and lambda1 = 0 with g != 0 gives 0).
## theta is feasible, max (abs (A'*theta)) <= lambda1, so
##
## @example
## gap_k = 1/2*||r||^2 + lambda1*||x||_1 - (1/2*||b||^2 - 1/2*||b - theta||^2)
##       = 1/2*(1 - s)^2*||r||^2 + sum_i (lambda1*abs (x_i) - s*x_i*g_i)
## @end example
##
## @noindent
## bounds how far column k's objective lies above the least one for that
## e.  Any other feasible dual point bounds it too: with @var{on_support}
## true, gap_k is the lower of that of theta = s*r and that of the dual
## point on x's support T, theta = r - A_T*w with
## (A_T'*A_T)*w = g_T - lambda1*sign (x_T) over the rows the mask includes,
## scaled as above by max (abs (A'*theta)), whose gap closes as the square
## of the distance to the solution once x has its support.  A column has it
## where T is not empty, |T| <= min (floor (cbrt (96*M*N)), 512, M, N), the
## solve's work |T|^3/6 + |T|^2*m/2 + m*(|T| + N) + N*|T| is at most 16*M*N (m
## the fewer of the rows the mask leaves out and keeps) and A_T'*A_T is
## positive definite, as ovra_mex forms it once it has A'*A.  It is formed by the second line, whose terms are each >= 0 (a term
## that rounding leaves below 0 counts as 0), so the gap is never below 0
## and loses nothing to cancellation.  It is 0 exactly where x is optimal
## for e and s = 1 or r = 0.  With lambda1 = 0 the dual point is 0 unless
## A'*r = 0, so the gap is then 1/2*||r||^2: a sound bound that vanishes
## only at an exact fit.  A column that the mask leaves out entirely has
## r = 0 and the gap lambda1*||x||_1 (its best x is 0).
##
## @strong{The fixed point of e.}  e' = rule (e + mi*r), the rule of
## ovra_mex column by column; the test is max (abs (e' - e)) over the whole
## array, relative to max (abs (e)): 0 when e' = e, Inf when e = 0 and
## e' is not.
##
## The fields of @var{c}:
## @table @code
## @item gap
## sum of gap_k over the columns divided by the objective F of the whole
## problem (0 when F = 0, where every gap_k is 0 too);
## @item worst, worst_column
## the largest gap_k / F_k and its column (0 and 0 when K = 0; a column
## with F_k = 0 counts 0);
## @item gaps, objectives, objective
## gap_k and F_k (1-by-K) and F = sum (F_k): F_k = 1/2*||r_k||^2 +
## lambda1*||x_k||_1, plus lambda2(k)*nnz (e(:,k)) under the hard threshold
## where lambda2(k) > 0, as ovra_mex counts it;
## @item fixedpoint, change, next
## the relative and the absolute largest change e' - e, and e';
## @item moves
## true when e' has another support than e;
## @item support, support_changed
## e != 0, and whether it differs from @var{support_before} (true when that
## is not given: a first check has nothing to compare with).
## @end table
##
## NaN in the point gives NaN in what it reaches.  K = 0 gives a gap, worst
## and fixed-point test of 0.
## @end deftypefn

function c = ovra_certificate (A, y, x, e, ind, lambda1, lambda2, approache,
                               mi, support_before, on_support = false)
  [M, K] = size (y);
  if (isempty (ind))
    ind = true (M, K);
  endif
  r = (y - A * x) - e;
  r(! ind) = 0;
  g = A' * r;

  ## The dual point's scale per column, and the gap in the form whose terms
  ## are each >= 0.
  gmax = max (abs (g), [], 1);
  s = ones (1, K);
  over = ! (gmax <= lambda1);
  s(over) = lambda1 ./ gmax(over);
  rr = sum (r .^ 2, 1);
  terms = lambda1 * abs (x) - s .* x .* g;
  terms(terms < 0) = 0;
  c.gaps = 0.5 * (1 - s) .^ 2 .* rr + sum (terms, 1);
  if (on_support)
    c.gaps = min (c.gaps, support_gaps (A, ind, x, g, rr, lambda1));
  endif

  ## The objective of each column, as ovra_mex counts it.
  weights = zeros (1, K);
  if (! strcmp (approache, "mterm"))
    weights = lambda2(1:K)(:)';
    weights(! (weights > 0)) = 0;
  endif
  c.objectives = 0.5 * rr + lambda1 * sum (abs (x), 1) + weights .* sum (e != 0, 1);
  c.objective = sum (c.objectives);
  c.gap = ratio (sum (c.gaps), c.objective);
  rel = arrayfun (@ratio, c.gaps, c.objectives);
  [c.worst, c.worst_column] = max ([0, rel]);
  c.worst_column -= 1;
  if (any (isnan (rel)))
    c.worst = NaN;
  endif

  ## The rule at the point and how far it moves e.
  c.next = rule (e + mi * r, lambda2, approache, mi);
  d = abs (c.next(:) - e(:));
  c.change = max ([0; d]);
  if (any (isnan (d)))
    c.change = NaN;
  endif
  c.fixedpoint = ratio (c.change, max ([0; abs(e(:))]));
  c.support = e != 0;
  c.moves = ! isequal (c.next != 0, c.support);
  if (nargin < 10 || isempty (support_before))
    c.support_changed = true;
  else
    c.support_changed = ! isequal (c.support, support_before);
  endif
endfunction

## a / b with 0 / 0 = 0 (and a / 0 = Inf for a > 0).
function q = ratio (a, b)
  if (a == 0)
    q = 0;
  else
    q = a / b;
  endif
endfunction

## The rule of ovra_mex on each column of u: under "mterm" the fix
## (lambda2(k)) entries of largest magnitude stay (ties to the lower rows),
## a count below 0, NaN or not below M leaving the column alone; else the
## entries below sqrt (2*mi*lambda2(k)) are cleared, a threshold that is
## not a positive real clearing nothing.
function u = rule (u, lambda2, approache, mi)
  [M, K] = size (u);
  if (strcmp (approache, "mterm"))
    count = fix (lambda2(1:K)(:)');
    [~, order] = sort (-abs (u), 1);
    place = zeros (M, K);
    place(order + (0:K-1) * M) = repmat ((1:M)', 1, K);
    active = count >= 0 & count < M;
    u(place > count & active) = 0;
  else
    thr = sqrt (2 * mi * lambda2(1:K)(:)');
    thr(! (imag (thr) == 0)) = NaN;
    u(abs (u) < real (thr)) = 0;
  endif
endfunction

## The gap of each column with its dual point on x's support, Inf where it
## has none.
function gaps = support_gaps (A, ind, x, g, rr, lambda1)
  [M, N] = size (A);
  K = columns (x);
  most = min ([floor(cbrt (96 * M * N)), 512, M, N]);
  gaps = Inf (1, K);
  for k = 1:K
    t = find (x(:,k) != 0);
    nt = numel (t);
    left = nnz (! ind(:,k));
    m = min (left, M - left);
    if (nt == 0 || nt > most || nt^3 / 6 + nt^2 * m / 2 + m * (nt + N) + N * nt > 16 * M * N)
      continue;
    endif
    At = A(ind(:,k), t);
    C = At' * At;
    [~, p] = chol (C);
    if (p != 0)
      continue;
    endif
    w = C \ (g(t,k) - lambda1 * sign (x(t,k)));
    d = At * w;
    h = g(:,k) - A(ind(:,k),:)' * d;
    hmax = max (abs (h));
    s = 1;
    if (! (hmax <= lambda1))
      s = lambda1 / hmax;
    endif
    terms = lambda1 * abs (x(:,k)) - s * x(:,k) .* h;
    terms(terms < 0) = 0;
    square = (1 - s)^2 * rr(k) + 2 * s * (1 - s) * (g(t,k)' * w) + s^2 * (d' * d);
    gaps(k) = 0.5 * max (square, 0) + sum (terms);
  endfor
endfunction
