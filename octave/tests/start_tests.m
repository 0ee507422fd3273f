## -*- texinfo -*-
## @deftypefn {} {} start_tests ()
## Clears the tally and makes sure that calls of ovra_mex reach the compiled
## plug-in: its directory goes to the front of the path, ahead of the help
## file ovra_mex.m.
## @end deftypefn

function start_tests ()
  check ("reset");
  plugin = file_in_loadpath (["ovra_mex." mexext()]);
  if (isempty (plugin))
    error ("ovra_mex.%s is not on the path", mexext ());
  endif
  addpath (fileparts (plugin));
  printf ("testing %s\n", which ("ovra_mex"));
endfunction
