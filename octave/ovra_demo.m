function ovra_demo(png_file)
% OVRA_DEMO  Demonstrates ovra_mex on synthetic signals.
%
%   OVRA_DEMO builds K = 200 signals of length M = 64 from a random
%   dictionary of N = 128 unit-norm atoms, five atoms per signal, adds four
%   large outliers per signal and a little noise, and hides 20% of the
%   entries (the mask). Then it solves with both rules for the error (hard
%   threshold and 'mterm'), prints how well the supports and values of the
%   coefficients and the outliers are recovered, and writes a figure of one
%   signal to ovra_demo.png in the current folder.
%
%   OVRA_DEMO(PNG_FILE) writes the figure to PNG_FILE.
%
%   It runs in GNU Octave and in MATLAB.
%
%   See also ovra_mex.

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
if is_octave()
  % Headless: gnuplot draws the PNG itself (pngcairo), without Ghostscript.
  warning('off', 'Octave:gnuplot-graphics', 'local');
  warning('off', 'print:nogs', 'local');
  graphics_toolkit('gnuplot');
  if ~have_octave_fonts()
    use_system_fonts();
  end
  device = '-dpngcairo';
else
  device = '-dpng';
end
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
