## -*- texinfo -*-
## @deftypefn {} {[@var{A}, @var{y}, @var{ind}, @var{mi}, @var{l2}] =} masked_problem (@var{M}, @var{N}, @var{K}, @var{appr}, @var{seed}, @var{count})
## A random problem for the thread tests: y a sparse combination of the
## columns of A plus sparse large errors, a mask leaving out about a tenth
## of the entries, NaN in half of those; the step 1/(norm(A)^2 + 1); under
## "mterm" the count @var{count} for every column, else a weight whose
## threshold is 1.
## @end deftypefn

function [A, y, ind, mi, l2] = masked_problem (M, N, K, appr, seed, count)
  randn ("state", seed);  rand ("state", seed);
  A = randn (M, N);
  y = A * full (sprandn (N, K, 0.3)) + 5 * full (sprandn (M, K, 0.05));
  ind = rand (M, K) < 0.9;
  y(! ind & rand (M, K) < 0.5) = NaN;
  mi = 1 / (norm (A)^2 + 1);
  if (strcmp (appr, "mterm"))
    l2 = count * ones (1, K);
  else
    l2 = (0.5 / mi) * ones (1, K);
  endif
endfunction
