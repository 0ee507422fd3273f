## -*- texinfo -*-
## @deftypefn {} {@var{table} =} ovra_model_exact ()
## The modelling options on convex problems (a count of 0, so e stays 0)
## against their exact solution: ovra_mex with its settings struct, 5000
## iterations of the accelerated method (far past convergence), and each column solved as a
## quadratic program by CVXOPT (bench/model_exact.py, Debian's
## python3-cvxopt; 'sh scripts/setup.sh bench' installs it). Prints, for
## each option set, the largest relative gap of F per column, (F - F*)/F*,
## and the largest difference of x, and returns them as rows of
## @var{table}: [gap, x difference, iterations].
##
## Run from the source tree:
## @code{octave-cli --eval "addpath octave; addpath build/octave; addpath bench; ovra_model_exact"}
## @end deftypefn

function table = ovra_model_exact ()
  here = fileparts (mfilename ("fullpath"));
  python = "/usr/bin/python3";
  randn ("state", 40);  rand ("state", 40);
  M = 30;  N = 8;  K = 4;
  A = randn (M, N) / sqrt (M);
  w = [0; 1; 1; 2; 0.5; 1; 3; 1];
  cases = {
    ## description, nonnegative, sumtoone, weights, Lambda1
    "NonNegative",                 true,  false, [],  0.05
    "NonNegative, Lambda1 0",      true,  false, [],  0
    "NonNegative, Lambda1 a row",  true,  false, [],  [0.01, 0.05, 0.1, 0.2]
    "Weights (signed)",            false, false, w,   0.05
    "Weights, NonNegative, row",   true,  false, w,   [0.01, 0.05, 0.1, 0.2]
    "Lambda1 a row (signed)",      false, false, [],  [0.01, 0.05, 0.1, 0.2]
    "SumToOne",                    false, true,  [],  0
    "SumToOne, Weights, row",      false, true,  w,   [0.01, 0.05, 0.1, 0.2]
  };
  table = zeros (rows (cases), 3);
  checks = cell (0, 4);
  printf ("| options | largest (F - F*)/F* | largest |x - x*| | iterations |\n|---|---|---|---|\n");
  for c = 1:rows (cases)
    [desc, nonneg, simplex, weights, lambda1] = cases{c,:};
    if (simplex)
      ## Abundances: columns on the simplex mixed by A, with noise.
      truth = -log (rand (N, K));
      truth = truth ./ sum (truth, 1);
    else
      truth = full (sprandn (N, K, 0.4));
    endif
    y = A * truth + 0.01 * randn (M, K);
    ind = rand (M, K) > 0.1;
    mi = 1 / (norm (A) ^ 2 + 1);
    ## ovra_mex with its settings struct, the fields given only where used.
    opts = struct ("method", "accelerated", "reltol", 0, "nonnegative", nonneg,
                   "sumtoone", simplex);
    if (! isempty (weights))
      opts.weights = weights;
    endif
    if (numel (lambda1) > 1)
      opts.lambda1 = lambda1;
    endif
    yc = y;  yc(! ind) = 0;
    x = zeros (N, K);  x(1) = 0;  e = zeros (M, K);  e(1) = 0;
    [~, stats] = ovra_mex (A, yc, x, e, ind, lambda1(1), zeros (1, K), 5000, 0, "mterm", mi,
                           false, opts);
    if (isempty (weights))
      weights = ones (N, 1);
    endif
    lambda_row = lambda1 .* ones (1, K);
    [x_star, F_star] = exact (python, here, A, y, ind, lambda_row, weights, nonneg, simplex);
    r = ind .* (y - A * x);
    F = 0.5 * sum (r .^ 2, 1);
    if (! simplex || numel (lambda1) > 1)
      F = F + lambda_row .* sum (weights .* abs (x), 1);
    endif
    gap = max ((F - F_star) ./ F_star);
    dx = max (abs (x(:) - x_star(:)));
    table(c, :) = [gap, dx, stats(1)];
    printf ("| %s | %.2e | %.2e | %d |\n", desc, gap, dx, stats(1));
    ## The certificate along the run and at the certified stop: the true
    ## relative excess (F - F*)/F of the whole problem against the gap
    ## reported (the same scale), which must bound it.
    for its = [10, 50, 200, 20000]
      run = opts;
      run.gaptol = (its == 20000) * 1e-4;
      x = zeros (N, K);  x(1) = 0;  e = zeros (M, K);  e(1) = 0;
      [~, st] = ovra_mex (A, yc, x, e, ind, lambda1(1), zeros (1, K), its, 0, "mterm", mi,
                          false, run);
      r = ind .* (y - A * x);
      F = 0.5 * sum (r .^ 2, 1) + lambda_row .* sum (weights .* abs (x), 1);
      excess = (sum (F) - sum (F_star)) / sum (F);
      checks(end+1,:) = {desc, st(1), st(8), excess};
    endfor
  endfor
  printf ("\n| options | iterations | reported gap | true (F - F*)/F | bounded |\n|---|---|---|---|---|\n");
  for c = 1:rows (checks)
    [desc, its, gap, excess] = checks{c,:};
    printf ("| %s | %d | %.2e | %.2e | %s |\n", desc, its, gap, excess, {"NO", "yes"}{1 + (excess <= gap)});
  endfor
endfunction

## x* and F* of every column from the quadratic programs.
function [x, F] = exact (python, here, A, y, ind, lambda1, weights, nonneg, simplex)
  [M, N] = size (A);
  K = columns (y);
  in = [tempname() ".txt"];
  out = [tempname() ".txt"];
  f = fopen (in, "w");
  fprintf (f, "%d %d %d %d %d\n", M, N, K, nonneg, simplex);
  for v = {A, y, double(ind), lambda1, weights}
    fprintf (f, "%.17g ", v{1}(:));
    fprintf (f, "\n");
  endfor
  fclose (f);
  [status, text] = system (sprintf ("%s %s %s %s", python, fullfile (here, "model_exact.py"),
                                    in, out));
  delete (in);
  if (status != 0)
    error ("model_exact.py failed (is python3-cvxopt installed?): %s", text);
  endif
  v = load (out);
  delete (out);
  x = reshape (v(1:N*K), N, K);
  F = v(N*K+1:end)(:).';
endfunction
