## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{e}, @var{Ax}, @var{r}] =} accel_step (@var{A}, @var{y}, @var{ind}, @var{zx}, @var{ze}, @var{rz}, @var{mi}, @var{lambda1}, @var{mterm}, @var{thr}, @var{beyond}, @var{offset})
## One proximal-gradient step of the vectorised accelerated iteration
## (@code{ovra_accel_script}, @code{dual_point_study}) from (@var{zx},
## @var{ze}) with the masked residual @var{rz}: the new x, e, A*x and masked
## residual; the keep-m rule by one sort of all columns (@var{beyond} marks
## the rows past each column's count, @var{offset} the columns' starts), else
## the threshold @var{thr}.
## @end deftypefn

function [x, e, Ax, r] = accel_step (A, y, ind, zx, ze, rz, mi, lambda1, mterm, thr, beyond, offset)
  x = zx + mi * (A' * rz);
  x = sign (x) .* max (abs (x) - lambda1 * mi, 0);
  e = ze + mi * rz;
  if (mterm)
    [~, idx] = sort (abs (e), 1, "descend");
    idx = idx + offset;
    e(idx(beyond)) = 0;
  else
    e(abs (e) < thr) = 0;
  endif
  Ax = A * x;
  r = (y - Ax) - e;
  r(! ind) = 0;
endfunction
