function ovra_demo(png_file)
% OVRA_DEMO  Demonstrates ovra_mex on synthetic signals.
%
%   OVRA_DEMO builds K = 200 signals of length M = 64 from a random
%   dictionary of N = 128 unit-norm atoms, five atoms per signal, adds four
%   large outliers per signal and a little noise, and hides 20% of the
%   entries (the mask). Then it solves with both rules for the error (hard
%   threshold and 'mterm'), prints how well the supports and values of the
%   coefficients and the outliers are recovered, and writes a figure of one
%   signal to ovra_demo.png in the current folder. Then it unmixes a
%   synthetic 64-by-64 image of 100 bands with three broken bands (ovra with
%   'SumToOne', true and 'Count', 3: abundances that sum to one in each
%   pixel) and writes the abundance maps, true, from ovra and from least
%   squares, to ovra_demo_unmixing.png.
%
%   OVRA_DEMO(PNG_FILE) writes the figures to PNG_FILE and, beside it, to
%   its name with _unmixing added.
%
%   It runs in GNU Octave and in MATLAB.
%
%   See also ovra, ovra_mex.

% Written in the language that GNU Octave and MATLAB share.
if nargin < 1
  png_file = 'ovra_demo.png';
end
use_plugin();
if is_octave()
  rand('state', 2024);
  randn('state', 2024);
else
  rng(2024);
end

% The problem.
M = 64;  N = 128;  K = 200;
atoms = 5;          % non-zero coefficients per signal
outliers = 4;       % corrupted entries per signal
missing = 0.2;      % share of entries not observed
noise = 0.01;
A = randn(M, N);
A = A ./ sqrt(sum(A .^ 2, 1));
X = zeros(N, K);
for k = 1:K
  p = randperm(N, atoms);
  X(p,k) = sign(randn(atoms, 1)) .* (1 + rand(atoms, 1));
end
ind = rand(M, K) >= missing;
% Outliers lie among the observed entries: a missing entry cannot be seen to
% be corrupted.
E = zeros(M, K);
for k = 1:K
  seen = find(ind(:,k));
  p = seen(randperm(numel(seen), outliers));
  E(p,k) = sign(randn(outliers, 1)) .* (5 + 5 * rand(outliers, 1));
end
clean = A * X;
Y = clean + E + noise * randn(M, K);
% Missing entries are never read; NaN makes that plain.
Y(~ind) = NaN;

% The settings: mi is the largest step that keeps the joint step on x and e
% stable; lambda2 is a per-column weight for the hard threshold and a
% per-column count for 'mterm'.
mi = 1 / (norm(A)^2 + 1);
lambda1 = 0.05;
maxiter = 1000;
tol = 1e-6;
weight = 0.5;
rules = {'hard', weight * ones(1, K), ...
         sprintf('hard threshold sqrt(2*mi*lambda2) = %.2f', sqrt(2 * mi * weight));
         'mterm', outliers * ones(1, K), ...
         sprintf('keep the %d largest entries per column', outliers)};

fprintf('ovra_mex demo: M = %d, N = %d, K = %d, %d atoms and %d outliers per signal,\n', ...
        M, N, K, atoms, outliers);
fprintf('  %.0f%% of the entries missing; mi = %.4f, lambda1 = %g, maxiter = %d\n', ...
        100 * missing, mi, lambda1, maxiter);
results = cell(size(rules, 1), 2);
for r = 1:size(rules, 1)
  [approache, lambda2, what] = rules{r,:};
  x = zeros(N, K);
  e = zeros(M, K);
  t0 = tic();
  ovra_mex(A, Y, x, e, ind, lambda1, lambda2, maxiter, tol, approache, mi, false);
  seconds = toc(t0);
  [px, rx] = support_recovery(x, X);
  [pe, re] = support_recovery(e, E);
  fprintf('\n%s (%s), %.1f s:\n', approache, what, seconds);
  fprintf('  coefficients x: support precision %.3f, recall %.3f, relative error %.4f\n', ...
          px, rx, norm(x - X, 'fro') / norm(X, 'fro'));
  fprintf('  outliers e:     support precision %.3f, recall %.3f, relative error %.4f\n', ...
          pe, re, norm(e - E, 'fro') / norm(E, 'fro'));
  results(r,:) = {x, e};
