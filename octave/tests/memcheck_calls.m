## A handful of small calls of the plug-in, few enough to run under
## valgrind's memcheck: both rules for e, a mask, and refused calls.
## memcheck_calls ("interrupt", FOLDER) starts a call that only Ctrl-C ends,
## inside unwind_protect: it writes FOLDER/started first, and its cleanup
## checks x and e and writes FOLDER/cleanup. memcheck_calls ("finish") closes
## the tally.

function memcheck_calls (step = "calls", folder = "")
  switch (step)
    case "interrupt"
      interrupted_call (folder);
      return;
    case "finish"
      finish_tests ();
      return;
  endswitch
  start_tests ();
  randn ("state", 5);
  A = randn (6, 4);  y = randn (6, 3);
  [x_want, e_want] = ovra_reference (A, y, zeros (4, 3), zeros (6, 3),
                                     false (0, 0), 0.05, [1, 2, 1], 20, 0,
                                     "mterm", 0.1);
  close_to = @(a, b) norm (a - b, "fro") <= 1e-12 * max (1, norm (b, "fro"));

  ## Both rules for e, without a mask.
  for appr = {"mterm", "hard"}
    x = zeros (4, 3);  e = zeros (6, 3);
    ovra_mex (A, y, x, e, false (0, 0), 0.05, [1, 2, 1], 20, 0, appr{1}, 0.1,
              false);
    check (all (isfinite ([x(:); e(:)])) && any (x(:) != 0),
           sprintf ("%s: a finite result", appr{1}));
    if (strcmp (appr{1}, "mterm"))
      check (close_to (x, x_want) && close_to (e, e_want),
             "mterm: the reference's result");
    endif
  endfor

  ## A mask.
  x = zeros (4, 3);  e = zeros (6, 3);
  ind = logical ([1 0 1; 1 1 0; 0 1 1; 1 1 1; 1 0 1; 0 1 1]);
  ovra_mex (A, y, x, e, ind, 0.05, [1, 2, 1], 20, 0, "mterm", 0.1, false);
  check (all (isfinite (x(:))) && all (e(! ind) == 0),
         "mask: excluded entries of e stay zero");

  ## Refused calls leave x and e alone.
  x = zeros (4, 3);  e = zeros (6, 3);
  expect_error (@() ovra_mex (A, y(1:5,:), x, e, false (0, 0), 0.05, [1, 2, 1],
                              20, 0, "mterm", 0.1, false),
                "A and y have incompatible sizes.", "refused: sizes");
  expect_error (@() ovra_mex (A, y, x, e, false (0, 0), 0.05, [1, 2, 1], 20, 0,
                              "mterm", single (0.1), false),
                "ovra requires that mi be a double scalar.", "refused: mi");
  check (all (x(:) == 0) && all (e(:) == 0), "refused: x and e unchanged");
endfunction

function interrupted_call (folder)
  randn ("state", 6);
  A = randn (6, 4);  y = randn (6, 3);  x = zeros (4, 3);  e = zeros (6, 3);
  unwind_protect
    fclose (fopen (fullfile (folder, "started"), "w"));
    ovra_mex (A, y, x, e, false (0, 0), 0.01, [1, 1, 1], 1e9, -1, "mterm",
              0.05, false);
  unwind_protect_cleanup
    check (all (isfinite ([x(:); e(:)])) && any (x(:) != 0),
           "interrupt: x and e hold finished iterations");
    fclose (fopen (fullfile (folder, "cleanup"), "w"));
  end_unwind_protect
endfunction
