## -*- texinfo -*-
## @deftypefn {} {} start_tests ()
## Clears the tally and makes sure that calls of ovra_mex reach the compiled
## plug-in: its directory goes to the front of the path, ahead of the help
## file ovra_mex.m. The calls' thread counts stay fixed (OVRA_DYNAMIC=0,
## unless the caller has set it), so that bits compared across runs do not
## follow the machine's load; the tests of the dynamic choice set it.
## @end deftypefn

function start_tests ()
  check ("reset");
  if (isempty (getenv ("OVRA_DYNAMIC")))
    setenv ("OVRA_DYNAMIC", "0");
  endif
  plugin = file_in_loadpath (["ovra_mex." mexext()]);
  if (isempty (plugin))
    error ("ovra_mex.%s is not on the path", mexext ());
  endif
  addpath (fileparts (plugin));
  printf ("testing %s\n", which ("ovra_mex"));
endfunction
