## -*- texinfo -*-
## @deftypefn {} {[@var{x}, @var{e}, @var{stats}] =} solve_mex (@var{A}, @var{y}, @var{x}, @var{e}, @var{ind}, @var{lambda1}, @var{lambda2}, @var{maxiter}, @var{tol}, @var{approache}, @var{mi})
## Runs ovra_mex quietly on private copies of @var{x} and @var{e} and returns
## them, so that it can be called like ovra_reference; @var{stats}, when
## asked for, is the plug-in's second output.
## @end deftypefn

function [x, e, stats] = solve_mex (A, y, x, e, ind, lambda1, lambda2, maxiter,
                                    tol, approache, mi)
  x = unshared (x);
  e = unshared (e);
  if (nargout > 2)
    [~, stats] = ovra_mex (A, y, x, e, ind, lambda1, lambda2, maxiter, tol,
                           approache, mi, false);
  else
    ovra_mex (A, y, x, e, ind, lambda1, lambda2, maxiter, tol, approache, mi,
              false);
  endif
endfunction
