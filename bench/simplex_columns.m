% The solver's own columns for the projection's side-by-side benchmark
% (bench/simplex_ab.sh): on the shapes of bench/ovra_model_cost.m with few
% atoms (200x12x10000 and 200x64x4096), after 1, 3, 10 and 30 accelerated
% SumToOne iterations from a vertex, each column's step v = x + mi*A'*r and
% the point x it was taken from, written as doubles to DIR/colsN.bin and
% DIR/hintN.bin. Needs ovra_mex on the path.
function simplex_columns(dir)
for shape = [200, 12, 10000; 200, 64, 4096]'
  M = shape(1);  N = shape(2);  K = shape(3);
  [A, y, mi] = model_problem(M, N, K, 1 + (N == 64));
  V = [];
  H = [];
  for its = [1, 3, 10, 30]
    x = zeros(N, K);
    x(1, :) = 1;
    e = zeros(M, K);
    ovra_mex(A, y, x, e, true(M, K), 0, 2 * ones(1, K), its, 0, 'mterm', mi, false, ...
             struct('method', 'accelerated', 'reltol', 0, 'sumtoone', true));
    V = [V, x + mi * (A' * (y - A * x - e))];
    H = [H, x];
  end
  write_doubles(fullfile(dir, sprintf('cols%d.bin', N)), V);
  write_doubles(fullfile(dir, sprintf('hint%d.bin', N)), H);
end
end

function write_doubles(path, v)
f = fopen(path, 'w');
fwrite(f, v, 'double');
fclose(f);
end
