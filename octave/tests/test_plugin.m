## The plug-in file: beside its help file it takes the calls while help
## shows the text; it binds to one BLAS and exports only mexFunction.

function test_plugin ()
  start_tests ();
  plugin = which ("ovra_mex");
  help_file = file_in_loadpath ("ovra_mex.m");
  check (! isempty (help_file), "the help file ovra_mex.m is on the path");

  ## A directory holding both files, as installed.
  dir = tempname ();
  mkdir (dir);
  copyfile (plugin, dir);
  copyfile (help_file, dir);
  unwind_protect
    addpath (dir);
    check (strcmp (which ("ovra_mex"), fullfile (dir, ["ovra_mex." mexext()])),
           "beside ovra_mex.m, calls go to the plug-in");
    text = evalc ("help ovra_mex");
    check (! isempty (strfind (text, "OVRA_MEX  Sparse coding"))
           && ! isempty (strfind (text, "share no memory with other inputs")),
           "help ovra_mex shows the help text");
    x = zeros (2, 1);
    ovra_mex (eye (2), [3; 4], x, zeros (2, 1), false (0, 0), 0, 0, 1, 0,
              "hard", 0.5, false);
    check (isequal (x, [1.5; 2]), "the installed plug-in writes x in place");
  unwind_protect_cleanup
    rmpath (dir);
    confirm_recursive_rmdir (false, "local");
    rmdir (dir, "s");
  end_unwind_protect

  ## One BLAS: Octave's own, with 32-bit integers.
  [status, libs] = system (sprintf ("ldd '%s'", plugin));
  check (status == 0 && ! isempty (regexp (libs, '\<libblas\.so\.3\>', "once"))
         && isempty (regexp (libs, 'blas64|openblas64|libmwblas', "once")),
         sprintf ("binds to libblas.so.3 only:\n%s", libs));

  ## The only symbol it exports is the entry point (version nodes, type A,
  ## and the linker's own markers aside).
  [status, syms] = system (sprintf ("nm -D --defined-only '%s'", plugin));
  names = regexp (syms, '^\S+\s+[B-TV-Z]\s+([^@\s]+)', "tokens", "lineanchors");
  names = setdiff (cellfun (@(t) t{1}, names, "uniformoutput", false),
                   {"_edata", "_end", "__bss_start", "_init", "_fini"});
  check (status == 0 && isequal (names, {"mexFunction"}),
         sprintf ("exports only mexFunction, not:%s", sprintf (" %s", names{:})));

  finish_tests ();
endfunction
