## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{e}, @var{stats}] =} ovra_accel_script (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{maxiter}, @var{tol}, @var{approache}, @var{mi}, @var{reltol})
## The accelerated iteration as a user would write it in vectorised Octave,
## for the time-to-solution benchmark: momentum on x and e together (the
## FISTA sequence), A times the extrapolated x formed from A*x of the last
## two points, and the restart that refuses a momentum step which would raise
## the objective F, resets the momentum and takes a plain step from the last
## point instead.  Whole-array operations, the keep-m-largest rule by one sort
## of all columns.  @var{stats} is [iterations, fval, objective, restarts,
## relchange, stop] as ovra_mex gives it with its options (stop: 0 maxiter,
## 1 tol, 2 converged, 3 diverged).
## @end deftypefn

function [x, e, stats] = ovra_accel_script (A, y, x, e, ind, lambda1, lambda2,
                                            maxiter, tol, approache, mi, reltol)
  [M, K] = size (y);
  mterm = strcmp (approache, "mterm");
  thr = sqrt (2 * mi * lambda2(:)');
  count = fix (lambda2(:)');
  beyond = (1:M)' > count;
  offset = (0:K-1) * M;
  ## The objective of x and e with the masked residual r.
  if (mterm)
    F_of = @(x, e, r) 0.5 * sum (r(:) .^ 2) + lambda1 * sum (abs (x(:)));
  else
    weights = lambda2(1:K)(:)';
    F_of = @(x, e, r) 0.5 * sum (r(:) .^ 2) + lambda1 * sum (abs (x(:))) ...
                      + sum (weights .* sum (e != 0, 1));
  endif
  Ax = A * x;
  r = (y - Ax) - e;
  r(! ind) = 0;
  F = F_of (x, e, r);
  xp = x;  ep = e;  Axp = Ax;
  t = 1;
  restarts = 0;
  rel = NaN;
  stop = 0;
  it = 0;
  while (it < maxiter)
    it += 1;
    tn = (1 + sqrt (1 + 4 * t ^ 2)) / 2;
    beta = (t - 1) / tn;
    if (beta == 0)
      zx = x;  ze = e;  rz = r;
    else
      zx = x + beta * (x - xp);
      ze = e + beta * (e - ep);
      rz = (y - (Ax + beta * (Ax - Axp))) - ze;
      rz(! ind) = 0;
    endif
    [xn, en, Axn, rn] = accel_step (A, y, ind, zx, ze, rz, mi, lambda1, mterm, thr, beyond, offset);
    Fn = F_of (xn, en, rn);
    if (Fn > F && beta != 0)
      ## Refused: no momentum, a plain step from the last point.
      restarts += 1;
      tn = 1;
      [xn, en, Axn, rn] = accel_step (A, y, ind, x, e, r, mi, lambda1, mterm, thr, beyond, offset);
      Fn = F_of (xn, en, rn);
    endif
    if (! isfinite (Fn))
      stop = 3;
      break;
    endif
    xp = x;  ep = e;  Axp = Ax;
    x = xn;  e = en;  Ax = Axn;  r = rn;
    t = tn;
    if (F == 0 && Fn == 0)
      rel = 0;
    else
      rel = abs (F - Fn) / abs (F);
    endif
    F = Fn;
    fval = 0.5 * sum (r(:) .^ 2);
    if (tol > fval)
      stop = 1;
      break;
    endif
    if (rel < reltol)
      stop = 2;
      break;
    endif
  endwhile
  stats = [it, 0.5 * sum(r(:) .^ 2), F, restarts, rel, stop];
endfunction
