## -*- texinfo -*-
## @deftypefn {} {} expect_error (@var{fn}, @var{message}, @var{description})
## Checks that calling @var{fn} fails with exactly @var{message}, as
## reported by the plug-in (Octave puts "ovra_mex: " in front of it).
## @end deftypefn

function expect_error (fn, message, description)
  expected = ["ovra_mex: " message];
  try
    fn ();
    check (false, sprintf ("%s: no error, expected \"%s\"", description, message));
  catch err
    ok = strcmp (err.message, expected) && strcmp (lasterr (), expected);
    check (ok, sprintf ("%s: got \"%s\", expected \"%s\"", description,
                        err.message, expected));
  end_try_catch
endfunction