end

% The figure: the signal with the most missing entries.
[~, k] = max(sum(~ind, 1));
plot_signal(png_file, k, Y(:,k), ind(:,k), clean(:,k), A * results{2,1}(:,k), E(:,k), ...
            results{1,2}(:,k), results{2,2}(:,k));
fprintf('\nfigure of signal %d written to %s\n', k, absolute(png_file));

% Fully constrained unmixing: abundance maps, in a second figure beside it.
[folder, name, ext] = fileparts(png_file);
unmixing(fullfile(folder, [name '_unmixing' ext]));
end

% A 64-by-64 cube of 100 bands mixes four smooth spectra with abundances
% that sum to one in each pixel; three bands are broken (they read 5) in a
% fifth of the pixels. ovra with 'SumToOne' and 'Count', 3 against least
% squares; the maps of both and the truth written to png_file.
function unmixing(png_file)
if is_octave()
  rand('state', 2);
  randn('state', 2);
else
  rng(2);
end
B = 100;  H = 64;  W = 64;  K = H * W;
wl = linspace(0.4, 2.5, B)';
A = 0.2 + 0.6 * exp(-((wl - [0.6, 1.1, 1.6, 2.1]) / 0.35) .^ 2);
[u, v] = meshgrid(linspace(0, 1, W), linspace(0, 1, H));
S = cat(3, exp(-((u-0.2).^2 + (v-0.2).^2) / 0.05), exp(-((u-0.8).^2 + (v-0.3).^2) / 0.05), ...
           exp(-((u-0.5).^2 + (v-0.8).^2) / 0.05), 0.3 * ones(H, W));
S = S ./ sum(S, 3);
Xtrue = reshape(S, K, 4)';
Y = A * Xtrue + 0.005 * randn(B, K);
broken = [20, 21, 66];
hit = rand(1, K) < 0.2;
Y(broken, hit) = 5;
started = tic();
[X, E] = ovra(A, Y, 'SumToOne', true, 'Count', 3);
seconds = toc(started);
L = A \ Y;
fprintf('\nunmixing (%dx%d pixels, %d bands, 3 broken bands in %d pixels), %.1f s:\n', ...
        H, W, B, nnz(hit), seconds);
fprintf('  abundances: largest error %.4f (least squares: %.2f); sums within %.1e of one\n', ...
        max(abs(X(:) - Xtrue(:))), max(abs(L(:) - Xtrue(:))), max(abs(sum(X, 1) - 1)));
fprintf('  broken entries found in e: %.3f\n', nnz(E(broken, hit)) / (3 * nnz(hit)));
[device, restore] = figure_device();
fig = figure('visible', 'off', 'position', [0, 0, 900, 700]);
closer = onCleanup(@() close(fig));
maps = {Xtrue, 'true'; X, 'ovra'; L, 'least sq.'};
for r = 1:3
  for j = 1:4
    subplot(3, 4, 4 * (r - 1) + j);
    imagesc(reshape(maps{r,1}(j,:), H, W), [0, 1]);
    axis image off;
    title(sprintf('%s, map %d', maps{r,2}, j));
  end
end
colormap(gray(256));
print(fig, png_file, device);
fprintf('figure of the abundance maps written to %s\n', absolute(png_file));
end

% Share of the estimated non-zeros that are true (precision) and of the true
% non-zeros that were found (recall).
function [precision, recall] = support_recovery(estimate, truth)
found = estimate ~= 0;
present = truth ~= 0;
precision = nnz(found & present) / max(nnz(found), 1);
recall = nnz(found & present) / max(nnz(present), 1);
end

% Makes calls of ovra_mex reach the compiled plug-in, ahead of its help file.
function use_plugin()
if is_octave()
  plugin = file_in_loadpath(['ovra_mex.' mexext()]);
else
  plugin = which(['ovra_mex.' mexext()]);
end
if isempty(plugin)
  error('ovra_demo: ovra_mex.%s not found; build it and add its directory with addpath', ...
        mexext());
end
addpath(fileparts(plugin));
end

% Observed signal (missing entries marked), the fit A*x and the clean signal
% above; true and recovered outliers below.
function plot_signal(png_file, k, y, seen, clean, fit, e_true, e_hard, e_mterm)
[device, restore] = figure_device();
entry = (1:numel(y))';
gone = find(~seen);
fig = figure('visible', 'off', 'position', [0, 0, 900, 700]);
closer = onCleanup(@() close(fig));

