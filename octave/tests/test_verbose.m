## Progress lines: one every 100 iterations with verbose on, never at index 0,
## also in the iteration that stops the run, and none with verbose off.

function test_verbose ()
  start_tests ();
  randn ("state", 31);
  M = 10; N = 8; K = 2;
  A = randn (M, N) / 4;  y = 30 * randn (M, K);
  x0 = zeros (N, K);  e0 = zeros (M, K);
  l2 = [3, 3];
  line_re = '^  Iter\. (\d+) / (\d+), fval = ([0-9.]+) \(([0-9.]+) s\)$';

  cases = {
    "verbose, maxiter 101", 101, 0, true,  {"100"}
    "verbose, maxiter 100", 100, 0, true,  {}
    "verbose, maxiter 1",   1,   0, true,  {}
    "quiet, maxiter 101",   101, 0, false, {}
    "verbose, maxiter 250", 250, 0, true,  {"100", "200"}
  };
  for c = 1:rows (cases)
    [desc, maxiter, tol, verbose, iters] = cases{c,:};
    out = evalc ("run_quiet (A, y, x0, e0, l2, maxiter, tol, verbose);");
    check (lines_match (out, line_re, iters, maxiter),
           sprintf ("%s: printed \"%s\"", desc, strtrim (out)));
  endfor

  ## The line shows fval of the iteration just finished, to one decimal.
  out = evalc ("run_quiet (A, y, x0, e0, l2, 101, 0, true);");
  [~, ~, ~, fval] = ovra_reference (A, y, x0, e0, true (M, K), 0.01, l2, 101,
                                    0, "mterm", 0.05);
  tok = regexp (out(1:end-1), line_re, "tokens", "once");
  check (! isempty (tok) && strcmp (tok{3}, sprintf ("%.1f", fval)),
         sprintf ("fval %.1f shown as %s", fval, strtrim (out)));

  ## A run that stops at index 200 still prints that index's line.
  [~, ~, ~, fval201] = ovra_reference (A, y, x0, e0, true (M, K), 0.01, l2,
                                       201, 0, "mterm", 0.05);
  tol = fval201 * (1 + 1e-12);
  [~, ~, iters] = ovra_reference (A, y, x0, e0, true (M, K), 0.01, l2, 1000,
                                  tol, "mterm", 0.05);
  out = evalc ("run_quiet (A, y, x0, e0, l2, 1000, tol, true);");
  check (iters == 201 && lines_match (out, line_re, {"100", "200"}, 1000),
         sprintf ("stop at index 200 prints its line: \"%s\"", strtrim (out)));

  finish_tests ();
endfunction

## Runs the plug-in on private copies of x and e.
function run_quiet (A, y, x, e, l2, maxiter, tol, verbose)
  x = unshared (x);  e = unshared (e);
  ovra_mex (A, y, x, e, false (0, 0), 0.01, l2, maxiter, tol, "mterm", 0.05,
            verbose);
endfunction

## True when out is exactly one progress line per entry of iters, in order,
## each naming that index and maxiter, and nothing else.
function ok = lines_match (out, line_re, iters, maxiter)
  if (isempty (iters))
    ok = isempty (out);
    return;
  endif
  ok = numel (out) > 0 && out(end) == "\n";
  lines = strsplit (out(1:end-1), "\n");
  ok = ok && numel (lines) == numel (iters);
  for i = 1:numel (lines)
    tok = regexp (lines{i}, line_re, "tokens", "once");
    ok = (ok && ! isempty (tok) && strcmp (tok{1}, iters{i})
          && strcmp (tok{2}, sprintf ("%d", maxiter)));
  endfor
endfunction
