## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{e}] =} ovra_script (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{maxiter}, @var{tol}, @var{approache}, @var{mi})
## The ovra_mex iteration as a user would write it in vectorised Octave, for
## the speed benchmark: whole-array operations, the keep-m-largest rule by
## one sort of all columns.  No NaN handling beyond what the operations do.
## @end deftypefn

function [x, e] = ovra_script (A, y, x, e, ind, lambda1, lambda2, maxiter, tol,
                               approache, mi)
  [M, K] = size (y);
  mterm = strcmp (approache, "mterm");
  thr = sqrt (2 * mi * lambda2(:)');
  count = fix (lambda2(:)');
  ## Positions beyond each column's count, in the order of the sort.
  beyond = (1:M)' > count;
  offset = (0:K-1) * M;
  r = (y - A * x) - e;
  r(! ind) = 0;
  for it = 1:maxiter
    x = x + mi * (A' * r);
    x = sign (x) .* max (abs (x) - lambda1 * mi, 0);
    e = e + mi * r;
    if (mterm)
      [~, idx] = sort (abs (e), 1, "descend");
      idx = idx + offset;
      e(idx(beyond)) = 0;
    else
      e(abs (e) < thr) = 0;
    endif
    r = (y - A * x) - e;
    r(! ind) = 0;
    fval = 0.5 * sum (r(:) .^ 2);
    if (tol > fval)
      break;
    endif
  endfor
endfunction
