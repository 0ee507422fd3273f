## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{e}, @var{stats}] =} ovra_reference_model (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{maxiter}, @var{tol}, @var{approache}, @var{mi}, @var{model})
## Vectorised Octave version of the solver with settings and the modelling
## options, for comparison in tests: the plain or the accelerated method
## with the stops on tol, on convergence and on divergence, as ovra_mex
## runs them, and x kept nonnegative, on the simplex, or shrunk by weights.
##
## Same inputs as ovra_mex without @var{verbose}, and no input checking;
## @var{lambda1} a scalar or one value per column (1-by-K). @var{model} is a
## struct whose fields are all optional:
## @table @code
## @item method
## "plain" (the default) or "accelerated";
## @item reltol
## the stop on the relative change of F (default 0, none);
## @item nonnegative
## true: x >= 0, the shrinkage max(0, v - Lambda1*mi*w);
## @item sumtoone
## true: each column of x is projected onto the simplex @{x >= 0, sum 1@};
## with weights, the projection of v - Lambda1*mi*w, and F takes
## sum(Lambda1 .* sum(w .* x)); without them Lambda1 is not used and F has
## no term in x;
## @item weights
## N-by-1, nonnegative: row n is shrunk by Lambda1*mi*w(n), and not at all
## where w(n) is 0; F takes sum(Lambda1 .* sum(w .* abs(x))).
## @end table
## Returns the new @var{x} and @var{e} and @var{stats} = [iterations, fval,
## objective, restarts, relchange, stop] as ovra_mex gives them (stop: 0
## maxiter, 1 tol, 2 converged, 3 diverged).
## @end deftypefn

function [x, e, stats] = ovra_reference_model (A, y, x, e, ind, lambda1, lambda2,
                                               maxiter, tol, approache, mi, model)
  [M, K] = size (y);
  N = columns (A);
  if (isempty (ind))
    ind = true (M, K);
  endif
  ind = logical (ind);
  o = options (model, N);
  rule = e_rule (approache, lambda2, mi, M, K);
  lambda1 = lambda1(:).';
  accelerated = strcmp (o.method, "accelerated");

  r = masked_residual (A, y, x, e, ind);
  F = objective (x, e, r, lambda1, o, rule);
  xb = x;  eb = e;  rb = r;
  t = 1;
  F_least = 0;
  any_accepted = false;
  relchange = NaN;
  it = 0;
  restarts = 0;
  stop = 0;
  if (maxiter > 0 && ! isfinite (F))
    stop = 3;
  endif
  while (stop == 0 && it < maxiter)
    if (accelerated)
      t_next = 0.5 * (1 + sqrt (1 + 4 * t * t));
      beta = (t - 1) / t_next;
    else
      t_next = 1;
      beta = 0;
    endif
    [xn, en, rn] = step (A, y, ind, x, e, r, xb, eb, rb, beta, mi, lambda1, o, rule);
    Fn = objective (xn, en, rn, lambda1, o, rule);
    relchange = relative_change (F, Fn);
    it += 1;
    if (beta != 0 && ! (Fn <= F))
      ## A momentum step that would raise F is refused; the next step is a
      ## plain one from the accepted point.
      restarts += 1;
      t = 1;
      continue;
    endif
    if (! isfinite (Fn) || (any_accepted && Fn > 1000 * abs (F_least)))
      stop = 3;
      break;
    endif
    xb = x;  eb = e;  rb = r;
    x = xn;  e = en;  r = rn;
    F = Fn;
    t = t_next;
    if (any_accepted)
      F_least = min (F_least, F);
    else
      F_least = F;
    endif
    any_accepted = true;
    if (tol > 0.5 * sum (r(:) .^ 2))
      stop = 1;
    elseif (relchange < o.reltol)
      stop = 2;
    endif
  endwhile
  fval = 0.5 * sum (r(:) .^ 2);
  stats = [it, fval, objective(x, e, r, lambda1, o, rule), restarts, relchange, stop];
endfunction

## The model's settings with their defaults.
function o = options (model, N)
  o = struct ("method", "plain", "reltol", 0, "nonnegative", false,
              "sumtoone", false, "weights", ones (N, 1), "weighted", false);
  if (isempty (model))
    return;
  endif
  for f = fieldnames (model)'
    o.(f{1}) = model.(f{1});
  endfor
  if (isempty (o.weights))
    o.weights = ones (N, 1);
  endif
  o.weighted = isfield (model, "weights") && ! isempty (model.weights);
  o.weights = o.weights(:);
endfunction

