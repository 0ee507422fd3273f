## -*- texinfo -*-
## @deftypefn {} {[@var{X}, @var{E}, @var{info}, @var{out}, @var{s}, @var{pass}] =} cut_advice (@var{A}, @var{Y}, @var{l1})
## Follows the advice of 'help ovra' for 'ResidualCut' on @var{A} and
## @var{Y} with Lambda1 = @var{l1}: runs the code of its paragraph as the
## help text gives it and returns what that code leaves: the answer, the
## entries the loop took, the noise it estimated and its last pass.
## @end deftypefn

function [X, E, info, out, s, pass] = cut_advice (A, Y, l1)
  eval (help_code ("ovra", "ResidualCut.", 7));
endfunction
