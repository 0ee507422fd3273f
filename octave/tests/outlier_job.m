## A synthetic job with known truth, the same on every call for the same
## name: j.A, j.Y (NaN where missing), j.X and j.E (the truth), j.out (the
## outliers' support among the observed entries), j.sigma (the noise level)
## and j.lmax = max(abs(A'*Y)) with missing entries at 0. Outliers have
## magnitudes from lo to hi noise levels on top of the noise.
##   gauss      Gaussian A/sqrt(M), 120x200x12, 5% of x, 5% outliers, 10% missing
##   raw        raw Gaussian features (norm(A)^2 near M), 2000x40x6, dense x,
##              5% outliers
##   few        as gauss, 1% outliers, 300x150x10
##   coherent   smooth, coherent columns (norm(A) near 6), 150x60x10, 8% outliers
##   cosine     overcomplete cosine dictionary 128x255x10, 3% outliers, gaps
## scale multiplies A (and divides X), so that A*X stays the same. seed
## picks another draw of the same kind of job (by default one per name).

function j = outlier_job (name, scale = 1, lo = 5, hi = 20, seed = sum (double (name)))
  randn ("state", seed);
  rand ("state", seed);
  sigma = 0.01;  missing = 0.1;
  switch (name)
    case "gauss"
      [M, N, K, share, density] = deal (120, 200, 12, 0.05, 0.05);
      A = randn (M, N) / sqrt (M);
    case "raw"
      [M, N, K, share, density] = deal (2000, 40, 6, 0.05, 1);
      A = randn (M, N);
      missing = 0;
    case "few"
      [M, N, K, share, density] = deal (300, 150, 10, 0.01, 0.05);
      A = randn (M, N) / sqrt (M);
    case "coherent"
      [M, N, K, share, density] = deal (150, 60, 10, 0.08, 0.1);
      t = linspace (0, 1, M)';
      A = 0.5 + exp (-((t - rand (1, N)) ./ (0.05 + 0.2 * rand (1, N))) .^ 2);
      A ./= sqrt (sum (A .^ 2, 1));
    case "cosine"
      [M, N, K, share, density] = deal (128, 255, 10, 0.03, 0.03);
      t = (0:M-1)' + 0.5;
      A = cos (pi * t * (0:N-1) / (2 * M));
      A ./= sqrt (sum (A .^ 2, 1));
    otherwise
      error ("outlier_job: unknown job '%s'", name);
  endswitch
  X = (rand (N, K) < density) .* randn (N, K);
  X(1, all (X == 0, 1)) = 1;
  out = rand (M, K) < share;
  E = out .* sign (randn (M, K)) .* (lo + (hi - lo) * rand (M, K)) * sigma;
  Y = A * X + E + sigma * randn (M, K);
  seen = rand (M, K) >= missing;
  Y(! seen) = NaN;
  Y0 = Y;  Y0(! seen) = 0;
  j = struct ("name", name, "A", scale * A, "Y", Y, "X", X / scale, "E", E,
              "out", out & seen, "sigma", sigma, "lmax", max (max (abs (scale * A' * Y0))));
endfunction