subplot(2, 1, 1);
plot(entry, fit, 'g-', 'linewidth', 3);
hold on;
plot(entry, clean, 'k--', 'linewidth', 1);
plot(entry(seen), y(seen), 'bo', 'markersize', 5);
yl = ylim();
plot(gone, repmat(yl(1), size(gone)), 'rx', 'markersize', 8, 'linewidth', 1.5);
hold off;
ylim(yl);
xlim([0, numel(y) + 1]);
title(sprintf('signal %d: observed entries and fit', k));
legend({'fit A*x (mterm)', 'clean signal', 'observed y', 'missing entry'}, ...
       'location', 'northeastoutside');
xlabel('entry');

% Only the non-zero entries of e are drawn.
subplot(2, 1, 2);
stem(entry, e_true, 'k', 'marker', 'none', 'linewidth', 1.5);
hold on;
e_hard(e_hard == 0) = NaN;
e_mterm(e_mterm == 0) = NaN;
plot(entry, e_hard, 'ro', 'markersize', 11, 'linewidth', 1.5);
plot(entry, e_mterm, 'bx', 'markersize', 11, 'linewidth', 1.5);
hold off;
xlim([0, numel(y) + 1]);
title('outliers: truth and recovered e');
legend({'true outliers', 'e, hard threshold', 'e, mterm'}, 'location', 'northeastoutside');
xlabel('entry');
print(fig, png_file, device);
end

% The print device of a figure drawn without a display: in Octave gnuplot
% draws the PNG itself (pngcairo), without Ghostscript, its warnings off
% until restore is cleared.
function [device, restore] = figure_device()
restore = [];
if is_octave()
  saved = [warning('query', 'Octave:gnuplot-graphics'), warning('query', 'print:nogs')];
  restore = onCleanup(@() warning(saved));
  warning('off', 'Octave:gnuplot-graphics');
  warning('off', 'print:nogs');
  graphics_toolkit('gnuplot');
  if ~have_octave_fonts()
    use_system_fonts();
  end
  device = '-dpngcairo';
else
  device = '-dpng';
end
end

% Whether Octave's own sans font is where Octave looks for it (set
% OCTAVE_FONTS_DIR, its fonts directory, or Debian's fonts-freefont-otf).
function ok = have_octave_fonts()
dirs = {getenv('OCTAVE_FONTS_DIR'), feval('__octave_config_info__', 'octfontsdir'), ...
        '/usr/share/fonts/opentype/freefont'};
ok = any(cellfun(@(d) ~isempty(d) && exist(fullfile(d, 'FreeSans.otf'), 'file') == 2, dirs));
end

% Octave's own sans fonts (Debian: fonts-freefont-otf) are missing: let it use
% the system's sans fonts, as fontconfig names them, under its names.
function use_system_fonts()
dir = fullfile(tempdir(), 'ovra_demo_fonts');
if exist(dir, 'dir') ~= 7
  mkdir(dir);
end
styles = {'', ''; 'Bold', ':bold'; 'Oblique', ':oblique'; 'BoldOblique', ':bold:oblique'};
for s = 1:size(styles, 1)
  [status, file] = system(sprintf('fc-match -f ''%%{file}'' ''sans%s''', styles{s,2}));
  if status ~= 0 || isempty(file)
    error('ovra_demo: no fonts to draw the figure with (install fonts-freefont-otf)');
  end
  copyfile(file, fullfile(dir, ['FreeSans' styles{s,1} '.otf']));
end
setenv('OCTAVE_FONTS_DIR', dir);
fprintf('(Octave''s fonts are missing; drawing text with %s)\n', dir);
end

% The file name with the current folder in front, unless it has a folder.
function name = absolute(name)
if is_octave()
  name = feval('make_absolute_filename', name);
elseif isempty(regexp(name, '^([/\\]|[A-Za-z]:)', 'once'))
  name = fullfile(pwd(), name);
end
end

function yes = is_octave()
yes = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end

%!demo
%! ## The demonstration, its figure written to the temporary folder.
%! ovra_demo (fullfile (tempdir (), "ovra_demo.png"));
