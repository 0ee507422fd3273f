% Side by side: ovra_mex with 'sumtoone' from two builds in one process, the
% old one loaded as ovra_mex_base (a copy of its plug-in under that name, on
% the path), called in turn on the same inputs, old first in odd pairs, one
% thread; prints per row the median time of each, new/old, and whether x, e
% and STATS(1:7) agree bit for bit. (The cost of sumtoone against the call
% without it is bench/ovra_model_cost.m's: with two plug-ins in turn each
% call runs a few per cent slower.)
%   cp BASE/build/octave/ovra_mex.mex DIR/ovra_mex_base.mex
%   OVRA_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 octave-cli --eval \
%     "addpath('build/octave'); addpath('DIR'); addpath('bench'); ovra_simplex_ab"
function ovra_simplex_ab(reps)
if nargin < 1
  reps = 9;
end
% M, N, K, iterations, as bench/ovra_model_cost.m, and the start.
shapes = [200, 12, 10000, 30; 200, 64, 4096, 30; 2000, 500, 200, 20];
fprintf('%-16s %-11s %-8s %9s %9s %8s %s\n', 'M x N, K', 'method', 'start', 'old ms', ...
        'new ms', 'new/old', 'bits');
for s = 1:size(shapes, 1)
  M = shapes(s, 1);  N = shapes(s, 2);  K = shapes(s, 3);  iters = shapes(s, 4);
  [A, y, mi, l2] = model_problem(M, N, K, s);
  for method = {'accelerated', 'plain'}
    for start = {'uniform', 'vertex'}
      if strcmp(start{1}, 'uniform')
        x0 = ones(N, K) / N;
      else
        x0 = zeros(N, K);
        x0(1, :) = 1;
      end
      opts = struct('method', method{1}, 'reltol', 0, 'sumtoone', true);
      t = zeros(2, reps);
      for rep = 1:reps
        order = [1, 2];
        if mod(rep, 2) == 0
          order = [2, 1];
        end
        for which = order
          x = x0;  x(1) = x(1);  e = zeros(M, K);  e(1) = 0;
          tic;
          if which == 1
            [~, st] = ovra_mex_base(A, y, x, e, false(0, 0), 0.005, l2, iters, 0, 'mterm', mi, ...
                                    false, opts);
            old = {x, e, st(1:7)};
          else
            [~, st] = ovra_mex(A, y, x, e, false(0, 0), 0.005, l2, iters, 0, 'mterm', mi, ...
                               false, opts);
            new = {x, e, st(1:7)};
          end
          t(which, rep) = toc;
        end
      end
      same = isequal(typecast(old{1}(:), 'uint64'), typecast(new{1}(:), 'uint64')) && ...
             isequal(typecast(old{2}(:), 'uint64'), typecast(new{2}(:), 'uint64')) && ...
             isequal(typecast(old{3}(:), 'uint64'), typecast(new{3}(:), 'uint64'));
      bits = 'same';
      if ~same
        bits = sprintf('differ (x by %.1e)', max(abs(old{1}(:) - new{1}(:))));
      end
      fprintf('%-16s %-11s %-8s %9.2f %9.2f %8.3f %s\n', sprintf('%dx%d, %d', M, N, K), ...
              method{1}, start{1}, 1000 * median(t(1, :)), 1000 * median(t(2, :)), ...
              median(t(2, :) ./ t(1, :)), bits);
    end
  end
end
end
