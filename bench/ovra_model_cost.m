% The cost per iteration of each modelling option of ovra_mex's settings
% struct (nonnegative, weights, lambda1 per column, sumtoone) against the
% run without them, on the benchmark's shapes: the same problem, the same
% iterations (tol 0, reltol 0), each call of an option timed in turn with
% the call without it in one process, and the median of the ratios shown.
% Run from the source tree with the plug-in on the path, e.g.
%   octave-cli --eval "addpath('build/octave'); addpath('bench'); ovra_model_cost"
% Optional: ovra_model_cost(reps, method), method 'accelerated' (default)
% or 'plain'.
function ratios = ovra_model_cost(reps, method)
if nargin < 1
  reps = 7;
end
if nargin < 2
  method = 'accelerated';
end
% M, N, K, iterations: hyperspectral-like (few atoms, many pixels), face-like,
% and the two larger dictionaries.
shapes = [200, 12, 10000, 30; 200, 64, 4096, 30; 2000, 500, 200, 20; 4096, 64, 1024, 20];
names = {'nonnegative', 'weights', 'lambda1 row', 'sumtoone'};
ratios = zeros(size(shapes, 1), numel(names));
fprintf('method %s, %d pairs each, median of option / none per call\n', method, reps);
fprintf('%-18s %12s', 'M x N, K', 'none (ms)');
fprintf(' %12s', names{:});
fprintf('\n');
for s = 1:size(shapes, 1)
  M = shapes(s, 1);  N = shapes(s, 2);  K = shapes(s, 3);  iters = shapes(s, 4);
  [A, y, mi, l2] = model_problem(M, N, K, s);
  base = struct('method', method, 'reltol', 0);
  opts = {setfield(base, 'nonnegative', true), ...
          setfield(base, 'weights', linspace(0, 2, N)'), ...
          setfield(base, 'lambda1', linspace(0.001, 0.01, K)), ...
          setfield(base, 'sumtoone', true)};
  none_t = zeros(1, reps);
  for o = 1:numel(opts)
    r = zeros(1, reps);
    for rep = 1:reps
      t0 = run_once(A, y, N, K, l2, iters, mi, base);
      t1 = run_once(A, y, N, K, l2, iters, mi, opts{o});
      r(rep) = t1 / t0;
      none_t(rep) = t0;
    end
    ratios(s, o) = median(r);
  end
  fprintf('%-18s %12.1f', sprintf('%dx%d, %d', M, N, K), 1000 * median(none_t) / iters);
  fprintf(' %12.3f', ratios(s, :));
  fprintf('\n');
end
end

% Seconds of one call of iters iterations from x = 0 (a uniform start on
% the simplex for every run, so that all begin alike).
function t = run_once(A, y, N, K, l2, iters, mi, opts)
[M, ~] = size(A);
x = ones(N, K) / N;
e = zeros(M, K);
x(1) = x(1);
tic;
ovra_mex(A, y, x, e, false(0, 0), 0.005, l2, iters, 0, 'mterm', mi, false, opts);
t = toc;
end
