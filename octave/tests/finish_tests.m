## -*- texinfo -*-
## @deftypefn {} {} finish_tests ()
## Prints the closing "N passed, N failed" line and fails the run when any
## check failed.
## @end deftypefn

function finish_tests ()
  global OVRA_TALLY
  if (isempty (OVRA_TALLY))
    OVRA_TALLY = struct ("passed", 0, "failed", 0);
  endif
  printf ("%d passed, %d failed\n", OVRA_TALLY.passed, OVRA_TALLY.failed);
  if (OVRA_TALLY.failed > 0 || OVRA_TALLY.passed == 0)
    error ("ovra_mex host tests failed");
  endif
endfunction
