## -*- texinfo -*-
## @deftypefn {} {@var{p} =} ovra_problem (@var{name})
## A problem of the time-to-solution benchmark, made the same way on every
## call: @var{p} has the fields @code{name}, @code{A}, @code{Y} (NaN where
## an entry is missing), @code{lambda1}, @code{count} (the keep-m rule's m)
## and @code{cut} (the threshold rule's 'ResidualCut', whose entries join e at
## residuals of sqrt(2) times it, from a zero start above the clean entries).
##
## @table @code
## @item gauss-MxNxK
## the speed benchmark's solver shape: Gaussian A / sqrt(M), 5% of x
## nonzero, 5% outliers of 10, noise 0.01, 10% of the entries missing.
## @item faces
## robust coding of occluded face-like images, 896x300x60 (32x28 pixels):
## smooth images sharing a mean face, so the columns are coherent (norm(A)
## about 15 for columns of length 1); each
## signal a few columns of one class, with a block of 12x12 pixels occluded
## by a bright patch, 3% of the pixels missing.
## @item sensor
## a sensor array, 256x511x120: an overcomplete cosine dictionary, gaps of
## 8 to 24 samples missing, 2% spikes.
## @item hyper
## a hyperspectral crop, 188x12x2500: 12 smooth positive spectra (highly
## coherent), abundances on the simplex, 20 bands missing everywhere, 2%
## outliers.
## @end table
## @end deftypefn

function p = ovra_problem (name)
  randn ("state", sum (double (name)));
  rand ("state", sum (double (name)));
  shape = sscanf (name, "gauss-%dx%dx%d");
  if (numel (shape) == 3)
    [M, N, K] = deal (shape(1), shape(2), shape(3));
    A = randn (M, N) / sqrt (M);
    X = (rand (N, K) < 0.05) .* randn (N, K);
    out = rand (M, K) < 0.05;
    E = out .* (10 * randn (M, K));
    Y = A * X + E + 0.01 * randn (M, K);
    Y(rand (M, K) < 0.1) = NaN;
    p = struct ("lambda1", 0.01, "count", round (0.05 * M), "cut", 3 / sqrt (2), "outliers", out);
  else
    switch (name)
      case "faces"
        [A, Y, p] = faces ();
      case "sensor"
        [A, Y, p] = sensor ();
      case "hyper"
        [A, Y, p] = hyper ();
      otherwise
        error ("ovra_problem: unknown problem '%s'", name);
    endswitch
  endif
  p.name = name;
  p.A = A;
  p.Y = Y;
endfunction

## Smooth random images of h-by-w pixels, one per column.
function I = smooth_images (h, w, n, width)
  [r, c] = ndgrid (linspace (-1, 1, h), linspace (-1, 1, w));
  I = zeros (h * w, n);
  for j = 1:n
    img = zeros (h, w);
    for b = 1:6
      cx = 2 * rand - 1;  cy = 2 * rand - 1;
      img += randn * exp (-((r - cy) .^ 2 + (c - cx) .^ 2) / width ^ 2);
    endfor
    I(:,j) = img(:);
  endfor
endfunction

function [A, Y, p] = faces ()
  h = 32;  w = 28;  M = h * w;  classes = 30;  per = 10;  K = 60;
  mean_face = 1 + smooth_images (h, w, 1, 0.8);
  ids = smooth_images (h, w, classes, 0.5);
  A = zeros (M, classes * per);
  for c = 1:classes
    for j = 1:per
      A(:,(c-1)*per + j) = mean_face + 0.5 * ids(:,c) + 0.3 * smooth_images (h, w, 1, 0.4) ...
                           + 0.05 * randn (M, 1);
    endfor
  endfor
  A ./= sqrt (sum (A .^ 2, 1));
  X = zeros (classes * per, K);
  for k = 1:K
    c = randi (classes);
    X((c-1)*per + randperm (per, 3), k) = 0.5 + rand (3, 1);
  endfor
  Y = A * X + 0.002 * randn (M, K);
  ## A bright block of 12x12 pixels over each image.
  out = false (M, K);
  for k = 1:K
    img = reshape (Y(:,k), h, w);
    r0 = randi (h - 11);  c0 = randi (w - 11);
    img(r0:r0+11, c0:c0+11) = 0.2 + 0.05 * rand (12);
    Y(:,k) = img(:);
    block = false (h, w);
    block(r0:r0+11, c0:c0+11) = true;
    out(:,k) = block(:);
  endfor
  Y(rand (M, K) < 0.03) = NaN;
  p = struct ("lambda1", 0.02, "count", 144, "cut", 0.2 / sqrt (2), "outliers", out);
endfunction

function [A, Y, p] = sensor ()
  M = 256;  N = 511;  K = 120;
  t = (0:M-1)' + 0.5;
  A = cos (pi * t * (0:N-1) / (2 * M));
  A ./= sqrt (sum (A .^ 2, 1));
  X = (rand (N, K) < 0.02) .* randn (N, K);
  Y = A * X + 0.01 * randn (M, K);
  spikes = rand (M, K) < 0.02;
  Y(spikes) += 2 * sign (randn (nnz (spikes), 1)) .* (1 + rand (nnz (spikes), 1));
  for k = 1:K
    for g = 1:2
      len = randi ([8, 24]);  s = randi (M - len);
      Y(s:s+len-1, k) = NaN;
    endfor
  endfor
  p = struct ("lambda1", 0.01, "count", 6, "cut", 0.5 / sqrt (2), "outliers", spikes);
endfunction

function [A, Y, p] = hyper ()
  M = 188;  N = 12;  K = 2500;
  lam = linspace (0, 1, M)';
  A = zeros (M, N);
  for j = 1:N
    A(:,j) = 0.3 + 0.2 * rand + 0.1 * sin (2 * pi * (lam * (1 + rand) + rand)) ...
             + 0.05 * exp (-((lam - rand) / 0.1) .^ 2);
  endfor
  A ./= sqrt (sum (A .^ 2, 1));
  X = -log (rand (N, K));
  X(rand (N, K) < 0.6) = 0;
  X ./= max (sum (X, 1), eps);
  Y = A * X + 0.001 * randn (M, K);
  out = rand (M, K) < 0.02;
  Y(out) += 0.5 * randn (nnz (out), 1);
  Y(randperm (M, 20), :) = NaN;
  p = struct ("lambda1", 1e-3, "count", 4, "cut", 0.08 / sqrt (2), "outliers", out);
endfunction
