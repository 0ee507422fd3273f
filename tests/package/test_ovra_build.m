## -*- texinfo -*-
## @deftypefn {} {} test_ovra_build (@var{root}, @var{tarball}, @var{work})
## Runs ovra_build in a clean copy of the sources under @var{work} (emptied
## first), with one more source file than the tree has: the plug-in it writes
## beside ovra_build.m solves a small problem and shows its help. Then checks
## the commands it would run in MATLAB on Linux and Windows against the list
## of build settings, and the errors for an unsupported host. @var{tarball}
## is not used. Fails with an error.
## @end deftypefn

function test_ovra_build (root, ~, work)
  confirm_recursive_rmdir (false, "local");
  if (isfolder (work))
    rmdir (work, "s");
  endif
  ## A space in the folder name, as in many home folders.
  copy = fullfile (work, "ovra sources");
  mkdir (fullfile (copy, "octave"));
  copyfile (fullfile (root, "core"), fullfile (copy, "core"));
  copyfile (fullfile (root, "mex"), fullfile (copy, "mex"));
  copyfile (fullfile (root, "octave", "ovra_build.m"), fullfile (copy, "octave"));
  copyfile (fullfile (root, "octave", "ovra_mex.m"), fullfile (copy, "octave"));
  ## A source file the tree does not have: every .cpp file is built.
  probe = fullfile (copy, "core", "probe_extra.cpp");
  fid = fopen (probe, "w");
  fputs (fid, "// Added by the test: ovra_build compiles every source file.\nint ovra_probe_extra() { return 1; }\n");
  fclose (fid);

  addpath (fullfile (copy, "octave"));
  unwind_protect
    out = evalc ("ovra_build");
    plugin = fullfile (copy, "octave", ["ovra_mex." mexext()]);
    assert (! isempty (strfind (out, ["ovra_build: wrote " plugin])), out);
    assert (! isempty (strfind (out, "probe_extra.cpp")), "not every source is built:\n%s", out);
    assert (! isempty (strfind (out, "-ffp-contract=off")), out);
    assert (strcmp (which ("ovra_mex"), plugin), "calls go to %s", which ("ovra_mex"));
    x = zeros (2, 1);
    e = zeros (2, 1);
    ovra_mex (eye (2), [3; 4], x, e, false (0, 0), 1, 1, 2, 0, "mterm", 0.5, false);
    assert ([x, e], [1.5, 0; 1.25, 2.25]);
    assert (! isempty (strfind (evalc ("help ovra_mex"), "OVRA_MEX  Sparse coding")));

    ## Built again over a plug-in that is loaded: the new file takes over.
    out = evalc ("ovra_build");
    assert (! isempty (strfind (out, "ovra_build: wrote")), out);
    x = zeros (2, 1);
    ovra_mex (eye (2), [3; 4], x, zeros (2, 1), false (0, 0), 0, 0, 1, 0, "hard", 0.5, false);
    assert (x, [1.5; 2]);

    ## MATLAB's commands: the defines and libraries of the list, the
    ## large-array API, the static runtime, every source.
    list = fileread (fullfile (copy, "mex", "plugin_builds.txt"));
    for arch = {"glnxa64", "g++"; "win64", "mingw64-g++"}'
      host = struct ("host", "matlab", "arch", arch{1}, "compiler", arch{2});
      evalc ("args = ovra_build ('-n', host);");
      assert (args{1}, "-R2017b");
      for d = words (list, arch{1}, "defines")
        assert (any (strcmp (args, ["-D" d{1}])), "%s: no -D%s", arch{1}, d{1});
      endfor
      for l = words (list, arch{1}, "libs")
        assert (any (strcmp (args, ["-l" l{1}])), "%s: no -l%s", arch{1}, l{1});
      endfor
      assert (any (strcmp (args, "-lmwblas")) && any (strcmp (args, "-lut")));
      ldflags = strjoin (words (list, arch{1}, "ldflags"), " ");
      assert (any (strcmp (args, ["LDFLAGS=$LDFLAGS " ldflags])), "%s: no %s", arch{1}, ldflags);
      assert (any (strcmp (args, probe)), "%s: not every source", arch{1});
      assert (args(end-3:end), {"-outdir", fullfile(copy, "octave"), "-output", "ovra_mex"});
    endfor
    ## Both call the large-array names; Linux binds memcpy to its old version.
    linux = ovra_build ("-n", struct ("host", "matlab", "arch", "glnxa64", "compiler", "g++"));
    assert (any (strcmp (linux, "-DOVRA_MX_730")) && ! any (strcmp (linux, "-DOVRA_BLAS_NO_USCORE")));
    assert (any (strcmp (linux, "-DOVRA_GLIBC_COMPAT")));
    assert (any (strcmp (linux, fullfile (copy, "mex", "glibc_compat.cpp"))));
    assert (any (! cellfun ("isempty", strfind (linux, "-Wl,--wrap=memcpy"))));
    windows = ovra_build ("-n", struct ("host", "matlab", "arch", "win64", "compiler", "mingw64-g++"));
    assert (any (strcmp (windows, "-DOVRA_MX_730")) && any (strcmp (windows, "-DOVRA_BLAS_NO_USCORE")));
    assert (! any (strcmp (windows, "-DOVRA_GLIBC_COMPAT")));
    assert (! any (! cellfun ("isempty", strfind (windows, "--wrap="))));

    ## Unsupported hosts and compilers are named, with what is supported.
    refused = {"maci64", "clang++", "MATLAB on maci64 is not supported";
               "win64", "MSVCPP170", "compiler (MSVCPP170) is not supported on win64";
               "glnxa64", "clang++", "compiler (clang++) is not supported on glnxa64"};
    for r = 1:rows (refused)
      host = struct ("host", "matlab", "arch", refused{r,1}, "compiler", refused{r,2});
      try
        evalc ("ovra_build ('-n', host)");
        error ("ovra_build accepted MATLAB on %s with %s", refused{r,1:2});
      catch err
        assert (! isempty (strfind (err.message, refused{r,3})), err.message);
        assert (! isempty (regexp (err.message, "GNU Octave on Linux|MinGW-w64|GCC", "once")),
                err.message);
      end_try_catch
    endfor
  unwind_protect_cleanup
    rmpath (fullfile (copy, "octave"));
  end_unwind_protect
  printf ("ovra_build: built, solved and checked in %s\n", copy);
endfunction

## The values of the line "<build> <setting> = ..." of the list.
function values = words (list, build, setting)
  line = regexp (list, ['^' build ' +' setting ' *= *([^\n]*)'], "tokens", "once",
                 "lineanchors");
  values = strsplit (strtrim (line{1}));
endfunction
