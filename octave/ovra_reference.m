## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{e}, @var{iters}, @var{fval}] =} ovra_reference (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{maxiter}, @var{tol}, @var{approache}, @var{mi})
## Plain Octave version of the ovra_mex solver, for comparison in tests.
##
## Same inputs as ovra_mex without @var{verbose}, and no input checking.
## Returns the new @var{x} and @var{e} (nothing is changed in place), the
## number of iterations run and the last @var{fval} (the data term of the
## starting values when no iteration runs).
## @end deftypefn

function [x, e, iters, fval] = ovra_reference (A, y, x, e, ind, lambda1, lambda2,
                                               maxiter, tol, approache, mi)
  [M, K] = size (y);
  if (isempty (ind))
    ind = true (M, K);
  endif
  if (isempty (approache))
    approache = "mterm";
  endif
  ## The approach name: the characters in storage order, up to the first NUL
  ## and at most 49 of them.
  approache = approache(:).';
  nul = find (approache == char (0), 1);
  if (! isempty (nul))
    approache = approache(1:nul-1);
  endif
  approache = approache(1:min (numel (approache), 49));
  use_mterm = strcmp (approache, "mterm");
  maxiter = to_int32_count (maxiter);

  r = masked_residual (A, y, x, e, ind);
  fval = 0.5 * sum (r(:) .^ 2);
  iters = 0;
  while (iters < maxiter)
    ## One gradient step on x and e from the same residual; a zero step is
    ## skipped, as the BLAS skips it, so a NaN residual does not reach them.
    if (mi != 0)
      x = x + mi * (A' * r);
      e = e + mi * r;
    endif
    x = soft_threshold (x, lambda1 * mi);
    if (use_mterm)
      e = keep_largest (e, lambda2);
    else
      e = hard_threshold (e, lambda2, 2 * mi);
    endif
    r = masked_residual (A, y, x, e, ind);
    fval = 0.5 * sum (r(:) .^ 2);
    iters++;
    if (tol > fval)
      break;
    endif
  endwhile
endfunction

## Truncation toward zero to a signed 32-bit integer; NaN and values whose
## truncation lies outside that range give -2^31.
function m = to_int32_count (v)
  m = fix (v);
  if (isnan (m) || m < -2^31 || m > 2^31 - 1)
    m = -2^31;
  endif
endfunction

## (y - A*x) - e where the mask is set, +0 elsewhere.
function r = masked_residual (A, y, x, e, ind)
  r = (y - A * x) - e;
  r(! ind) = 0;
endfunction

## 1, -1 or 0 (both zeros and NaN give 0).
function s = sign0 (v)
  s = double (v > 0) - double (v < 0);
endfunction

## Moves every entry towards zero by t; entries within t become a zero that
## carries the sign (negative zero for negative entries, +0 for NaN).
function v = soft_threshold (v, t)
  s = sign0 (v);
  d = abs (v) - t;
  d(! (d > 0)) = 0;
  v = s .* d;
endfunction

## Column k keeps the entries whose magnitude is at least
## sqrt(factor*lambda2(k)); a NaN threshold keeps everything.
function e = hard_threshold (e, lambda2, factor)
  for k = 1:columns (e)
    thr = sqrt (factor * lambda2(k));
    if (! isreal (thr))
      thr = NaN;
    endif
    e(thr > abs (e(:,k)), k) = 0;
  endfor
endfunction

## Column k keeps its lambda2(k) entries of largest magnitude (count truncated
## toward zero); ties go to lower rows and no entry passes a NaN.
## A count that is negative, NaN, out of range or not below the row count
## leaves the column alone.
function e = keep_largest (e, lambda2)
  M = rows (e);
  for k = 1:columns (e)
    idx = sort_by_magnitude (e(:,k));
    m = to_int32_count (lambda2(k));
    if (m >= 0 && m < M)
      e(idx(m+1:M), k) = 0;
    endif
  endfor
endfunction

## Stable insertion sort by decreasing magnitude that moves an entry only past
## a strictly smaller magnitude; idx(p) is the earlier place of the value now
## at place p.
function idx = sort_by_magnitude (v)
  n = numel (v);
  idx = (1:n)';
  for j = 2:n
    key = v(j);
    key_idx = idx(j);
    i = j;
    while (i > 1 && abs (v(i-1)) < abs (key))
      v(i) = v(i-1);
      idx(i) = idx(i-1);
      i--;
    endwhile
    v(i) = key;
    idx(i) = key_idx;
  endfor
endfunction
