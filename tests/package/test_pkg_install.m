## -*- texinfo -*-
## @deftypefn {} {} test_pkg_install (@var{root}, @var{tarball}, @var{work})
## Installs the Octave package @var{tarball} the way a user does, but into a
## prefix and package lists inside @var{work} (emptied first), never the
## user's or the system's: loads it, solves a small problem with ovra_mex and
## with ovra, shows the help, the news and the citation, runs its self-tests
## and its demo, and uninstalls it. Fails with an error.
## @end deftypefn

function test_pkg_install (root, tarball, work)
  version = strtrim (fileread (fullfile (root, "VERSION")));
  confirm_recursive_rmdir (false, "local");
  if (isfolder (work))
    rmdir (work, "s");
  endif
  prefix = fullfile (work, "prefix");
  mkdir (prefix);
  if (! isfolder (getenv ("HOME")))
    mkdir (getenv ("HOME"));
  endif
  ## Root's default is a global install: everything goes to the test's own lists.
  pkg ("prefix", prefix, prefix);
  pkg ("local_list", fullfile (work, "octave_packages"));
  pkg ("global_list", fullfile (work, "global_packages"));

  pkg ("install", "-local", tarball);
  installed = pkg ("list");
  assert (numel (installed), 1);
  assert (installed{1}.name, "ovra");
  assert (installed{1}.version, version);
  assert (strncmp (installed{1}.dir, prefix, numel (prefix)));
  assert (installed{1}.systemrequirements, "make, a C++17 compiler");

  ## NEWS and CITATION, read from the installed package as a user does.
  text = evalc ("news ovra");
  assert (! isempty (strfind (text, ["Version " version])), "news ovra: %s", text);
  assert (! isempty (strfind (text, "ovra, a front for users")), "news ovra: %s", text);
  text = evalc ("citation ovra");
  assert (! isempty (strfind (text, ["Version " version])), "citation ovra: %s", text);
  assert (! isempty (strfind (text, "@Misc{ovra,")), "citation ovra: %s", text);

  pkg ("load", "ovra");
  plugin = which ("ovra_mex");
  assert (strncmp (plugin, prefix, numel (prefix)), "ovra_mex is %s", plugin);
  assert (regexp (plugin, ['\.' mexext() '$'], "once") > 0,
          "calls go to %s, not the plug-in", plugin);

  ## Built as the CMake build does: Octave's BLAS, only mexFunction exported.
  [status, libs] = system (sprintf ("ldd '%s'", plugin));
  assert (status == 0 && ! isempty (regexp (libs, '\<libblas\.so\.3\>', "once")),
          "the plug-in does not bind to Octave's libblas.so.3:\n%s", libs);
  [status, syms] = system (sprintf ("nm -D --defined-only '%s'", plugin));
  names = regexp (syms, '^\S+\s+[B-TV-Z]\s+([^@\s]+)', "tokens", "lineanchors");
  names = setdiff (cellfun (@(t) t{1}, names, "uniformoutput", false),
                   {"_edata", "_end", "__bss_start", "_init", "_fini"});
  assert (status == 0 && isequal (names, {"mexFunction"}),
          "the plug-in exports more than mexFunction:%s", sprintf (" %s", names{:}));

  ## A small solve: one step with A = I takes half of y into x and e.
  x = zeros (2, 1);
  e = zeros (2, 1);
  ovra_mex (eye (2), [3; 4], x, e, false (0, 0), 0, 0, 1, 0, "hard", 0.5, false);
  assert ([x, e], [1.5, 1.5; 2, 2]);

  ## The same two iterations through ovra, which leaves its inputs alone.
  x0 = [0; 0];
  [x, e, info] = ovra (eye (2), [3; 4], "Lambda1", 1, "Count", 1, "Step", 0.5,
                       "MaxIter", 2, "X0", x0, "Method", "plain");
  assert ([x, e], [1.5, 0; 1.25, 2.25]);
  assert (info.iterations == 2 && strcmp (info.stopped, "maxiter"));
  assert (x0, [0; 0]);

  for f = {"ovra_mex", "ovra"}
    text = evalc (["help " f{1}]);
    assert (! isempty (strfind (text, [upper(f{1}) "  Sparse coding"])), "help %s: %s", f{1}, text);
    assert (! isempty (strfind (text, [f{1} " version " version])),
            "the help of %s names no version %s", f{1}, version);
    assert (! isempty (strfind (text, "Choosing the parameters")),
            "the help of %s gives no advice on the parameters", f{1});
    [passed, total] = test (f{1}, "quiet", stdout);
    assert (total >= 3 && passed == total, "test %s: %d of %d passed", f{1}, passed, total);
  endfor

  ## The demo, as 'demo ovra_demo' runs it, its figures in the test's folder.
  out = evalc (sprintf ("ovra_demo ('%s')", fullfile (work, "ovra_demo.png")));
  assert (! isempty (strfind (out, "coefficients x: support precision")), out);
  assert (isfile (fullfile (work, "ovra_demo.png")));
  assert (! isempty (strfind (out, "broken entries found in e: 1.000")), out);
  assert (isfile (fullfile (work, "ovra_demo_unmixing.png")));

  pkg ("unload", "ovra");
  assert (isempty (strfind (path (), prefix)), "the package stays on the path");
  pkg ("uninstall", "-local", "ovra");
  assert (isempty (pkg ("list")), "the package is still listed");
  assert (isempty (dir (fullfile (prefix, "ovra*"))), "files of the package are left");
  printf ("package ovra-%s: installed, loaded, tested and uninstalled in %s\n",
          version, prefix);
endfunction
