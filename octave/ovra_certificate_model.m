## -*- texinfo -*-
## @deftypefn {} {@var{c} =} ovra_certificate_model (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{approache}, @var{mi}, @var{model})
## Plain Octave certificate of a point (@var{x}, @var{e}) of the ovra_mex
## problem under the modelling options, for comparison in tests and
## benchmarks: the duality gap of x given e, column by column, and the
## fields of ovra_certificate (e's fixed-point test) beside it.
##
## @var{lambda1} is a scalar or one value per column; @var{model} a struct
## with the optional fields @code{nonnegative}, @code{sumtoone} and
## @code{weights} (N-by-1), as ovra_reference_model takes them.  With r the
## masked residual, g = A'*r and w the weights (all 1 when none), column k's
## gap is P(x) - D(theta) for a dual point theta = s*q:
##
## @itemize
## @item Free sign (|A_n'*theta| <= lambda1*w_n) or x >= 0
## (A_n'*theta <= lambda1*w_n): q is r less its least-squares fit z by the
## unpenalised atoms (w_n = 0, or every atom where lambda1 is 0, with some
## included row not 0; none without a model, the masked Lasso;
## under x >= 0 only those with x_n > 0; none where there are more than 16
## or they are linearly dependent there), so that A_n'*q = 0 for them; s is
## the largest scale in [0, 1] that the other atoms admit, with
## |A_n'*q - g_n| bounded by norm (A(:,n))*norm (z).  Without such atoms
## the gap is 1/2*(1 - s)^2*||r||^2 + sum max (0, lambda1*w.*|x| -
## s*x.*g); with them 1/2*||r - s*q||^2 + lambda1*sum (w.*|x|) -
## s*(x'*g - (A*x)'*z), and at least 0.
## @item The simplex: the Frank-Wolfe gap sum x.*(max (d) - d), d = g -
## lambda1*w with weights, d = g without them.
## @end itemize
##
## @noindent
## F of the column takes lambda1*sum (w.*|x|), on the simplex
## lambda1*sum (w.*x) with weights and nothing without.  The fields
## @code{gaps}, @code{objectives}, @code{objective}, @code{gap} and
## @code{worst} are as in ovra_certificate.
## @end deftypefn

function c = ovra_certificate_model (A, y, x, e, ind, lambda1, lambda2, approache, mi,
                                     model)
  [M, K] = size (y);
  N = columns (A);
  if (isempty (ind))
    ind = true (M, K);
  endif
  ind = logical (ind);
  ## e's test, and F without the term in x.
  c = ovra_certificate (A, y, x, e, ind, 0, lambda2, approache, mi);
  nonneg = isfield (model, "nonnegative") && model.nonnegative;
  simplex = isfield (model, "sumtoone") && model.sumtoone;
  weighted = isfield (model, "weights") && ! isempty (model.weights);
  w = ones (N, 1);
  if (weighted)
    w = model.weights(:);
  endif
  lam = lambda1(:)' .* ones (1, K);
  r = (y - A * x) - e;
  r(! ind) = 0;
  g = A' * r;
  rr = sum (r .^ 2, 1);
  norms = sqrt (sum (A .^ 2, 1))';
  gaps = zeros (1, K);
  if (simplex)
    d = g;
    pen = zeros (1, K);
    if (weighted)
      d = g - lam .* w;
      pen = lam .* sum (w .* x, 1);
    endif
    gaps = sum (x .* (max (d, [], 1) - d), 1);
  else
    pen = lam .* sum (w .* abs (x), 1);
    for k = 1:K
      free = ! any (A(ind(:,k),:) != 0, 1)';
      V = [];
      if (nonneg || weighted || ! isscalar (lambda1))
        V = find ((w == 0 | lam(k) == 0) & ! free & (! nonneg | x(:,k) > 0));
      endif
      z = zeros (M, 1);
      if (numel (V) > 16)
        V = [];
      elseif (! isempty (V))
        AV = A(:,V);
        AV(! ind(:,k),:) = 0;
        if (rank (AV) < numel (V))
          V = [];
        else
          z = AV * (AV \ r(:,k));
        endif
      endif
      bound = g(:,k);
      if (! nonneg)
        bound = abs (bound);
      endif
      if (any (z))
        moved = ! (free & g(:,k) == 0);
        bound(moved) += norms(moved) * norm (z);
      endif
      caps = lam(k) * w;
      over = bound > caps | isnan (bound);
      over(V) = false;
      s = min ([1; caps(over) ./ bound(over)]);
      if (any (isnan (bound)))
        s = NaN;
      endif
      if (isempty (V))
        terms = max (0, lam(k) * w .* abs (x(:,k)) - s * x(:,k) .* g(:,k));
        terms(isnan (x(:,k)) | isnan (g(:,k))) = NaN;
        gaps(k) = 0.5 * (1 - s) ^ 2 * rr(k) + sum (terms);
      else
        q = r(:,k) - z;
        fit = (y(:,k) - e(:,k)) - r(:,k);
        fit(! ind(:,k)) = 0;
        gaps(k) = max (0, 0.5 * sum ((r(:,k) - s * q) .^ 2) + pen(k)
                          - s * (x(:,k)' * g(:,k) - fit' * z));
      endif
    endfor
  endif
  c.gaps = gaps;
  c.objectives = c.objectives + pen;
  c.objective = sum (c.objectives);
  ## Ratios with 0 / anything counting 0.
  c.gap = sum (gaps) / c.objective;
  if (sum (gaps) == 0)
    c.gap = 0;
  endif
  rel = gaps ./ c.objectives;
  rel(gaps == 0) = 0;
  c.worst = max ([0, rel]);
  if (any (isnan (rel)))
    c.worst = NaN;
  endif
endfunction
