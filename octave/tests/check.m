## -*- texinfo -*-
## @deftypefn {} {} check (@var{ok}, @var{description})
## Records one test result; a failure is printed with its description.
## @code{check ("reset")} clears the tally.
## @end deftypefn

function check (ok, description)
  global OVRA_TALLY
  if (ischar (ok) && strcmp (ok, "reset"))
    OVRA_TALLY = struct ("passed", 0, "failed", 0);
    return;
  endif
  if (isempty (OVRA_TALLY))
    OVRA_TALLY = struct ("passed", 0, "failed", 0);
  endif
  if (isequal (ok, true))
    OVRA_TALLY.passed++;
  else
    OVRA_TALLY.failed++;
    printf ("FAIL: %s\n", description);
  endif
endfunction
