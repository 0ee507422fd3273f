## -*- texinfo -*-
## @deftypefn {} {@var{ok} =} same_bits (@var{a}, @var{b})
## True when @var{a} and @var{b} have the same size and equal entries, NaN
## matching NaN and each zero matching only a zero of the same sign.
## @end deftypefn

function ok = same_bits (a, b)
  ok = isequal (size (a), size (b)) && isequaln (a, b);
  if (ok && isreal (a) && isfloat (a))
    num = ! isnan (a(:));
    ok = isequal (signbit (a(num)), signbit (b(num)));
  endif
endfunction
