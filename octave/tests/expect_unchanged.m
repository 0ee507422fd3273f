## -*- texinfo -*-
## @deftypefn {} {} expect_unchanged (@var{args}, @var{message}, @var{description})
## Checks that ovra_mex (@var{args}@{:@}) fails with exactly @var{message},
## and that x and e (@var{args}@{3@} and @var{args}@{4@}) hold what they held
## before the call.
## @end deftypefn

function expect_unchanged (args, message, desc)
  x0 = unshared (args{3});
  e0 = unshared (args{4});
  expect_error (@() ovra_mex (args{:}), message, desc);
  check (same_bits (args{3}, x0) && same_bits (args{4}, e0),
         sprintf ("%s: x and e unchanged after the failed call", desc));
endfunction