## The rule for e: "mterm" keeps lambda2(k) entries of column k, any other
## name clears the entries below sqrt(2*mi*lambda2(k)).
function rule = e_rule (approache, lambda2, mi, M, K)
  rule.mterm = strcmp (approache, "mterm");
  rule.lambda2 = lambda2(1:K)(:).';
  rule.thr = sqrt (2 * mi * rule.lambda2);
  rule.beyond = (1:M)' > fix (rule.lambda2);
  rule.offset = (0:K-1) * M;
endfunction

## (y - A*x) - e where the mask is set, +0 elsewhere.
function r = masked_residual (A, y, x, e, ind)
  r = (y - A * x) - e;
  r(! ind) = 0;
endfunction

## F = fval + the penalty on x (on the simplex only with weights) + under the threshold
## rule the weighted nonzeros of e, each column's sum formed first.
function F = objective (x, e, r, lambda1, o, rule)
  F = 0.5 * sum (r(:) .^ 2);
  if (! o.sumtoone || o.weighted)
    x_abs = sum (o.weights .* abs (x), 1);
    if (isscalar (lambda1))
      F = F + lambda1 * sum (x_abs);
    else
      F = F + sum (lambda1 .* x_abs);
    endif
  endif
  if (! rule.mterm)
    nnz_e = sum (e != 0, 1);
    on = rule.lambda2 > 0 & nnz_e > 0;
    F = F + sum (rule.lambda2(on) .* nnz_e(on));
  endif
endfunction

## |before - after| / |before|, and 0 when they are equal.
function c = relative_change (before, after)
  d = abs (before - after);
  if (d == 0)
    c = 0;
  else
    c = d / abs (before);
  endif
endfunction

## One step from the accepted point (x, e, r), with momentum beta on the
## point before it (xb, eb, rb): the residual at the extrapolated point is
## formed without a product, r + beta*(r - rb), as the mask is linear.
function [x, e, r] = step (A, y, ind, x, e, r, xb, eb, rb, beta, mi, lambda1, o, rule)
  if (beta != 0)
    rz = r + beta * (r - rb);
    vx = x + beta * (x - xb);
    ve = e + beta * (e - eb);
  else
    rz = r;  vx = x;  ve = e;
  endif
  ## No step where mi is 0, as the BLAS skips it.
  if (mi != 0)
    vx = vx + mi * (A' * rz);
    ve = ve + mi * rz;
  endif
  x = shrink_x (vx, lambda1 * mi, o);
  e = apply_rule (ve, rule);
  r = masked_residual (A, y, x, e, ind);
endfunction

## x from v: onto the simplex (v - t(k)*w(n) with weights), or shrunk by
## t(k)*w(n) (0 where w(n) is 0), signed or nonnegative.
function x = shrink_x (v, t, o)
  if (o.sumtoone)
    if (o.weighted)
      v = v - t .* o.weights;
    endif
    x = project_simplex (v);
    return;
  endif
  thr = t .* o.weights;
  thr(o.weights == 0, :) = 0;
  if (o.nonnegative)
    d = v - thr;
    d(! (d > 0)) = 0;
    x = d;
  else
    s = double (v > 0) - double (v < 0);
    d = abs (v) - thr;
    d(! (d > 0)) = 0;
    x = s .* d;
  endif
endfunction

## The rule for e on every column.
function e = apply_rule (e, rule)
  if (rule.mterm)
    [~, idx] = sort (abs (e), 1, "descend");
    idx = idx + rule.offset;
    e(idx(rule.beyond)) = 0;
  else
    e(rule.thr > abs (e)) = 0;
  endif
endfunction

## Each column projected onto the simplex, by a sort of its entries less
## its largest: x = max(w - tau, 0) with tau the shift of the longest
## decreasing prefix whose shift lies below its last entry. A column on the
## simplex (entries >= 0, sum in storage order 1) is kept; one with a NaN
## or an infinite entry becomes NaN.
function x = project_simplex (v)
  [N, K] = size (v);
  x = v;
  if (N == 0 || K == 0)
    return;
  endif
  w = v - max (v, [], 1);
  u = sort (w, 1, "descend");
  shifts = (cumsum (u, 1) - 1) ./ (1:N)';
  [~, last] = max (flipud (u > shifts), [], 1);
  tau = shifts(sub2ind ([N, K], N + 1 - last, 1:K));
  d = w - tau;
  d(! (d > 0)) = 0;
  x = d;
  kept = all (v >= 0, 1) & sum (v, 1) == 1;
  x(:, kept) = v(:, kept);
  x(:, any (! isfinite (v), 1)) = NaN;
endfunction
