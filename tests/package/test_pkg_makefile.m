## -*- texinfo -*-
## @deftypefn {} {} test_pkg_makefile (@var{root}, @var{tarball}, @var{work})
## The package's src/Makefile, unpacked from @var{tarball} into @var{work}
## (emptied first) and run as 'pkg install' runs it: it passes GNU ld's
## flags (the export list) exactly when mkoctfile's compiler links with GNU
## ld, and 'make GNU_LD=no' builds a plug-in without them that exports only
## mexFunction all the same and solves through ovra. @var{root} is not used.
## Fails with an error.
## @end deftypefn

function test_pkg_makefile (~, tarball, work)
  confirm_recursive_rmdir (false, "local");
  if (isfolder (work))
    rmdir (work, "s");
  endif
  mkdir (work);
  untar (tarball, work);
  top = dir (fullfile (work, "ovra-*"));
  assert (numel (top) == 1 && top.isdir, "%s does not unpack into one folder", tarball);
  top = fullfile (work, top.name);
  src = fullfile (top, "src");
  plugin = fullfile (top, "inst", ["ovra_mex." mexext()]);
  mkoctfile = fullfile (__octave_config_info__ ("bindir"), "mkoctfile");
  make = @(args) sprintf ("MKOCTFILE='%s' make --directory '%s' %s 2>&1", mkoctfile, src, args);

  ## The detection: GNU ld's own banner, as the compiler that mkoctfile uses
  ## reports it.
  [~, banner] = system ([link_cxx(mkoctfile) " -Wl,--version 2>/dev/null"]);
  gnu_ld = ! isempty (strfind (banner, "GNU ld"));
  gnu_flags = {"--version-script=mex/mexa64.map", "-Wl,-Bsymbolic"};
  cases = {"",           gnu_ld, "detected"
           "GNU_LD=yes", true,   "GNU_LD=yes"
           "GNU_LD=no",  false,  "GNU_LD=no"};
  for c = 1:rows (cases)
    [status, out] = system (make (["-n -B " cases{c,1}]));
    assert (status == 0, "make -n %s: %s", cases{c,1}, out);
    for f = gnu_flags
      assert (! isempty (strfind (out, f{1})) == cases{c,2},
              "%s: the link %s %s:\n%s", cases{c,3},
              ifelse_text (cases{c,2}, "lacks", "passes"), f{1}, out);
    endfor
  endfor

  ## Built without GNU ld's flags: hidden visibility still leaves mexFunction
  ## the only export of the sources (beside inline functions of the C++
  ## library, namespace std), only without the version node MEX.
  [status, out] = system (make ("GNU_LD=no"));
  assert (status == 0 && isfile (plugin), "make GNU_LD=no: %s", out);
  assert (isempty (strfind (out, "version-script")), out);
  [status, syms] = system (sprintf ("nm -D --defined-only '%s'", plugin));
  names = regexp (syms, '^\S+\s+[B-TV-Z]\s+([^@\s]+)', "tokens", "lineanchors");
  names = setdiff (cellfun (@(t) t{1}, names, "uniformoutput", false),
                   {"_edata", "_end", "__bss_start", "_init", "_fini"});
  ours = names(cellfun (@isempty, regexp (names, '^_ZN?K?St', "once")));
  assert (status == 0 && isequal (ours, {"mexFunction"}),
          "GNU_LD=no exports more than mexFunction:%s", sprintf (" %s", ours{:}));
  [~, versions] = system (sprintf ("readelf -V '%s'", plugin));
  assert (isempty (regexp (versions, '\<MEX\>', "once")), "GNU_LD=no still has the node MEX");

  addpath (fullfile (top, "inst"));
  unwind_protect
    assert (strcmp (which ("ovra_mex"), plugin), "calls go to %s", which ("ovra_mex"));
    [x, e] = ovra (eye (2), [3; 4], "Lambda1", 1, "Count", 1, "Step", 0.5, "MaxIter", 2,
                   "Method", "plain");
    assert ([x, e], [1.5, 0; 1.25, 2.25]);
  unwind_protect_cleanup
    rmpath (fullfile (top, "inst"));
  end_unwind_protect
  printf ("package Makefile: GNU ld %s, GNU_LD=no built and solved in %s\n",
          ifelse_text (gnu_ld, "detected", "not detected"), work);
endfunction

## The compiler that mkoctfile compiles and links with.
function cxx = link_cxx (mkoctfile)
  [status, cxx] = system (sprintf ("'%s' -p CXX", mkoctfile));
  assert (status == 0, "mkoctfile -p CXX: %s", cxx);
  cxx = strtrim (cxx);
endfunction

function text = ifelse_text (cond, yes, no)
  if (cond)
    text = yes;
  else
    text = no;
  endif
endfunction
