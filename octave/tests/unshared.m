## -*- texinfo -*-
## @deftypefn {} {@var{c} =} unshared (@var{v})
## A copy of @var{v} with data of its own, so that in-place writes to either
## leave the other alone (a plain @code{c = v} shares the data).  Signed
## zeros and NaN payloads are kept.
## @end deftypefn

function v = unshared (v)
  if (! isempty (v))
    v(1) = v(1);
  endif
endfunction
