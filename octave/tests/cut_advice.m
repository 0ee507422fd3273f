## -*- texinfo -*-
## @deftypefn {} {[@var{X}, @var{E}, @var{info}, @var{out}, @var{s}, @var{round}] =} cut_advice (@var{A}, @var{Y}, @var{l1})
## Follows the advice of 'help ovra' for 'ResidualCut' on @var{A} and
## @var{Y} with Lambda1 = @var{l1}: runs the code of its paragraph as the
## help text gives it and returns what that code leaves: the answer, the
## entries the loop took, the noise it estimated and its last round.
## @end deftypefn

function [X, E, info, out, s, round] = cut_advice (A, Y, l1)
  lines = strsplit (get_help_text ("ovra"), "\n");
  first = find (strncmp (lines, "   ResidualCut. ", 16), 1);
  if (isempty (first))
    error ("help ovra has no paragraph on ResidualCut");
  endif
  code = {};
  for i = first+1:numel (lines)
    if (! isempty (regexp (lines{i}, '^ {1,3}\S', "once")))
      break;
    endif
    if (strncmp (lines{i}, "       ", 7))
      code{end+1} = lines{i};
    endif
  endfor
  eval (strjoin (code, "\n"));
endfunction
