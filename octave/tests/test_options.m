## The settings struct as ovra_mex's thirteenth input in the real host: its
## refusals, each one line that changes nothing; the plain method through it
## against the twelve-input call, bit for bit; the six-column second output
## and the accelerated method's stops on convergence and divergence.

function test_options ()
  start_tests ();
  randn ("state", 3);
  M = 40; N = 12; K = 5;
  A = randn (M, N);
  y = A * (randn (N, K) .* (rand (N, K) < 0.4)) + 5 * (rand (M, K) < 0.05);
  ind = rand (M, K) > 0.1;
  mi = 0.9 / (norm (A) ^ 2 + 1);
  ok = {A, y, zeros(N, K), zeros(M, K), ind, 0.05, [0.1, 0.2, 0, 0.3, 0.05], ...
        300, 0, "hard", mi, false};

  ## Every refusal of the settings, in the order of the fields.
  method = "ovra requires that opts.method be 'plain' or 'accelerated'.";
  reltol = "ovra requires that opts.reltol be a non-negative double scalar.";
  unknown = @(name) sprintf ("ovra does not know the option opts.%s.", name);
  cases = {
    "method Plain",          struct("method", "Plain"),                method
    "method with a blank",   struct("method", "plain "),               method
    "method empty",          struct("method", ""),                     method
    "method a number",       struct("method", 1),                      method
    "method a cell",         struct("method", {{"plain"}}),            method
    "method two rows",       struct("method", ["plain"; "plain"]),     method
    "method a column",       struct("method", transpose("plain")),     method
    "method with a NUL",     struct("method", ["plain" char(0) "zz"]), method
    "method ending in NUL",  struct("method", ["plain" char(0)]),      method
    "reltol negative",       struct("reltol", -1e-8),                  reltol
    "reltol NaN",            struct("reltol", NaN),                    reltol
    "reltol 1x2",            struct("reltol", [1e-8, 1e-8]),           reltol
    "reltol empty",          struct("reltol", []),                     reltol
    "reltol single",         struct("reltol", single(1e-8)),           reltol
    "reltol complex",        struct("reltol", 1e-8 + 1i),              reltol
    "reltol sparse",         struct("reltol", sparse(1e-8)),           reltol
    "reltol logical",        struct("reltol", true),                   reltol
    "reltol text",           struct("reltol", "1e-8"),                 reltol
    "Method",                struct("Method", "plain"),                unknown("Method")
    "maxiter",               struct("method", "plain", "maxiter", 5),  unknown("maxiter")
    "reltol first wrong",    struct("reltol", -1, "method", "x"),      reltol
  };
  for c = 1:rows (cases)
    [desc, opts, message] = cases{c,:};
    expect_unchanged ([ok, {opts}], message, desc);
    ## The twelve inputs' own checks come first, the shapes after.
    expect_unchanged ([with(ok, 6, "0.05"), {opts}], ...
      "ovra requires that lambda1 be a double scalar.", [desc ", lambda1 wrong"]);
    expect_unchanged ([with(ok, 2, ones(M + 1, K)), {opts}], message, ...
      [desc ", y too long"]);
  endfor

  ## Only a 1x1 struct is taken as the thirteenth input.
  twelve = "ovra requires exactly twelve inputs.";
  expect_error (@() ovra_mex (ok{:}, 1), twelve, "a number as opts");
  expect_error (@() ovra_mex (ok{:}, struct("method", {"plain", "plain"})), twelve,
                "a 1x2 struct as opts");
  expect_error (@() ovra_mex (ok{:}, struct("method", {})), twelve, "a 0x0 struct as opts");
  expect_error (@() ovra_mex (ok{:}, struct (), struct ()), twelve, "fourteen inputs");

  for approach = {"hard", "mterm"}
    args = with (ok, 10, approach{1});
    if (strcmp (approach{1}, "mterm"))
      args{7} = [1, 2, 3, 0, 5];
    endif
    ## The plain method, an empty struct and reltol 0 give the twelve-input bits.
    [x12, e12, s12] = run (args, {});
    for opts = {struct(), struct("method", "plain"), struct("method", "plain", "reltol", 0)}
      [x, e, s] = run (args, opts);
      check (same_bits (x, x12) && same_bits (e, e12),
             sprintf ("%s: plain through opts gives the twelve-input bits", approach{1}));
      check (isequal (size (s), [1, 12]) && same_bits (s(1:2), s12) && s(4) == 0 && s(6) == 0 && s(7) == 1,
             sprintf ("%s: plain through opts reports as the twelve-input call", approach{1}));
    endfor

    ## The accelerated method ends on convergence, lower than plain.
    args{8} = 20000;
    [xa, ea, sa] = run (args, {struct("method", "accelerated", "reltol", 1e-9)});
    [~, ~, sp] = run (with (args, 8, sa(1)), {struct("method", "plain")});
    check (sa(6) == 2 && sa(5) < 1e-9 && sa(1) < 20000,
           sprintf ("%s: accelerated run converges (%s)", approach{1}, mat2str (sa)));
    check (sa(3) < sp(3), sprintf ("%s: accelerated below plain", approach{1}));
    F = objective (args, xa, ea);
    check (abs (F - sa(3)) <= 1e-10 * abs (F),
           sprintf ("%s: objective %.17g is F %.17g", approach{1}, sa(3), F));

    ## A step ten times too large stops as diverged at a finite point.
    args{11} = 10 / (norm (A) ^ 2 + 1);
    for m = {"plain", "accelerated"}
      [xd, ed, sd] = run (args, {struct("method", m{1})});
      check (sd(6) == 3 && all (isfinite ([xd(:); ed(:); sd(3)])),
             sprintf ("%s %s: diverging run stops at a finite point", approach{1}, m{1}));
    endfor
  endfor

  finish_tests ();
endfunction

## The solver on copies of x and e, with the settings given (none: twelve
## inputs); its x, e and second output.
function [x, e, stats] = run (args, opts)
  x = unshared (args{3});
  e = unshared (args{4});
  args{3} = x;
  args{4} = e;
  [~, stats] = ovra_mex (args{:}, opts{:});
endfunction

## F of x and e: the masked data term, lambda1*sum|x| and, under the
## threshold rule, the positive weights times the nonzeros of e.
function F = objective (args, x, e)
  [A, y, ind, lambda1, lambda2] = deal (args{[1, 2, 5, 6, 7]});
  F = 0.5 * sum (((y - A * x - e) .* ind)(:) .^ 2) + lambda1 * sum (abs (x(:)));
  if (! strcmp (args{10}, "mterm"))
    F += sum (max (lambda2, 0) .* sum (e != 0, 1));
  endif
endfunction

function c = with (c, pos, val)
  c{pos} = val;
endfunction
